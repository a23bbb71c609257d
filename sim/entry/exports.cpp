// SPDX-License-Identifier: MIT
// The simulated driver's exported names: every operation of the table and the status functions, in
// this build's driver ABI (its count type, its status variables, and the real library's calling
// convention). Each only hands its arguments to the process's bench, which enters the call once;
// the export list beside the library's build decides what leaves it.
#include "gpib/api/operations.h"
#include "sim/entry/process_driver.h"

// The calling convention of the library this one stands in for, stated here on its own rather than
// taken from the language interface's ABI header: a program whose interface gets the convention
// wrong must fail against the simulated library exactly as it would against the real one.
#if defined(PICOAMP_GPIB_ABI_GPIB32)
#define SIM_CALLCONV __stdcall
#else
#define SIM_CALLCONV
#endif

extern "C" {

// The driver's process-wide status variables, as this ABI names them: the last call of any thread.
#define SIM_DEFINE_VARIABLE(type, name, field) type name = 0;
GPIB_ABI_STATUS_DATA(SIM_DEFINE_VARIABLE)
#undef SIM_DEFINE_VARIABLE
}

namespace {

// Sets the status variables before the call returns: they are the only channel some programs read.
void publish([[maybe_unused]] const sim::Status &status)
{
#define SIM_PUBLISH_VARIABLE(type, name, field) name = static_cast<type>(status.field);
    GPIB_ABI_STATUS_DATA(SIM_PUBLISH_VARIABLE)
#undef SIM_PUBLISH_VARIABLE
}

sim::Driver &bench() { return sim::processDriver(publish); }

}  // namespace

extern "C" {

// Every operation of the table, then the status functions (Thread* the calling thread's last call,
// Async* the last asynchronous one).
#define SIM_EXPORT(result, name, parameters, arguments, ...) \
    result SIM_CALLCONV name parameters { return bench().invoke<sim::Op::name>(GPIB_UNPARENTHESISED arguments); }
GPIB_OPERATIONS(SIM_EXPORT)
#undef SIM_EXPORT
#define SIM_STATUS_EXPORT(result, name, whose, field) \
    result SIM_CALLCONV name() { return static_cast<result>(bench().whose##Status().field); }
GPIB_STATUS_FUNCTIONS(SIM_STATUS_EXPORT)
#undef SIM_STATUS_EXPORT
}
