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

// Every operation of the table, under its own name, with the call it runs in before its parameters:
// int ibrd(Call &call, int ud, void *buf, GpibCount count), defined in the file of its family.
#define SIM_CALLS_OPERATION(result, name, parameters, ...) result name(Call &call, GPIB_UNPARENTHESISED parameters);
GPIB_OPERATIONS(SIM_CALLS_OPERATION)
#undef SIM_CALLS_OPERATION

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
