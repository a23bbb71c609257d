// SPDX-License-Identifier: MIT
// The tap's exported names: a drop-in driver library that hands every call to the real driver
// unchanged and gives the program exactly what the real driver gave: the result, the status of the
// thread and of the last asynchronous call, and the status variables. Only then, and only when a
// trace or a recording is asked for, does the tap look at what the call did (watch.h); errno is
// left as the real driver left it.
#include <cerrno>
#include <type_traits>

#include "gpib/api/abi.h"
#include "gpib/api/codes.h"
#include "gpib/api/operations.h"
#include "gpib/client/call_through.h"
#include "tap/real_driver.h"
#include "tap/watch.h"

// The calling convention of the library the tap stands in for, as the simulated driver states it:
// the real driver's functions are called with the same.
#if defined(PICOAMP_GPIB_ABI_GPIB32)
#define TAP_CALLCONV __stdcall
#else
#define TAP_CALLCONV
#endif

extern "C" {

// The status variables, as the real library names them: the program's own copies, which the tap
// writes as the real driver wrote its.
#define TAP_DEFINE_VARIABLE(type, name, field) type name = 0;
GPIB_ABI_STATUS_DATA(TAP_DEFINE_VARIABLE)
#undef TAP_DEFINE_VARIABLE
}

namespace {

using tap::Op;

// A call the tap could not hand on (no real driver, or no such function in it) failed here, with
// EDVR: the thread's status functions then say so, as the real driver's would of its own failure.
thread_local bool failedHere = false;
thread_local gpib::Status failure;

// The real library's status variables, found once.
struct RealVariables {
#define TAP_VARIABLE_PLACE(type, name, field) const volatile type *name = nullptr;
    GPIB_ABI_STATUS_DATA(TAP_VARIABLE_PLACE)
#undef TAP_VARIABLE_PLACE
};

const RealVariables &realVariables()
{
    static const RealVariables places = [] {
        RealVariables found;
        // An ABI may have no status variables at all (ni4882.dll: its status is in functions alone).
        [[maybe_unused]] const tap::RealDriver &real = tap::realDriver();
#define TAP_FIND_VARIABLE(type, name, field) found.name = static_cast<const volatile type *>(real.variable(#name));
        GPIB_ABI_STATUS_DATA(TAP_FIND_VARIABLE)
#undef TAP_FIND_VARIABLE
        return found;
    }();
    return places;
}

// The real library's own status variables, as they were before a call.
struct Values {
#define TAP_VARIABLE_VALUE(type, name, field) type name = 0;
    GPIB_ABI_STATUS_DATA(TAP_VARIABLE_VALUE)
#undef TAP_VARIABLE_VALUE
};

Values realValues()
{
    [[maybe_unused]] const RealVariables &real = realVariables();
    Values values;
#define TAP_READ_VARIABLE(type, name, field) \
    if (real.name != nullptr)                \
        values.name = *real.name;
    GPIB_ABI_STATUS_DATA(TAP_READ_VARIABLE)
#undef TAP_READ_VARIABLE
    return values;
}

// A real library whose status variables are bound to the first definition of their names, as the
// open driver's are, already wrote the program's (a program linked against the library has its own
// copies, which the tap's names are too). One whose variables are its own wrote those, which are
// nobody's: what it changed there is copied into the tap's, which the program reads.
void copyChanged([[maybe_unused]] const Values &before)
{
    [[maybe_unused]] const Values after = realValues();
#define TAP_COPY_CHANGED(type, name, field) \
    if (after.name != before.name)          \
        name = after.name;
    GPIB_ABI_STATUS_DATA(TAP_COPY_CHANGED)
#undef TAP_COPY_CHANGED
}

void fail(int code)
{
    failure = {ERR, EDVR, code};
    failedHere = true;
#define TAP_PUBLISH_FAILURE(type, name, field) name = static_cast<type>(failure.field);
    GPIB_ABI_STATUS_DATA(TAP_PUBLISH_FAILURE)
#undef TAP_PUBLISH_FAILURE
}

// The real driver as gpib::callThrough calls it: a call the tap cannot hand on fails with EDVR;
// one it handed on gives the program what the real driver gave, status variables and errno too,
// and only then is watched.
struct Real {
    tap::RealDriver &real;

    void *function(Op op, int & /*error*/) { return real.function(op); }
    Values before() const
    {
        failedHere = false;
        return realValues();
    }
    template <typename Failed, typename... Args>
    void uncalled(Op op, int /*error*/, Failed failed, Args... args) const
    {
        fail(ENOENT);
        // The trace shows what the program got: -1 from an ibdev, not a descriptor 0.
        if (tap::watching())
            tap::watch(op, failure, failed, args...);
    }
    template <typename Returned, typename... Args>
    void called(Op op, const Values &before, Returned result, Args... args) const
    {
        const int kept = errno;
        copyChanged(before);
        if (tap::watching())
            tap::watch(op, real.threadStatus(), result, args...);
        errno = kept;
    }
};

// A status function: the real driver's, except that the thread's status (Thread*) is the tap's own
// failure when the tap failed the thread's last call.
enum class Whose { thread, async };

template <typename Result, typename Field>
Result statusOf(tap::StatusFunction status, Field gpib::Status::*field, Whose whose)
{
    void *address = tap::realDriver().function(status);
    if ((whose == Whose::thread && failedHere) || address == nullptr)
        return static_cast<Result>(failure.*field);
    return reinterpret_cast<Result(GPIB_CALLCONV *)()>(address)();
}

}  // namespace

extern "C" {

// Every operation of the table, handed to the real driver's function of the same name, then the
// status functions.
#define TAP_PASS(result, name, parameters, arguments, ...)                                                   \
    result TAP_CALLCONV name parameters                                                                      \
    {                                                                                                        \
        return gpib::callThrough<result>(Real{tap::realDriver()}, Op::name, GPIB_UNPARENTHESISED arguments); \
    }
GPIB_OPERATIONS(TAP_PASS)
#undef TAP_PASS
#define TAP_STATUS(result, name, whose, field)                                                  \
    result TAP_CALLCONV name()                                                                  \
    {                                                                                           \
        return statusOf<result>(tap::StatusFunction::name, &gpib::Status::field, Whose::whose); \
    }
GPIB_STATUS_FUNCTIONS(TAP_STATUS)
#undef TAP_STATUS
}

void *tap::ownEntry() { return reinterpret_cast<void *>(&ibdev); }
