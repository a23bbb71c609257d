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
#define TAP_READ_VARIABLE(type, name, field)                                                                    \
    if (real.name != nullptr)                                                                                     \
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
#define TAP_COPY_CHANGED(type, name, field)                                                                     \
    if (after.name != before.name)                                                                                \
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

// Calls op in the real driver with the arguments it is given (the operation's own parameter
// types); without it, fails the call with EDVR and returns what the operation returns on failure.
template <typename Result>
struct Pass {
    Op op;
    std::conditional_t<std::is_void_v<Result>, int, Result> onFailure{};

    template <typename... Args>
    Result operator()(Args... args) const
    {
        tap::RealDriver &real = tap::realDriver();
        void *address = real.function(op);
        if (address == nullptr) {
            fail(ENOENT);
            // The trace shows what the program got: -1 from an ibdev, not a descriptor 0.
            if (tap::watching())
                tap::watch(op, failure, onFailure, args...);
            if constexpr (!std::is_void_v<Result>)
                return onFailure;
            else
                return;
        }
        failedHere = false;
        const Values before = realValues();
        const auto function = reinterpret_cast<Result(GPIB_CALLCONV *)(Args...)>(address);
        if constexpr (std::is_void_v<Result>) {
            function(args...);
            finish(real, before, 0, args...);
        } else {
            const Result result = function(args...);
            finish(real, before, result, args...);
            return result;
        }
    }

    template <typename Returned, typename... Args>
    void finish(tap::RealDriver &real, const Values &before, Returned result, Args... args) const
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
Result statusOf(Op op, Field gpib::Status::*field, Whose whose)
{
    void *address = tap::realDriver().function(op);
    if ((whose == Whose::thread && failedHere) || address == nullptr)
        return static_cast<Result>(failure.*field);
    return reinterpret_cast<Result(GPIB_CALLCONV *)()>(address)();
}

}  // namespace

extern "C" {

// ibrd and the others, then ThreadIbsta and the other status functions, one line each, written
// out from the table by tools/generate/operations.py.
#include "tap/tap_operations.inc"
}

void *tap::ownEntry() { return reinterpret_cast<void *>(&ibdev); }
