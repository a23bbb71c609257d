// SPDX-License-Identifier: MIT
#pragma once
// What the exported names call: a driver that makes any operation of the GPIB API, and the status a
// program asks back. A process's bench is either its own (sim/session/session.h) or the shared bench
// reached through its server (sim/sharing/remote_session.h); the exports do not know which.
#include <tuple>
#include <type_traits>

#include "gpib/api/abi.h"
#include "gpib/api/operations.h"

namespace sim {

using gpib::Op;
using gpib::Status;

// An operation's parts, from its signature: Parts<int(int, void *, GpibCount)>::Arguments is
// std::tuple<int, void *, GpibCount>. The operations of sim/calls take the Call they run in first,
// which is not one of the operation's arguments.
template <typename Signature>
struct Parts;
template <typename Returned, typename... Parameters>
struct Parts<Returned(Parameters...)> {
    using Result = Returned;
    using Arguments = std::tuple<Parameters...>;
};
template <typename Returned, typename Call, typename... Parameters>
struct Parts<Returned (*)(Call &, Parameters...)> : Parts<Returned(Parameters...)> {};
// What operation, a function of sim/calls, returns, and the arguments it takes after its Call.
template <auto operation>
using ResultOf = typename Parts<decltype(operation)>::Result;
template <auto operation>
using ArgumentsOf = typename Parts<decltype(operation)>::Arguments;

// One call of an operation on its way to the bench: which operation, its arguments (its row's
// Parts::Arguments) and where its result goes (its Parts::Result; nothing for a routine). Made only
// by Driver::invoke, from the table's types, so that each side reads them as they were written.
struct Invocation {
    Op op;
    void *arguments;
    void *result;

    template <typename Arguments>
    const Arguments &argumentsAs() const
    {
        return *static_cast<const Arguments *>(arguments);
    }
    // The call's result handed back; a routine has none.
    template <typename Returned, typename Value>
    void give([[maybe_unused]] Value value) const
    {
        if constexpr (!std::is_void_v<Returned>)
            *static_cast<Returned *>(result) = value;
    }
};

class Driver {
public:
    virtual ~Driver() = default;

    // Makes one call: the one way an operation reaches a driver.
    virtual void perform(const Invocation &call) noexcept = 0;

    // Operation op with its arguments, which are of the types its row gives them.
    template <Op op, typename... Given>
    typename Parts<gpib::Signature<op>>::Result invoke(Given... given) noexcept
    {
        using Operation = Parts<gpib::Signature<op>>;
        static_assert(std::is_same_v<std::tuple<Given...>, typename Operation::Arguments>,
                      "arguments of the types the operation's row gives");
        typename Operation::Arguments arguments{given...};
        if constexpr (std::is_void_v<typename Operation::Result>) {
            perform({op, &arguments, nullptr});
        } else {
            typename Operation::Result result{};
            perform({op, &arguments, &result});
            return result;
        }
    }

    // Every operation under its own name, for callers in C++ (the exports are C).
#define SIM_DRIVER_OPERATION(result, name, parameters, arguments, ...) \
    result name parameters noexcept { return invoke<Op::name>(GPIB_UNPARENTHESISED arguments); }
    GPIB_OPERATIONS(SIM_DRIVER_OPERATION)
#undef SIM_DRIVER_OPERATION

    // The status of the calling thread's last call, the last call of any thread, or the last
    // asynchronous call.
    enum class Whose { thread, last, async };
    virtual Status status(Whose whose) const noexcept = 0;
    Status threadStatus() const noexcept { return status(Whose::thread); }
    Status lastStatus() const noexcept { return status(Whose::last); }
    Status asyncStatus() const noexcept { return status(Whose::async); }

    // Around fork(): the child gets the bench as it was, with no call of another thread half done.
    virtual void beforeFork() noexcept = 0;
    virtual void afterForkInParent() noexcept = 0;
    virtual void afterForkInChild() noexcept = 0;
};

}  // namespace sim
