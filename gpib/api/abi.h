// SPDX-License-Identifier: MIT
#pragma once
// The driver ABI this build speaks, chosen once for the whole build by the build system: the open
// Linux driver's libgpib.so.0, the 64-bit vendor library ni4882.dll, or the 32-bit vendor library
// gpib-32.dll. Each header under gpib/api/abi/ says everything about one of them.
#include <cstddef>

#if defined(PICOAMP_GPIB_ABI_LINUX_GPIB)
#include "gpib/api/abi/linux_gpib.h"
#elif defined(PICOAMP_GPIB_ABI_NI4882)
#include "gpib/api/abi/ni4882.h"
#elif defined(PICOAMP_GPIB_ABI_GPIB32)
#include "gpib/api/abi/gpib32.h"
#else
#error "no GPIB driver ABI chosen: the build defines PICOAMP_GPIB_ABI_<name>"
#endif

namespace gpib {

// The outcome of one call: status word, error code and count, as a driver reports it.
struct Status {
    int sta = 0;
    int err = 0;
    long cnt = 0;
};

}  // namespace gpib

namespace gpib::abi {

// Where a driver publishes the status of the call just made: three exported functions, or three
// exported ints, named here.
struct StatusBinding {
    enum Kind { functions, variables } kind;
    const char *sta;
    const char *err;
    const char *cnt;
};

}  // namespace gpib::abi
