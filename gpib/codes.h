#pragma once
// The numbers of the GPIB driver interface: status word bits, error codes and timeout codes. Shared
// by the language interface and by any driver we build, since both sides must mean the same thing.

// Status word bits.
inline constexpr int ERR = 0x8000;   // the call failed
inline constexpr int TIMO = 0x4000;  // the I/O timeout expired
inline constexpr int END = 0x2000;   // END or EOS ended the read
inline constexpr int CMPL = 0x0100;  // I/O complete

// Error codes (iberr).
inline constexpr int EDVR = 0;   // system error: no driver, no such operation, or a bad descriptor
inline constexpr int ENOL = 2;   // no listener on the bus
inline constexpr int EARG = 4;   // invalid argument
inline constexpr int EABO = 6;   // I/O aborted, usually the timeout
inline constexpr int ENEB = 7;   // no such interface board

// Timeout codes.
inline constexpr int T10s = 13;
