// SPDX-License-Identifier: MIT
#pragma once
// What a program is told when a gateway answers with each VXI-11 error: the status, iberr and
// count the open driver gives for the same outcome. One table for every place the LAN driver runs:
// in the test's process, and as each library a program loads (libgpib.so.0, and the Windows DLLs
// of both widths under Wine), so that no build of the driver may answer otherwise.
#include <cstdint>

#include "gpib/api/codes.h"
#include "rpc/vxi11.h"

namespace lan_test {

// One error of the gateway's, met by a write of "R0X" and then a read of up to 16 bytes (the
// fake gateway takes two bytes of each write and gives "ab" with each read).
struct ErrorRow {
    const char *what;
    std::int32_t error;
    int sta;
    int err;
    // All of the write once done (the rest written again after the gateway took two bytes), else
    // the two it took.
    long written;
    long read;  // what came
};
inline constexpr ErrorRow kErrorRows[] = {
    {"done", rpc::vxi11::noError, END | CMPL, 0, 3, 2},
    {"I/O timeout", rpc::vxi11::ioTimeout, ERR | TIMO | CMPL, EABO, 2, 2},
    {"aborted", rpc::vxi11::abort, ERR | CMPL, EABO, 2, 2},
    {"I/O error: nobody listens", rpc::vxi11::ioError, ERR | CMPL, ENOL, 2, 2},
    {"not supported", rpc::vxi11::operationNotSupported, ERR | CMPL, ECAP, 2, 2},
    {"a parameter", rpc::vxi11::parameterError, ERR | CMPL, EARG, 2, 2},
    {"locked by another link", rpc::vxi11::deviceLockedByAnotherLink, ERR | CMPL, EABO, 2, 2},
    {"out of resources", rpc::vxi11::outOfResources, ERR, EDVR, 2, 2},
};

// The calls after the rows, the gateway answering without error: a last read, the descriptor
// taken offline, a write on it once closed, and an operation no gateway makes.
struct Outcome {
    const char *what;
    int sta;
    int err;
};
inline constexpr Outcome kLastRead{"the last read", END | CMPL, 0};
inline constexpr Outcome kOffline{"the last read's END, as the open driver's library says it", CMPL | END, 0};
inline constexpr Outcome kClosed{"a closed descriptor", ERR | CMPL, EARG};
inline constexpr Outcome kIncapable{"what no gateway does is said, never faked", ERR | CMPL, ECAP};

}  // namespace lan_test
