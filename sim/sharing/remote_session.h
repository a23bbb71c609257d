// SPDX-License-Identifier: MIT
#pragma once
// A program's face on the shared bench: each call goes to the bench's server over a connection of
// the program's (one per thread in a call at once, kept for the next call), and its outcome comes
// back into the program's buffers and status. The status of the program's own calls (the calling
// thread's, the last, the asynchronous one, the ABI's variables) stays here, in the program; the
// transcript lines its calls made are written to the program's own transcript, each marked with
// the program's process id.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/session/session.h"
#include "sim/sharing/link.h"
#include "sim/sharing/place.h"
#include "sim/sharing/shared_memory.h"

namespace sim::sharing {

class RemoteSession final : public Driver {
public:
    // Attaches to the bench of these settings at place, starting its server (serverPath) when none
    // answers. settings are the program's GPIB_SIM_* variables, NAME=VALUE.
    struct Attached {
        Result<> started;  // why its server could not be started, when that is why there is no session
        Result<std::unique_ptr<RemoteSession>> session;
    };
    static Attached attach(const Place &place, const std::string &identity, std::vector<std::string> settings,
                           const std::vector<std::string> &serverEnvironment, const std::string &serverPath,
                           std::shared_ptr<Transcript> transcript, Session::Publisher publish,
                           bool sharedMemory = true);
    ~RemoteSession() override;

    // Every operation of the table goes to the server from here, and the status and fork members of
    // a Driver.
    void perform(const Invocation &call) noexcept override;
    Status status(Whose whose) const noexcept override;
    void beforeFork() noexcept override;
    void afterForkInParent() noexcept override;
    void afterForkInChild() noexcept override;

private:
    RemoteSession(Place place, std::string identity, std::vector<std::string> settings,
                  std::shared_ptr<Transcript> transcript, Session::Publisher publish, bool sharedMemory);

    // One call of operation (its types those of the function in sim/calls), made by the server.
    template <auto operation>
    void forward(const Invocation &invocation) noexcept;

    // A connection kept for the next call, with what it is: a program may close every descriptor it
    // has and open a file that gets the same number, which is then not ours.
    struct Held {
        Link link = kNoLink;
        Pin pin;
        std::uint64_t token = 0;  // the program it said hello for
        // The connection's shared memory with the server, when it has one: its calls go there.
        std::shared_ptr<SharedMemory> memory;
    };
    // A connection that has said its hello, from the idle ones or new; or why there is none (no
    // reason once the bench is lost: that was said then).
    Result<Held> take();
    // Back to the idle ones after a call, or closed: either way no longer in a call.
    void give(const Held &held);
    void drop(const Held &held);
    // The hello of program token (a fork's copy of parent's driver when parent is not 0), or why
    // the bench refused or did not answer.
    // pid 0: a child not yet forked, whose copy the parent asks for (with no shared memory: the
    // parent's mapping would go to the child too). The connection's shared memory, when asked for
    // and the server made it.
    Result<std::shared_ptr<SharedMemory>> hello(Link link, std::uint64_t token, std::uint64_t parent, long pid);
    // The call's reply frame through the connection's memory or its socket; nothing when the
    // server did not answer.
    std::optional<std::string> exchange(const Held &held, const std::string &request,
                                        std::unique_lock<std::mutex> &busy);
    // Waits for the answer to a call sent: as long as the call takes, while the server answers.
    bool awaitAnswer(Link link);
    // Whether the server still takes a connection and answers its hello.
    bool serverAnswers();
    // The bench stopped answering: said once on stderr; every call from now on fails.
    void lose(const std::string &why);
    void publishOutcome(Op op, const Status &status);
    const char *keep(std::string_view text);

    Place place_;
    std::string identity_;
    std::vector<std::string> settings_;
    std::shared_ptr<Transcript> transcript_;
    Session::Publisher publish_;
    bool sharedMemory_;
    std::uint64_t token_ = 0;
    std::uint64_t parent_ = 0;
    long pid_ = 0;

    std::mutex forkLock_;  // see forward()
    std::mutex poolLock_;
    std::vector<Held> idle_;
    std::vector<Held> busy_;  // in a call of one of this program's threads
    // Around a fork: the connection that holds the child's copy of this program's driver, made
    // before the fork so that the child starts as its parent was then.
    Held forChild_;
    std::uint64_t childToken_ = 0;
    // In a forked child: that connection, kept until the child has a connection of its own.
    Held fromParent_;
    bool lost_ = false;

    mutable std::mutex statusLock_;
    Status last_;
    Status async_;

    std::mutex textsLock_;
    std::vector<std::unique_ptr<std::string>> texts_;
};

}  // namespace sim::sharing
