// The simulated driver's face: every operation of the table and the status functions, exported in
// this build's driver ABI (its count type, its status variables, and the real library's calling
// convention). It only
// marshals into the bus; the export list beside the library's build decides what leaves it.
#include "gpib/operations.h"
#include "sim/bus.h"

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
template <typename Result>
Result published(Result result)
{
    [[maybe_unused]] const sim::Status last = sim::processBus().lastStatus();
#define SIM_PUBLISH_VARIABLE(type, name, field) name = static_cast<type>(last.field);
    GPIB_ABI_STATUS_DATA(SIM_PUBLISH_VARIABLE)
#undef SIM_PUBLISH_VARIABLE
    return result;
}

void published()
{
    (void)published(0);
}

}  // namespace

extern "C" {

#define SIM_EXPORT_RESULT(type, name, parameters, arguments) \
    type SIM_CALLCONV name parameters { return published(sim::processBus().name arguments); }
#define SIM_EXPORT_STATUS(name, parameters, arguments) SIM_EXPORT_RESULT(int, name, parameters, arguments)
#define SIM_EXPORT_TEXT(name, parameters, arguments) SIM_EXPORT_RESULT(const char *, name, parameters, arguments)
#define SIM_EXPORT_ROUTINE(name, parameters, arguments) \
    void SIM_CALLCONV name parameters                  \
    {                                                   \
        sim::processBus().name arguments;               \
        published();                                    \
    }
GPIB_OPERATIONS(SIM_EXPORT_STATUS, SIM_EXPORT_STATUS, SIM_EXPORT_ROUTINE, SIM_EXPORT_TEXT)

// Thread* report the calling thread's last call, Async* the last asynchronous one.
#define SIM_EXPORT_INT_STATUS(name, whose, field) \
    int SIM_CALLCONV name() { return static_cast<int>(sim::processBus().whose##Status().field); }
#define SIM_EXPORT_LONG_STATUS(name, whose, field) \
    long SIM_CALLCONV name() { return sim::processBus().whose##Status().field; }
GPIB_STATUS_FUNCTIONS(SIM_EXPORT_INT_STATUS, SIM_EXPORT_LONG_STATUS)
}
