// SPDX-License-Identifier: MIT
#pragma once
// The vendor's 64-bit library, ni4882.dll: plain calls with size_t byte counts. The status of the
// calling thread's last call comes from ThreadIbsta, ThreadIberr and ThreadIbcnt; there are no
// exported status variables.

typedef std::size_t GpibCount;  // byte counts, as wide as a pointer
// The tables are read by the build (cmake/GpibExports.cmake) as they are laid out here.
// clang-format off
#define GPIB_CALLCONV           // the calling convention of the driver's functions: the platform's own

#define GPIB_ABI_STATUS_DATA(VARIABLE)

#define GPIB_ABI_LIBRARY "ni4882.dll"
#define GPIB_ABI_STATUS_BINDING {StatusBinding::functions, "ThreadIbsta", "ThreadIberr", "ThreadIbcnt"}
// clang-format on
