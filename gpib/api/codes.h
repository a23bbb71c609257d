// SPDX-License-Identifier: MIT
#pragma once
// The numbers of the GPIB driver interface: status word bits, error codes, timeout codes, options
// and bus commands. Shared by the language interface and by any driver we build, since both sides
// must mean the same thing.

// Status word bits.
inline constexpr int DCAS = 0x0001;   // the device was cleared (device descriptors)
inline constexpr int DTAS = 0x0002;   // the device was triggered (device descriptors)
inline constexpr int LACS = 0x0004;   // the board is addressed to listen
inline constexpr int TACS = 0x0008;   // the board is addressed to talk
inline constexpr int ATN = 0x0010;    // the attention line is asserted
inline constexpr int CIC = 0x0020;    // the board is the controller in charge
inline constexpr int REM = 0x0040;    // the board is in remote state
inline constexpr int LOK = 0x0080;    // the board is in lockout state
inline constexpr int CMPL = 0x0100;   // I/O complete
inline constexpr int EVENT = 0x0200;  // an event is queued
inline constexpr int SPOLL = 0x0400;  // the board was serial polled
inline constexpr int RQS = 0x0800;    // the device requests service (device descriptors)
inline constexpr int SRQI = 0x1000;   // the SRQ line is asserted (board descriptors)
inline constexpr int END = 0x2000;    // END or EOS ended the transfer
inline constexpr int TIMO = 0x4000;   // the I/O timeout expired
inline constexpr int ERR = 0x8000;    // the call failed

// Error codes (iberr).
inline constexpr int EDVR = 0;   // system error: no driver, no such operation, or a bad descriptor
inline constexpr int ECIC = 1;   // the board is not the controller in charge
inline constexpr int ENOL = 2;   // no listener on the bus
inline constexpr int EADR = 3;   // the board is not addressed correctly
inline constexpr int EARG = 4;   // invalid argument
inline constexpr int ESAC = 5;   // the board is not the system controller
inline constexpr int EABO = 6;   // I/O aborted, usually the timeout
inline constexpr int ENEB = 7;   // no such interface board
inline constexpr int EDMA = 8;   // DMA error
inline constexpr int EOIP = 10;  // asynchronous I/O in progress
inline constexpr int ECAP = 11;  // no capability for the operation
inline constexpr int EFSO = 12;  // file system error
inline constexpr int EBUS = 14;  // bus error sending command bytes
inline constexpr int ESTB = 15;  // serial poll status bytes were lost
inline constexpr int ESRQ = 16;  // SRQ is stuck on
inline constexpr int ETAB = 20;  // a table problem (FindLstn: more listeners than room)

// Timeout codes: TNONE (no timeout), then T10us (1) up to T1000s (17).
inline constexpr int TNONE = 0;
inline constexpr int T1s = 11;
inline constexpr int T3s = 12;
inline constexpr int T10s = 13;
inline constexpr int T1000s = 17;

namespace gpib {
// How long a timeout code waits, in seconds (TNONE: 0, for ever; a code out of range: 0 too).
constexpr double secondsOf(int tmo)
{
    constexpr double kSeconds[] = {0,   10e-6, 30e-6, 100e-6, 300e-6, 1e-3, 3e-3, 10e-3, 30e-3,
                                   0.1, 0.3,   1,     3,      10,     30,   100,  300,   1000};
    return tmo >= 0 && tmo <= T1000s ? kSeconds[tmo] : 0;
}
}  // namespace gpib

// End-of-string mode bits (ibeos, ibdev): the EOS byte in the low 8 bits, and
inline constexpr int REOS = 0x0400;  // a read ends on the EOS byte
inline constexpr int XEOS = 0x0800;  // END is sent with the EOS byte on writes
inline constexpr int BIN = 0x1000;   // compare all 8 bits of the EOS byte

// ibask / ibconfig options.
inline constexpr int IbcPAD = 0x1;
inline constexpr int IbcSAD = 0x2;
inline constexpr int IbcTMO = 0x3;
inline constexpr int IbcEOT = 0x4;
inline constexpr int IbcPPC = 0x5;
inline constexpr int IbcREADDR = 0x6;
inline constexpr int IbcAUTOPOLL = 0x7;
inline constexpr int IbcCICPROT = 0x8;
inline constexpr int IbcIRQ = 0x9;
inline constexpr int IbcSC = 0xa;
inline constexpr int IbcSRE = 0xb;
inline constexpr int IbcEOSrd = 0xc;
inline constexpr int IbcEOSwrt = 0xd;
inline constexpr int IbcEOScmp = 0xe;
inline constexpr int IbcEOSchar = 0xf;
inline constexpr int IbcPP2 = 0x10;
inline constexpr int IbcTIMING = 0x11;
inline constexpr int IbcDMA = 0x12;
inline constexpr int IbcReadAdjust = 0x13;
inline constexpr int IbcWriteAdjust = 0x14;
inline constexpr int IbcEventQueue = 0x15;
inline constexpr int IbcSPollBit = 0x16;
inline constexpr int IbcSendLLO = 0x17;
inline constexpr int IbcSPollTime = 0x18;
inline constexpr int IbcPPollTime = 0x19;
inline constexpr int IbcEndBitIsNormal = 0x1a;
inline constexpr int IbcUnAddr = 0x1b;
inline constexpr int IbcHSCableLength = 0x1f;
inline constexpr int IbcIst = 0x20;
inline constexpr int IbcRsv = 0x21;
inline constexpr int IbcBNA = 0x200;
inline constexpr int Ibc7BitEOS = 0x1000;

// iblines: which lines are valid (low byte) and which are asserted (high byte).
inline constexpr int ValidDAV = 0x01, ValidNDAC = 0x02, ValidNRFD = 0x04, ValidIFC = 0x08;
inline constexpr int ValidREN = 0x10, ValidSRQ = 0x20, ValidATN = 0x40, ValidEOI = 0x80;
inline constexpr int BusDAV = 0x100, BusNDAC = 0x200, BusNRFD = 0x400, BusIFC = 0x800;
inline constexpr int BusREN = 0x1000, BusSRQ = 0x2000, BusATN = 0x4000, BusEOI = 0x8000;

// Serial poll status byte: the device requests service.
inline constexpr int kStatusByteRQS = 0x40;

// Bus command bytes, sent with ATN asserted.
inline constexpr int GTL = 0x01, SDC = 0x04, PPC = 0x05, GET = 0x08, TCT = 0x09, LLO = 0x11, DCL = 0x14;
inline constexpr int PPU = 0x15, SPE = 0x18, SPD = 0x19, LAD = 0x20, UNL = 0x3f, TAD = 0x40, UNT = 0x5f;
inline constexpr int SAD = 0x60;

// The multi-device routines: the end of an address list, a read that stops on END, and how a send
// ends (nothing, END on the last byte, or a newline with END).
inline constexpr unsigned short NOADDR = 0xffff;
inline constexpr int STOPend = 0x100;
inline constexpr int NULLend = 0, DABend = 1, NLend = 2;
