// SPDX-License-Identifier: MIT
#pragma once
// The operations of the classic GPIB C interface, each written once, here. Our language interface,
// the simulated driver, its export list and the tests all follow these tables, so adding an operation
// is one line here, what it does in the simulated driver (sim/calls), and a run of
// tools/generate/operations.py, which writes the simulated driver's one line per operation.
//
// A row is KIND(name, (parameters), (arguments)); the kind says what the operation returns:
//   STATUS      the new status word (int)
//   DESCRIPTOR  a descriptor, or -1 on failure (int)
//   ROUTINE     nothing: the multi-device routines and ibvers; the status is in ibsta & co.
//   TEXT        a text (const char *)
// Keep one row to a line: the build reads the names from these lines for the export lists.
#include "gpib/api/abi.h"

// Addresses of the multi-device routines: primary address in the low byte, secondary in the high
// byte; lists end with NOADDR.
typedef unsigned short Addr4882_t;

// The tables are read by the build (cmake/GpibExports.cmake) as they are laid out here.
// clang-format off
#define GPIB_OPERATIONS(STATUS, DESCRIPTOR, ROUTINE, TEXT) \
    DESCRIPTOR(ibdev, (int board_index, int pad, int sad, int tmo, int send_eoi, int eosmode), (board_index, pad, sad, tmo, send_eoi, eosmode)) \
    DESCRIPTOR(ibfind, (const char *name), (name)) \
    STATUS(ibask, (int ud, int option, int *value), (ud, option, value)) \
    STATUS(ibbna, (int ud, const char *board_name), (ud, board_name)) \
    STATUS(ibcac, (int ud, int synchronous), (ud, synchronous)) \
    STATUS(ibclr, (int ud), (ud)) \
    STATUS(ibcmd, (int ud, const void *commands, GpibCount count), (ud, commands, count)) \
    STATUS(ibcmda, (int ud, const void *commands, GpibCount count), (ud, commands, count)) \
    STATUS(ibconfig, (int ud, int option, int value), (ud, option, value)) \
    STATUS(ibdma, (int ud, int v), (ud, v)) \
    STATUS(ibeos, (int ud, int v), (ud, v)) \
    STATUS(ibeot, (int ud, int v), (ud, v)) \
    STATUS(ibevent, (int ud, short *event), (ud, event)) \
    STATUS(ibgts, (int ud, int shadow_handshake), (ud, shadow_handshake)) \
    STATUS(ibist, (int ud, int ist), (ud, ist)) \
    STATUS(iblines, (int ud, short *line_status), (ud, line_status)) \
    STATUS(ibln, (int ud, int pad, int sad, short *found_listener), (ud, pad, sad, found_listener)) \
    STATUS(ibloc, (int ud), (ud)) \
    STATUS(ibonl, (int ud, int online), (ud, online)) \
    STATUS(ibpad, (int ud, int v), (ud, v)) \
    STATUS(ibpct, (int ud), (ud)) \
    STATUS(ibppc, (int ud, int v), (ud, v)) \
    STATUS(ibrd, (int ud, void *buf, GpibCount count), (ud, buf, count)) \
    STATUS(ibrda, (int ud, void *buf, GpibCount count), (ud, buf, count)) \
    STATUS(ibrdf, (int ud, const char *file_path), (ud, file_path)) \
    STATUS(ibrpp, (int ud, char *ppr), (ud, ppr)) \
    STATUS(ibrsc, (int ud, int v), (ud, v)) \
    STATUS(ibrsp, (int ud, char *spr), (ud, spr)) \
    STATUS(ibrsv, (int ud, int status_byte), (ud, status_byte)) \
    STATUS(ibrsv2, (int ud, int status_byte, int new_reason_for_service), (ud, status_byte, new_reason_for_service)) \
    STATUS(ibsad, (int ud, int v), (ud, v)) \
    STATUS(ibsic, (int ud), (ud)) \
    STATUS(ibspb, (int ud, short *sp_bytes), (ud, sp_bytes)) \
    STATUS(ibsre, (int ud, int v), (ud, v)) \
    STATUS(ibstop, (int ud), (ud)) \
    STATUS(ibtmo, (int ud, int v), (ud, v)) \
    STATUS(ibtrg, (int ud), (ud)) \
    STATUS(ibwait, (int ud, int mask), (ud, mask)) \
    STATUS(ibwrt, (int ud, const void *buf, GpibCount count), (ud, buf, count)) \
    STATUS(ibwrta, (int ud, const void *buf, GpibCount count), (ud, buf, count)) \
    STATUS(ibwrtf, (int ud, const char *file_path), (ud, file_path)) \
    ROUTINE(ibvers, (char **version), (version)) \
    TEXT(gpib_error_string, (int error), (error)) \
    ROUTINE(AllSPoll, (int board, const Addr4882_t *addresses, short *results), (board, addresses, results)) \
    ROUTINE(AllSpoll, (int board, const Addr4882_t *addresses, short *results), (board, addresses, results)) \
    ROUTINE(DevClear, (int board, Addr4882_t address), (board, address)) \
    ROUTINE(DevClearList, (int board, const Addr4882_t *addresses), (board, addresses)) \
    ROUTINE(EnableLocal, (int board, const Addr4882_t *addresses), (board, addresses)) \
    ROUTINE(EnableRemote, (int board, const Addr4882_t *addresses), (board, addresses)) \
    ROUTINE(FindLstn, (int board, const Addr4882_t *pads, Addr4882_t *results, int max), (board, pads, results, max)) \
    ROUTINE(FindRQS, (int board, const Addr4882_t *addresses, short *result), (board, addresses, result)) \
    ROUTINE(PassControl, (int board, Addr4882_t address), (board, address)) \
    ROUTINE(PPoll, (int board, short *result), (board, result)) \
    ROUTINE(PPollConfig, (int board, Addr4882_t address, int line, int sense), (board, address, line, sense)) \
    ROUTINE(PPollUnconfig, (int board, const Addr4882_t *addresses), (board, addresses)) \
    ROUTINE(RcvRespMsg, (int board, void *buf, GpibCount count, int termination), (board, buf, count, termination)) \
    ROUTINE(ReadStatusByte, (int board, Addr4882_t address, short *result), (board, address, result)) \
    ROUTINE(Receive, (int board, Addr4882_t address, void *buf, GpibCount count, int termination), (board, address, buf, count, termination)) \
    ROUTINE(ReceiveSetup, (int board, Addr4882_t address), (board, address)) \
    ROUTINE(ResetSys, (int board, const Addr4882_t *addresses), (board, addresses)) \
    ROUTINE(Send, (int board, Addr4882_t address, const void *buf, GpibCount count, int eotmode), (board, address, buf, count, eotmode)) \
    ROUTINE(SendCmds, (int board, const void *commands, GpibCount count), (board, commands, count)) \
    ROUTINE(SendDataBytes, (int board, const void *buf, GpibCount count, int eotmode), (board, buf, count, eotmode)) \
    ROUTINE(SendIFC, (int board), (board)) \
    ROUTINE(SendLLO, (int board), (board)) \
    ROUTINE(SendList, (int board, const Addr4882_t *addresses, const void *buf, GpibCount count, int eotmode), (board, addresses, buf, count, eotmode)) \
    ROUTINE(SendSetup, (int board, const Addr4882_t *addresses), (board, addresses)) \
    ROUTINE(SetRWLS, (int board, const Addr4882_t *addresses), (board, addresses)) \
    ROUTINE(TestSRQ, (int board, short *result), (board, result)) \
    ROUTINE(TestSys, (int board, const Addr4882_t *addresses, short *results), (board, addresses, results)) \
    ROUTINE(Trigger, (int board, Addr4882_t address), (board, address)) \
    ROUTINE(TriggerList, (int board, const Addr4882_t *addresses), (board, addresses)) \
    ROUTINE(WaitSRQ, (int board, short *result), (board, result))

// The status of a call, as functions every driver exports: the calling thread's last call (thread)
// and the last asynchronous call (async). A row is KIND(name, whose, field): INT_STATUS returns int,
// LONG_STATUS long; field is which part of the status it returns.
#define GPIB_STATUS_FUNCTIONS(INT_STATUS, LONG_STATUS) \
    INT_STATUS(ThreadIbsta, thread, sta) \
    INT_STATUS(ThreadIberr, thread, err) \
    INT_STATUS(ThreadIbcnt, thread, cnt) \
    LONG_STATUS(ThreadIbcntl, thread, cnt) \
    INT_STATUS(AsyncIbsta, async, sta) \
    INT_STATUS(AsyncIberr, async, err) \
    INT_STATUS(AsyncIbcnt, async, cnt) \
    LONG_STATUS(AsyncIbcntl, async, cnt)
// clang-format on

namespace gpib {

// Every operation's name, in table order.
#define GPIB_NAME_OF(name, ...) #name,
inline constexpr const char *kOperationNames[] = {
    GPIB_OPERATIONS(GPIB_NAME_OF, GPIB_NAME_OF, GPIB_NAME_OF, GPIB_NAME_OF)};
#undef GPIB_NAME_OF

}  // namespace gpib
