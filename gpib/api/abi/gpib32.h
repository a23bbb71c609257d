// SPDX-License-Identifier: MIT
#pragma once
// The vendor's 32-bit library, gpib-32.dll: __stdcall functions exported under their plain names,
// long byte counts, and the status of the last call in the exported ints user_ibsta, user_iberr and
// user_ibcnt (the thread's own status also comes from ThreadIbsta & co.).

typedef long GpibCount;  // byte counts
// The tables are read by the build (cmake/GpibExports.cmake) as they are laid out here.
// clang-format off
#define GPIB_CALLCONV __stdcall  // the callee cleans the stack: any other convention corrupts it

#if defined(__i386__) || defined(_M_IX86)
#include <type_traits>
// On 32-bit x86 the convention is part of a function's type, so a wrong GPIB_CALLCONV fails the
// build here, before the run under Wine shows the stack it corrupts.
static_assert(std::is_same_v<int(GPIB_CALLCONV *)(int), int(__stdcall *)(int)> &&
                  !std::is_same_v<int(GPIB_CALLCONV *)(int), int(__cdecl *)(int)>,
              "the 32-bit driver's functions are __stdcall");
#endif

// The driver's exported status variables: KIND(type, name, field of the status).
#define GPIB_ABI_STATUS_DATA(VARIABLE) \
    VARIABLE(int, user_ibsta, sta) \
    VARIABLE(int, user_iberr, err) \
    VARIABLE(int, user_ibcnt, cnt)

#define GPIB_ABI_LIBRARY "gpib-32.dll"
#define GPIB_ABI_STATUS_BINDING {StatusBinding::variables, "user_ibsta", "user_iberr", "user_ibcnt"}
// clang-format on
