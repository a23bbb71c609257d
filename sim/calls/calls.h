// SPDX-License-Identifier: MIT
#pragma once
// What each operation of the GPIB API does on the simulated bench, one function per operation under
// the operation's own name. They run inside one exported call (sim/session/session.h has entered it: the lock
// is held, the fault script consulted), so they never enter again: an operation built on others
// calls the internal helpers of its family, never another exported call.
//
//   descriptors.cpp        opening, closing and the settings of descriptors
//   io.cpp                 data, commands, files, clear and trigger, serial poll, waiting
//   board.cpp              the board's lines and control, parallel poll, version and error texts
//   routines.cpp           the multi-device routines (Send, Receive, FindLstn, AllSpoll ...)
#include "gpib/api/operations.h"
#include "sim/calls/call.h"

namespace sim::calls {

// The longest address list the routines read: every primary address with every secondary one. A
// list with no NOADDR within it is refused.
inline constexpr int kLongestList = 31 * 32;

// Descriptors and their settings.
int ibdev(Call &call, int board_index, int pad, int sad, int tmo, int send_eoi, int eosmode);
int ibfind(Call &call, const char *name);
int ibonl(Call &call, int ud, int online);
int ibask(Call &call, int ud, int option, int *value);
int ibconfig(Call &call, int ud, int option, int value);
int ibpad(Call &call, int ud, int v);
int ibsad(Call &call, int ud, int v);
int ibtmo(Call &call, int ud, int v);
int ibeot(Call &call, int ud, int v);
int ibeos(Call &call, int ud, int v);
int ibdma(Call &call, int ud, int v);
int ibist(Call &call, int ud, int ist);
int ibrsc(Call &call, int ud, int v);
int ibsre(Call &call, int ud, int v);
int ibrsv(Call &call, int ud, int status_byte);
int ibrsv2(Call &call, int ud, int status_byte, int new_reason_for_service);
int ibbna(Call &call, int ud, const char *board_name);

// Data, commands and the device-level bus commands.
int ibwrt(Call &call, int ud, const void *buf, GpibCount count);
int ibwrta(Call &call, int ud, const void *buf, GpibCount count);
int ibwrtf(Call &call, int ud, const char *file_path);
int ibrd(Call &call, int ud, void *buf, GpibCount count);
int ibrda(Call &call, int ud, void *buf, GpibCount count);
int ibrdf(Call &call, int ud, const char *file_path);
int ibcmd(Call &call, int ud, const void *commands, GpibCount count);
int ibcmda(Call &call, int ud, const void *commands, GpibCount count);
int ibclr(Call &call, int ud);
int ibtrg(Call &call, int ud);
int ibloc(Call &call, int ud);
int ibrsp(Call &call, int ud, char *spr);
int ibspb(Call &call, int ud, short *sp_bytes);
int ibwait(Call &call, int ud, int mask);
int ibstop(Call &call, int ud);

// The board's lines and control.
int iblines(Call &call, int ud, short *line_status);
int ibln(Call &call, int ud, int pad, int sad, short *found_listener);
int ibsic(Call &call, int ud);
int ibcac(Call &call, int ud, int synchronous);
int ibgts(Call &call, int ud, int shadow_handshake);
int ibpct(Call &call, int ud);
int ibppc(Call &call, int ud, int v);
int ibrpp(Call &call, int ud, char *ppr);
int ibevent(Call &call, int ud, short *event);
void ibvers(Call &call, char **version);
const char *gpib_error_string(Call &call, int error);

// The multi-device routines.
void AllSPoll(Call &call, int board, const Addr4882_t *addresses, short *results);
void AllSpoll(Call &call, int board, const Addr4882_t *addresses, short *results);
void DevClear(Call &call, int board, Addr4882_t address);
void DevClearList(Call &call, int board, const Addr4882_t *addresses);
void EnableLocal(Call &call, int board, const Addr4882_t *addresses);
void EnableRemote(Call &call, int board, const Addr4882_t *addresses);
void FindLstn(Call &call, int board, const Addr4882_t *pads, Addr4882_t *results, int max);
void FindRQS(Call &call, int board, const Addr4882_t *addresses, short *result);
void PassControl(Call &call, int board, Addr4882_t address);
void PPoll(Call &call, int board, short *result);
void PPollConfig(Call &call, int board, Addr4882_t address, int line, int sense);
void PPollUnconfig(Call &call, int board, const Addr4882_t *addresses);
void RcvRespMsg(Call &call, int board, void *buf, GpibCount count, int termination);
void ReadStatusByte(Call &call, int board, Addr4882_t address, short *result);
void Receive(Call &call, int board, Addr4882_t address, void *buf, GpibCount count, int termination);
void ReceiveSetup(Call &call, int board, Addr4882_t address);
void ResetSys(Call &call, int board, const Addr4882_t *addresses);
void Send(Call &call, int board, Addr4882_t address, const void *buf, GpibCount count, int eotmode);
void SendCmds(Call &call, int board, const void *commands, GpibCount count);
void SendDataBytes(Call &call, int board, const void *buf, GpibCount count, int eotmode);
void SendIFC(Call &call, int board);
void SendLLO(Call &call, int board);
void SendList(Call &call, int board, const Addr4882_t *addresses, const void *buf, GpibCount count, int eotmode);
void SendSetup(Call &call, int board, const Addr4882_t *addresses);
void SetRWLS(Call &call, int board, const Addr4882_t *addresses);
void TestSRQ(Call &call, int board, short *result);
void TestSys(Call &call, int board, const Addr4882_t *addresses, short *results);
void Trigger(Call &call, int board, Addr4882_t address);
void TriggerList(Call &call, int board, const Addr4882_t *addresses);
void WaitSRQ(Call &call, int board, short *result);

// The bus transfers every family is made of; none of them enters a call.
namespace transfers {

// Data bytes from the board to whoever listens, END with the last byte when end. Fails with ENOL
// when nobody listens; a listener whose buffer is full holds the write until its timeout.
int transmit(Call &call, Descriptor &d, std::string_view bytes, bool end);
// Data bytes from the addressed talker into buf, until count, END or the EOS byte (eos: the EOS
// byte with REOS and BIN). A talker with nothing to send makes it wait, up to the timeout.
int receive(Call &call, Descriptor &d, char *buf, long count, int eos);
// Command bytes addressed at a device descriptor's device: UNL, its listen address, then bytes.
int addressed(Call &call, Descriptor &d, std::string_view bytes);
// A serial poll of one address: the byte the automatic poll kept, or a poll on the bus.
int serialPoll(Call &call, Descriptor &board, int pad, int sad, unsigned char &byte);
// Command bytes from the board; ENOL when no powered device is on the bus to take them.
bool commands(Call &call, std::string_view bytes);
// Data transfers start here: END of an earlier transfer is no longer news.
void startTransfer(Call &call, Descriptor &d);

}  // namespace transfers

}  // namespace sim::calls
