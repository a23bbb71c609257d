// SPDX-License-Identifier: MIT
#pragma once
// The simulated driver's face: one member per operation of the GPIB API, each of which enters the
// bench exactly once. Entering takes the one lock, counts the call for the fault script (and fails
// it there when the script says so), runs the operation (sim/calls.h), applies a scripted lying
// count, publishes the status (the calling thread's, the process's, the asynchronous one, and the
// ABI's status variables) and writes the transcript line, all under the name the caller used.
// Nothing thrown inside ever leaves a member: a call that cannot complete fails with EDVR.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/driver.h"
#include "sim/transcript.h"

namespace sim {

class Call;

class Bench {
public:
    // Where the ABI's status variables live (the exported ibsta & co.), written after each call.
    using Publisher = void (*)(const Status &);

    // Without board 0 (a bench whose settings were refused) every ibdev fails. transcript may be
    // null.
    Bench(const Settings &settings, std::vector<Station> stations, std::shared_ptr<Transcript> transcript, bool board = true,
          Publisher publish = nullptr);
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

#define SIM_FACE_STATUS(name, parameters, arguments) int name parameters noexcept;
#define SIM_FACE_TEXT(name, parameters, arguments) const char *name parameters noexcept;
#define SIM_FACE_ROUTINE(name, parameters, arguments) void name parameters noexcept;
    GPIB_OPERATIONS(SIM_FACE_STATUS, SIM_FACE_STATUS, SIM_FACE_ROUTINE, SIM_FACE_TEXT)
#undef SIM_FACE_STATUS
#undef SIM_FACE_TEXT
#undef SIM_FACE_ROUTINE

    // The calling thread's last call, the last call of any thread, the last asynchronous call.
    Status threadStatus() const noexcept;
    Status lastStatus() const noexcept;
    Status asyncStatus() const noexcept;

    // Around fork(): the child gets the bench as it was, with no call of another thread half done.
    void beforeFork() noexcept;
    void afterForkInParent() noexcept;
    void afterForkInChild() noexcept;

private:
    template <typename Result, typename... Parameters>
    Result enter(Op op, Result (*operation)(Call &, Parameters...), Parameters... arguments) noexcept;
    void finish(Call &call, Op op, long nth, const std::string &text) noexcept;

    Driver driver_;
    std::shared_ptr<Transcript> transcript_;
    Publisher publish_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
};

}  // namespace sim
