// SPDX-License-Identifier: MIT
#pragma once
// The open Linux GPIB driver's user library, libgpib.so.0: plain C calls with long byte counts. The
// status of the calling thread's last call comes from ThreadIbsta, ThreadIberr and ThreadIbcnt; the
// library also keeps the last call of any thread in the exported ints ibsta, iberr, ibcnt and the
// long ibcntl. Every symbol carries the version GPIB_DUMMY_VERSION.

typedef long GpibCount;  // byte counts
// The tables are read by the build (cmake/GpibExports.cmake) as they are laid out here.
// clang-format off
#define GPIB_CALLCONV    // the calling convention of the driver's functions: the platform's own

// The driver's exported status variables: KIND(type, name, field of the status).
#define GPIB_ABI_STATUS_DATA(VARIABLE) \
    VARIABLE(int, ibsta, sta) \
    VARIABLE(int, iberr, err) \
    VARIABLE(int, ibcnt, cnt) \
    VARIABLE(long, ibcntl, cnt)

#define GPIB_ABI_LIBRARY "libgpib.so.0"
#define GPIB_ABI_STATUS_BINDING {StatusBinding::functions, "ThreadIbsta", "ThreadIberr", "ThreadIbcnt"}
// clang-format on
