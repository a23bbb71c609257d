// SPDX-License-Identifier: MIT
#pragma once
// The operations of the classic GPIB C interface, each written once, here, with everything the
// code needs to know of one: our language interface, the simulated driver, its server, the tap, the
// export lists and the tests all expand these rows, so adding an operation is one row here and what
// it does on the simulated bench (one function of that name in sim/calls).
//
// A row is OPERATION(result, name, (parameters), (arguments), properties): the result type (int
// for a status word or a descriptor, void for the multi-device routines and ibvers, const char *
// for a text); properties are the Property bits below that say how the operation behaves, or none.
// Keep one row to a line: the build reads the names from these lines for the export lists.
#include "gpib/api/abi.h"

// Addresses of the multi-device routines: primary address in the low byte, secondary in the high
// byte; lists end with NOADDR.
typedef unsigned short Addr4882_t;

// The tables are read by the build (cmake/GpibExports.cmake) as they are laid out here.
// clang-format off
#define GPIB_OPERATIONS(OPERATION) \
    OPERATION(int, ibdev, (int board_index, int pad, int sad, int tmo, int send_eoi, int eosmode), (board_index, pad, sad, tmo, send_eoi, eosmode), descriptor) \
    OPERATION(int, ibfind, (const char *name), (name), descriptor) \
    OPERATION(int, ibask, (int ud, int option, int *value), (ud, option, value), none) \
    OPERATION(int, ibbna, (int ud, const char *board_name), (ud, board_name), none) \
    OPERATION(int, ibcac, (int ud, int synchronous), (ud, synchronous), none) \
    OPERATION(int, ibclr, (int ud), (ud), none) \
    OPERATION(int, ibcmd, (int ud, const void *commands, GpibCount count), (ud, commands, count), none) \
    OPERATION(int, ibcmda, (int ud, const void *commands, GpibCount count), (ud, commands, count), asynchronous) \
    OPERATION(int, ibconfig, (int ud, int option, int value), (ud, option, value), none) \
    OPERATION(int, ibdma, (int ud, int v), (ud, v), none) \
    OPERATION(int, ibeos, (int ud, int v), (ud, v), none) \
    OPERATION(int, ibeot, (int ud, int v), (ud, v), none) \
    OPERATION(int, ibevent, (int ud, short *event), (ud, event), none) \
    OPERATION(int, ibgts, (int ud, int shadow_handshake), (ud, shadow_handshake), none) \
    OPERATION(int, ibist, (int ud, int ist), (ud, ist), none) \
    OPERATION(int, iblines, (int ud, short *line_status), (ud, line_status), none) \
    OPERATION(int, ibln, (int ud, int pad, int sad, short *found_listener), (ud, pad, sad, found_listener), none) \
    OPERATION(int, ibloc, (int ud), (ud), none) \
    OPERATION(int, ibonl, (int ud, int online), (ud, online), none) \
    OPERATION(int, ibpad, (int ud, int v), (ud, v), none) \
    OPERATION(int, ibpct, (int ud), (ud), none) \
    OPERATION(int, ibppc, (int ud, int v), (ud, v), none) \
    OPERATION(int, ibrd, (int ud, void *buf, GpibCount count), (ud, buf, count), transfers) \
    OPERATION(int, ibrda, (int ud, void *buf, GpibCount count), (ud, buf, count), transfers | asynchronous) \
    OPERATION(int, ibrdf, (int ud, const char *file_path), (ud, file_path), transfers | namesFile) \
    OPERATION(int, ibrpp, (int ud, char *ppr), (ud, ppr), none) \
    OPERATION(int, ibrsc, (int ud, int v), (ud, v), none) \
    OPERATION(int, ibrsp, (int ud, char *spr), (ud, spr), none) \
    OPERATION(int, ibrsv, (int ud, int status_byte), (ud, status_byte), none) \
    OPERATION(int, ibrsv2, (int ud, int status_byte, int new_reason_for_service), (ud, status_byte, new_reason_for_service), none) \
    OPERATION(int, ibsad, (int ud, int v), (ud, v), none) \
    OPERATION(int, ibsic, (int ud), (ud), none) \
    OPERATION(int, ibspb, (int ud, short *sp_bytes), (ud, sp_bytes), none) \
    OPERATION(int, ibsre, (int ud, int v), (ud, v), none) \
    OPERATION(int, ibstop, (int ud), (ud), none) \
    OPERATION(int, ibtmo, (int ud, int v), (ud, v), none) \
    OPERATION(int, ibtrg, (int ud), (ud), none) \
    OPERATION(int, ibwait, (int ud, int mask), (ud, mask), none) \
    OPERATION(int, ibwrt, (int ud, const void *buf, GpibCount count), (ud, buf, count), transfers) \
    OPERATION(int, ibwrta, (int ud, const void *buf, GpibCount count), (ud, buf, count), transfers | asynchronous) \
    OPERATION(int, ibwrtf, (int ud, const char *file_path), (ud, file_path), transfers | namesFile) \
    OPERATION(void, ibvers, (char **version), (version), keepsStatus) \
    OPERATION(const char *, gpib_error_string, (int error), (error), keepsStatus) \
    OPERATION(void, AllSPoll, (int board, const Addr4882_t *addresses, short *results), (board, addresses, results), resultPerAddress) \
    OPERATION(void, AllSpoll, (int board, const Addr4882_t *addresses, short *results), (board, addresses, results), resultPerAddress) \
    OPERATION(void, DevClear, (int board, Addr4882_t address), (board, address), none) \
    OPERATION(void, DevClearList, (int board, const Addr4882_t *addresses), (board, addresses), none) \
    OPERATION(void, EnableLocal, (int board, const Addr4882_t *addresses), (board, addresses), none) \
    OPERATION(void, EnableRemote, (int board, const Addr4882_t *addresses), (board, addresses), none) \
    OPERATION(void, FindLstn, (int board, const Addr4882_t *pads, Addr4882_t *results, int max), (board, pads, results, max), none) \
    OPERATION(void, FindRQS, (int board, const Addr4882_t *addresses, short *result), (board, addresses, result), none) \
    OPERATION(void, PassControl, (int board, Addr4882_t address), (board, address), none) \
    OPERATION(void, PPoll, (int board, short *result), (board, result), none) \
    OPERATION(void, PPollConfig, (int board, Addr4882_t address, int line, int sense), (board, address, line, sense), none) \
    OPERATION(void, PPollUnconfig, (int board, const Addr4882_t *addresses), (board, addresses), none) \
    OPERATION(void, RcvRespMsg, (int board, void *buf, GpibCount count, int termination), (board, buf, count, termination), transfers) \
    OPERATION(void, ReadStatusByte, (int board, Addr4882_t address, short *result), (board, address, result), none) \
    OPERATION(void, Receive, (int board, Addr4882_t address, void *buf, GpibCount count, int termination), (board, address, buf, count, termination), transfers) \
    OPERATION(void, ReceiveSetup, (int board, Addr4882_t address), (board, address), none) \
    OPERATION(void, ResetSys, (int board, const Addr4882_t *addresses), (board, addresses), none) \
    OPERATION(void, Send, (int board, Addr4882_t address, const void *buf, GpibCount count, int eotmode), (board, address, buf, count, eotmode), transfers) \
    OPERATION(void, SendCmds, (int board, const void *commands, GpibCount count), (board, commands, count), none) \
    OPERATION(void, SendDataBytes, (int board, const void *buf, GpibCount count, int eotmode), (board, buf, count, eotmode), transfers) \
    OPERATION(void, SendIFC, (int board), (board), none) \
    OPERATION(void, SendLLO, (int board), (board), none) \
    OPERATION(void, SendList, (int board, const Addr4882_t *addresses, const void *buf, GpibCount count, int eotmode), (board, addresses, buf, count, eotmode), transfers) \
    OPERATION(void, SendSetup, (int board, const Addr4882_t *addresses), (board, addresses), none) \
    OPERATION(void, SetRWLS, (int board, const Addr4882_t *addresses), (board, addresses), none) \
    OPERATION(void, TestSRQ, (int board, short *result), (board, result), none) \
    OPERATION(void, TestSys, (int board, const Addr4882_t *addresses, short *results), (board, addresses, results), resultPerAddress) \
    OPERATION(void, Trigger, (int board, Addr4882_t address), (board, address), none) \
    OPERATION(void, TriggerList, (int board, const Addr4882_t *addresses), (board, addresses), none) \
    OPERATION(void, WaitSRQ, (int board, short *result), (board, result), none)

