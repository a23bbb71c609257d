// SPDX-License-Identifier: MIT
// The LAN driver's exported names: every operation of the table and the status functions, in this
// build's driver ABI, each handed to the process's driver (lan/driver.h), which makes it as VXI-11
// calls to the gateway.
#include "gpib/api/abi.h"
#include "gpib/api/operations.h"
#include "lan/driver.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

// The calling convention of the library this one stands in for, as the simulated driver states it.
#if defined(PICOAMP_GPIB_ABI_GPIB32)
#define LAN_CALLCONV __stdcall
#else
#define LAN_CALLCONV
#endif

extern "C" {
// The status variables, as this ABI names them: the last call of any thread.
#define LAN_DEFINE_VARIABLE(type, name, field) type name = 0;
GPIB_ABI_STATUS_DATA(LAN_DEFINE_VARIABLE)
#undef LAN_DEFINE_VARIABLE
}

namespace {

void publish([[maybe_unused]] const gpib::Status &status)
{
#define LAN_PUBLISH_VARIABLE(type, name, field) name = static_cast<type>(status.field);
    GPIB_ABI_STATUS_DATA(LAN_PUBLISH_VARIABLE)
#undef LAN_PUBLISH_VARIABLE
}

lan::Driver &driver()
{
    static lan::Driver &made = []() -> lan::Driver & {
#if !defined(_WIN32)
        // A child forked between calls gets connections of its own at its first call.
        ::pthread_atfork(nullptr, nullptr, [] { lan::processDriver(publish).afterForkInChild(); });
#endif
        return lan::processDriver(publish);
    }();
    return made;
}

}  // namespace

extern "C" {

#define LAN_EXPORT(result, name, parameters, arguments, ...) \
    result LAN_CALLCONV name parameters { return driver().invoke<gpib::Op::name>(GPIB_UNPARENTHESISED arguments); }
GPIB_OPERATIONS(LAN_EXPORT)
#undef LAN_EXPORT
#define LAN_STATUS_EXPORT(result, name, whose, field) \
    result LAN_CALLCONV name() { return static_cast<result>(driver().whose##Status().field); }
GPIB_STATUS_FUNCTIONS(LAN_STATUS_EXPORT)
#undef LAN_STATUS_EXPORT
}
