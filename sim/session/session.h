// SPDX-License-Identifier: MIT
#pragma once
// The simulated driver's face: every operation of the GPIB API enters the bench exactly once. Entering takes the one lock, counts the call for the fault script (and fails
// it there when the script says so), runs the operation (sim/calls/calls.h), applies a scripted lying
// count, publishes the status (the calling thread's, the process's, the asynchronous one, and the
// ABI's status variables) and writes the transcript line, all under the name the caller used.
// Nothing thrown inside ever leaves a member: a call that cannot complete fails with EDVR.
#include <memory>
#include <utility>
#include <vector>

#include "sim/bus/board.h"
#include "sim/bus/transcript.h"
#include "sim/calls/driver_state.h"
#include "sim/session/driver.h"

namespace sim {

class Call;

class Session final : public Driver {
public:
    // Where the ABI's status variables live (the exported ibsta & co.), written after each call
    // that sets the status.
    using Publisher = void (*)(const Status &);

    // A bench of its own on these devices. Without board 0 (a bench whose settings were refused)
    // every ibdev fails. transcript may be null.
    Session(const Settings &settings, std::vector<Station> stations, std::shared_ptr<Transcript> transcript,
            bool board = true, Publisher publish = nullptr);
    // One program's driver on a board other programs share: its own descriptors, fault script and
    // lying counts, their bus.
    Session(const Settings &settings, std::shared_ptr<Board> shared, std::shared_ptr<Transcript> transcript,
            Publisher publish);
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Every operation of the table enters here, and the status and fork members of a Driver.
    void perform(const Invocation &call) noexcept override;
    Status status(Whose whose) const noexcept override;
    void beforeFork() noexcept override;
    void afterForkInParent() noexcept override;
    void afterForkInChild() noexcept override;

    // For a server making calls on a program's behalf: the calling thread's last call is the one
    // the program's thread last made.
    void adoptThreadStatus(const Status &programs) noexcept;
    // The byte (or address) count of the calling thread's last call before a scripted lie: what
    // the call really put in the program's buffer.
    static long transferredByThisThread() noexcept;
    // A forked program's bench takes over its parent's driver as it is now.
    void inherit(const Session &parent) noexcept;
    // Asked while a call waits: whether the program that made it has gone (see DriverState::departed).
    void watchDeparture(bool (*departed)()) noexcept { driver_.departed = departed; }
    // The program's file-creation mask, for files its calls create (see DriverState::fileMask).
    void createFilesWith(std::optional<unsigned> mask) noexcept;

private:
    // One call of operation (sim/calls), entered once; I... number its arguments.
    template <auto operation, std::size_t... I>
    void enter(const Invocation &invocation) noexcept;
    using Entry = void (Session::*)(const Invocation &) noexcept;
    template <auto operation>
    static constexpr Entry entryOf()
    {
        return entryWith<operation>(std::make_index_sequence<std::tuple_size_v<ArgumentsOf<operation>>>{});
    }
    template <auto operation, std::size_t... I>
    static constexpr Entry entryWith(std::index_sequence<I...> /*arguments*/)
    {
        return &Session::enter<operation, I...>;
    }
    void finish(Call &call, Op op, long nth, const std::string &text) noexcept;

    std::shared_ptr<Board> board_;
    DriverState driver_;
    std::shared_ptr<Transcript> transcript_;
    Publisher publish_;
};

}  // namespace sim