// The status of a call, as functions every driver exports: the calling thread's last call (thread)
// and the last asynchronous call (async). A row is STATUS_FUNCTION(result, name, whose, field);
// field is which part of the status it returns.
#define GPIB_STATUS_FUNCTIONS(STATUS_FUNCTION) \
    STATUS_FUNCTION(int, ThreadIbsta, thread, sta) \
    STATUS_FUNCTION(int, ThreadIberr, thread, err) \
    STATUS_FUNCTION(int, ThreadIbcnt, thread, cnt) \
    STATUS_FUNCTION(long, ThreadIbcntl, thread, cnt) \
    STATUS_FUNCTION(int, AsyncIbsta, async, sta) \
    STATUS_FUNCTION(int, AsyncIberr, async, err) \
    STATUS_FUNCTION(int, AsyncIbcnt, async, cnt) \
    STATUS_FUNCTION(long, AsyncIbcntl, async, cnt)
// clang-format on

namespace gpib {

// What the properties column of a row may hold.
enum Property : unsigned {
    none = 0,
    descriptor = 1U << 0,        // returns a descriptor, or -1 when it fails
    transfers = 1U << 1,         // moves data bytes: even failing, it ends the END an earlier transfer left
    asynchronous = 1U << 2,      // its status is also the last asynchronous call's
    keepsStatus = 1U << 3,       // answers without touching the status (ibsta & co. stay as they were)
    namesFile = 1U << 4,         // its text is the name of a file of the program's
    resultPerAddress = 1U << 5,  // its short * holds one result per address of the list before it
};

// Every operation by its row's place in the table, as all the code numbers them (the shared
// bench's frames too).
enum class Op : int {
#define GPIB_OP_ENUM(result, name, ...) name,
    GPIB_OPERATIONS(GPIB_OP_ENUM)
#undef GPIB_OP_ENUM
        count
};

// Every operation's name and properties, in table order.
#define GPIB_NAME_OF(result, name, ...) #name,
inline constexpr const char *kOperationNames[] = {GPIB_OPERATIONS(GPIB_NAME_OF)};
#undef GPIB_NAME_OF
#define GPIB_PROPERTIES_OF(result, name, parameters, arguments, properties) static_cast<unsigned>(properties),
inline constexpr unsigned kOperationProperties[] = {GPIB_OPERATIONS(GPIB_PROPERTIES_OF)};
#undef GPIB_PROPERTIES_OF

constexpr const char *nameOf(Op op) { return kOperationNames[static_cast<int>(op)]; }
constexpr bool has(Op op, Property property) { return (kOperationProperties[static_cast<int>(op)] & property) != 0; }

// An operation's C signature, from its row: Signature<Op::ibrd> is int(int, void *, GpibCount).
template <Op op>
struct Row;
#define GPIB_ROW_SIGNATURE(result, name, parameters, ...) \
    template <>                                           \
    struct Row<Op::name> {                                \
        using Signature = result parameters;              \
    };
GPIB_OPERATIONS(GPIB_ROW_SIGNATURE)
#undef GPIB_ROW_SIGNATURE
template <Op op>
using Signature = typename Row<op>::Signature;

// The status functions by their row's place, and their names.
enum class StatusFunction : int {
#define GPIB_STATUS_ENUM(result, name, ...) name,
    GPIB_STATUS_FUNCTIONS(GPIB_STATUS_ENUM)
#undef GPIB_STATUS_ENUM
        count
};
#define GPIB_STATUS_NAME_OF(result, name, ...) #name,
inline constexpr const char *kStatusFunctionNames[] = {GPIB_STATUS_FUNCTIONS(GPIB_STATUS_NAME_OF)};
#undef GPIB_STATUS_NAME_OF

}  // namespace gpib

// A row's parenthesised parameters or arguments without their parentheses, for a row's expansion
// that adds to them: GPIB_UNPARENTHESISED (int ud, int v) is int ud, int v.
#define GPIB_UNPARENTHESISED(...) __VA_ARGS__
