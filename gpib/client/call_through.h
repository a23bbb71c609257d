// SPDX-License-Identifier: MIT
#pragma once
// One operation called in a driver library that was loaded at run time: the function found by the
// operation's name, called with the ABI's calling convention, and what the caller makes of the
// outcome. Our language interface calls the driver this way, and so does the tap (tap/api.cpp)
// when it hands a program's call on to the real driver.
#include <type_traits>

#include "gpib/api/abi.h"
#include "gpib/api/codes.h"
#include "gpib/api/operations.h"

namespace gpib {

// What an operation gives back when its function cannot be called: the status word ERR, -1 for a
// descriptor, a text that says why (a routine gives nothing; it is 0 here).
template <typename Result>
auto uncalledResult(Op op)
{
    if constexpr (std::is_same_v<Result, const char *>)
        return "the GPIB driver could not be loaded";
    else if constexpr (std::is_void_v<Result>)
        return 0;
    else
        return has(op, descriptor) ? -1 : ERR;
}

// Calls operation op in library with args, which are of the operation's own parameter types, and
// returns what the function returned. library is what stands for the loaded driver:
//   void *function(Op op, int &error)   its function for op, or nullptr with the system's error code
//   Before before()                      what the caller needs to know of the library before a call
//   void uncalled(Op, int error, failed, args...)       the function could not be called
//   void called(Op, const Before &, result, args...)    it was, and returned result (0 for a routine)
template <typename Result, typename Library, typename... Args>
Result callThrough(Library &&library, Op op, Args... args)
{
    int error = 0;
    void *address = library.function(op, error);
    if (address == nullptr) {
        const auto failed = uncalledResult<Result>(op);
        library.uncalled(op, error, failed, args...);
        if constexpr (!std::is_void_v<Result>)
            return failed;
        else
            return;
    }
    const auto before = library.before();
    const auto function = reinterpret_cast<Result(GPIB_CALLCONV *)(Args...)>(address);
    if constexpr (std::is_void_v<Result>) {
        function(args...);
        library.called(op, before, 0, args...);
    } else {
        const Result result = function(args...);
        library.called(op, before, result, args...);
        return result;
    }
}

}  // namespace gpib
