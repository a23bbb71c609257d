// SPDX-License-Identifier: MIT
#include "sim/sharing/remote_session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>

#include "sim/sharing/marshal.h"
#include "sim/sharing/server_process.h"
#include "sim/sharing/wire.h"

namespace sim::sharing {
namespace {

struct ThreadLast {
    const RemoteSession *owner = nullptr;
    Status status;
};
thread_local ThreadLast lastOfThisThread;

// What a call gets when the bench is gone: the driver's own failure, as a real driver whose
// device went away gives it.
constexpr Status kLost{ERR, EDVR, ECONNRESET};

}  // namespace

RemoteSession::RemoteSession(Place place, std::string identity, std::vector<std::string> settings,
                             std::shared_ptr<Transcript> transcript, Session::Publisher publish, bool sharedMemory)
    : place_(std::move(place)),
      identity_(std::move(identity)),
      settings_(std::move(settings)),
      transcript_(std::move(transcript)),
      publish_(publish),
      sharedMemory_(sharedMemory && kSharedMemory),
      token_(freshToken()),
      pid_(processId())
{}

RemoteSession::~RemoteSession()
{
    for (const Held &idle : idle_)
        if (stillOurs(idle.link, idle.pin))
            closeLink(idle.link);
}

RemoteSession::Attached RemoteSession::attach(const Place &place, const std::string &identity,
                                              std::vector<std::string> settings,
                                              const std::vector<std::string> &serverEnvironment,
                                              const std::string &serverPath, std::shared_ptr<Transcript> transcript,
                                              Session::Publisher publish, bool sharedMemory)
{
    Attached attached{{}, failure({})};
    std::unique_ptr<RemoteSession> bench(
        new RemoteSession(place, identity, std::move(settings), std::move(transcript), publish, sharedMemory));
    // A bench switching off refuses the program, which then finds it gone and starts the next
    // (or finds the one another program started): a few moments at most.
    Link link = kNoLink;
    std::shared_ptr<SharedMemory> memory;
    for (int round = 0;; ++round) {
        Reached reached = reachServer(place, serverPath, serverEnvironment);
        if (!reached.started.ok()) {
            attached.session = failure("the shared bench cannot start: " + reached.started.error);
            attached.started = std::move(reached.started);
            return attached;
        }
        if (!reached.link.ok() || *reached.link.value == kNoLink) {
            attached.session =
                failure("the shared bench cannot be reached: " +
                        (reached.link.ok() ? "no server answers at " + place.socket : reached.link.error));
            return attached;
        }
        link = *reached.link.value;
        Result<std::shared_ptr<SharedMemory>> welcomed = bench->hello(link, bench->token_, 0, bench->pid_);
        if (welcomed.ok()) {
            memory = std::move(*welcomed.value);
            break;
        }
        closeLink(link);
        if (welcomed.error.find(kSwitchingOff) == std::string::npos || round == 250) {
            attached.session = failure(std::move(welcomed.error));
            return attached;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Held held{link, {}, bench->token_, std::move(memory)};
    if (pinOf(held.link, held.pin))
        bench->give(held);
    else
        closeLink(held.link);
    attached.session = std::move(bench);
    return attached;
}

Result<std::shared_ptr<SharedMemory>> RemoteSession::hello(Link link, std::uint64_t token, std::uint64_t parent,
                                                          long pid)
{
    Hello hello;
    hello.purpose = Purpose::attach;
    hello.identity = identity_;
    hello.token = token;
    hello.parent = parent;
    hello.pid = pid;
    hello.program = programName();
    hello.settings = settings_;
    hello.sharedMemory = sharedMemory_ && pid != 0;
    Channel channel(link);
    // A server that refuses at once (it serves the most it serves) may have answered and closed
    // before the hello went out: its answer is read all the same.
    const bool sent = channel.send(writeHello(hello));
    std::optional<std::string> reply;
    int fd = -1;
    if (channel.await(kAnswerTime) == Ready::yes)
        reply = hello.sharedMemory ? channel.receiveWithDescriptor(fd) : channel.receive();
    // Whatever the answer, the descriptor is this connection's memory or nothing of ours.
    Result<SharedMemory> adopted = fd >= 0 ? SharedMemory::adopt(fd) : Result<SharedMemory>(failure({}));
    if (!reply && !sent)
        return failure("the shared bench at " + place_.socket + " closed the connection at once");
    if (!reply)
        return failure("the shared bench at " + place_.socket +
                       " did not answer (stopped, or its state cannot be read)");
    const Answer answer = readAnswer(*reply);
    if (answer.magic != kMagic)
        return failure(place_.socket + " is not a simulated bench (it answered what no bench says)");
    if (answer.protocol != kProtocol)
        return failure("the shared bench at " + place_.socket +
                       " was started by another version of the simulated driver "
                       "(it speaks protocol " +
                       std::to_string(answer.protocol) + ", this library " + std::to_string(kProtocol) +
                       "); stop it with 'picoamp-bench stop' and run the program again");
    if (!answer.accepted)
        return failure("the shared bench at " + place_.socket + " refused this program: " +
                       (answer.text.empty() ? std::string("its answer cannot be read") : answer.text));
    // What the bench has to say to the program that switched it on (its kept state set aside).
    if (const auto line = answer.text.find('\n'); line != std::string::npos)
        (void)std::fprintf(stderr, "simulated GPIB driver: the shared bench %s\n", answer.text.c_str() + line + 1);
    // Memory the server could not make, or that is not what it must be: the socket serves alone.
    if (!answer.sharedMemory || !adopted.ok())
        return std::shared_ptr<SharedMemory>();
    return std::make_shared<SharedMemory>(std::move(*adopted.value));
}

std::optional<std::string> RemoteSession::exchange(const Held &held, const std::string &request,
                                                   std::unique_lock<std::mutex> &busy)
{
    Channel channel(held.link);
    // Given up while the bench works (see forward()).
    const auto working = [&busy](auto wait) {
        if constexpr (kForks)
            busy.unlock();
        const auto waited = wait();
        if constexpr (kForks)
            busy.lock();
        return waited;
    };
    if (held.memory != nullptr && request.size() <= kSharedArea) {
        std::string reply;
        const SharedMemory::Outcome outcome = working([&] {
            return held.memory->call(
                request, reply,
                [&channel] {
                    Writer doorbell;
                    doorbell.u8(static_cast<std::uint8_t>(Request::doorbell));
                    return channel.send(doorbell.bytes());
                },
                [this] { return serverAnswers(); });
        });
        if (outcome == SharedMemory::Outcome::replied)
            return reply;
        if (outcome == SharedMemory::Outcome::lost)
            return std::nullopt;
        // A reply longer than the memory: on the socket.
    } else if (!channel.send(request)) {
        return std::nullopt;
    }
    if (!working([&] { return awaitAnswer(held.link); }))
        return std::nullopt;
    return channel.receive();
}

bool RemoteSession::serverAnswers()
{
    const Result<Link> connected = connectTo(place_);
    if (!connected.ok() || *connected.value == kNoLink)
        return false;
    const Link link = *connected.value;
    Hello inspecting;
    inspecting.purpose = Purpose::inspect;
    inspecting.pid = pid_;
    inspecting.program = programName();
    Channel channel(link);
    std::optional<std::string> reply;
    if (channel.send(writeHello(inspecting)) && channel.await(kAnswerTime) == Ready::yes)
        reply = channel.receive();
    closeLink(link);
    return reply && readAnswer(*reply).accepted;
}

bool RemoteSession::awaitAnswer(Link link)
{
    // A call may rightly wait as long as its timeout, or for ever; a server that is stopped or
    // wedged must not hold the program with it.
    for (;;) {
        switch (awaitReadable(link, kProbeAfter)) {
        case Ready::yes: return true;
        case Ready::failed: return false;
        case Ready::timedOut:
            if (!serverAnswers())
                return false;
            break;
        }
    }
}

Result<RemoteSession::Held> RemoteSession::take()
{
    Held fromParent;
    std::uint64_t token = 0;
    std::uint64_t parent = 0;
    {
        const std::lock_guard<std::mutex> guard(poolLock_);
        if (lost_)
            return failure({});  // said when it was lost
        if (token_ == 0) {
            // The first call of a forked child whose copy could not be made at the fork: a program
            // of its own, which starts as its parent is now.
            token_ = freshToken();
            pid_ = processId();
        }
        while (fromParent_.link == kNoLink && !idle_.empty()) {
            const Held idle = idle_.back();
            idle_.pop_back();
            if (!stillOurs(idle.link, idle.pin)) {
                // The program closed it (and it is left to whoever has that number now): the
                // program's descriptors went with it, as with a real driver's device file. Whether
                // or not the server has seen it close yet, the next call is a new program's, which
                // has none.
                token_ = freshToken();
                parent_ = 0;
            } else if (idle.token != token_) {
                closeLink(idle.link);  // the program the descriptors went with
            } else {
                busy_.push_back(idle);
                return idle;
            }
        }
        fromParent = fromParent_;
        fromParent_ = {};
        token = token_;
        parent = parent_;
    }
    const Result<Link> connected = connectTo(place_);
    Held held{connected.ok() ? *connected.value : kNoLink, {}, token, nullptr};
    std::string error;
    if (held.link == kNoLink) {
        error = connected.ok() ? "no server answers at " + place_.socket : connected.error;
    } else if (Result<std::shared_ptr<SharedMemory>> welcomed = hello(held.link, token, parent, pid_);
               !welcomed.ok()) {
        closeLink(held.link);
        held = {};
        error = std::move(welcomed.error);
    } else if (held.memory = std::move(*welcomed.value); !pinOf(held.link, held.pin)) {
        closeLink(held.link);
        held = {};
        error = "the connection to " + place_.socket + " cannot be told apart from a file";
    }
    // A forked child's first connection of its own says who it is; the one that held its copy of
    // the driver since the fork goes.
    if (fromParent.link != kNoLink && stillOurs(fromParent.link, fromParent.pin))
        closeLink(fromParent.link);
    if (held.link == kNoLink)
        return failure(std::move(error));
    const std::lock_guard<std::mutex> guard(poolLock_);
    busy_.push_back(held);
    return held;
}

void RemoteSession::give(const Held &held)
{
    const std::lock_guard<std::mutex> guard(poolLock_);
    busy_.erase(std::remove_if(busy_.begin(), busy_.end(), [&](const Held &b) { return b.link == held.link; }),
                busy_.end());
    idle_.push_back(held);
}

void RemoteSession::drop(const Held &held)
{
    {
        const std::lock_guard<std::mutex> guard(poolLock_);
        busy_.erase(std::remove_if(busy_.begin(), busy_.end(), [&](const Held &b) { return b.link == held.link; }),
                    busy_.end());
    }
    closeLink(held.link);
}

void RemoteSession::lose(const std::string &why)
{
    bool first = false;
    {
        const std::lock_guard<std::mutex> guard(poolLock_);
        first = !lost_;
        lost_ = true;
    }
    // Said once: a program that goes on calling learns it from every status, EDVR.
    if (first && !why.empty())
        (void)std::fprintf(stderr, "simulated GPIB driver: %s; every GPIB call now fails with EDVR\n", why.c_str());
}

void RemoteSession::publishOutcome(Op op, const Status &outcome)
{
    lastOfThisThread = {this, outcome};
    {
        const std::lock_guard<std::mutex> guard(statusLock_);
        last_ = outcome;
        if (asynchronous(op))
            async_ = outcome;
    }
    if (publish_ != nullptr)
        publish_(outcome);
}

const char *RemoteSession::keep(std::string_view text)
{
    // The texts a program is handed (ibvers, gpib_error_string) stay valid for the process's life,
    // as the real library's static texts do; there are few distinct ones.
    const std::lock_guard<std::mutex> guard(textsLock_);
    const auto kept = std::find_if(texts_.begin(), texts_.end(), [text](const auto &each) { return *each == text; });
    if (kept != texts_.end())
        return (*kept)->c_str();
    texts_.push_back(std::make_unique<std::string>(text));
    return texts_.back()->c_str();
}

void RemoteSession::perform(const Invocation &invocation) noexcept
{
    // Each operation's way to the server, by its row's place: its arguments written by their types.
    using Forward = void (RemoteSession::*)(const Invocation &) noexcept;
    static constexpr Forward kForwards[] = {
#define SIM_REMOTE_FORWARD(result, name, ...) &RemoteSession::forward<&calls::name>,
        GPIB_OPERATIONS(SIM_REMOTE_FORWARD)
#undef SIM_REMOTE_FORWARD
    };
    static_assert(std::size(kForwards) == static_cast<std::size_t>(Op::count));
    (this->*kForwards[static_cast<std::size_t>(invocation.op)])(invocation);
}

template <auto operation>
void RemoteSession::forward(const Invocation &invocation) noexcept
{
    using Returned = ResultOf<operation>;
    using Arguments = ArgumentsOf<operation>;
    const Op op = invocation.op;
    const Arguments &arguments = invocation.argumentsAs<Arguments>();
    const auto failed = [this, op, &invocation](const Status &outcome) {
        try {
            publishOutcome(op, outcome);
        } catch (...) {
        }
        if constexpr (!std::is_void_v<Returned>)
            invocation.give<Returned>(failedResult<Returned>(op, outcome));
        else
            (void)invocation;
    };
    try {
        // Held while the call is made ready and its answer taken in (memory is allocated then), and
        // given up while the bench works: a fork meanwhile finds no call of this process half done.
        // Where there is no fork there is nothing to hold, and a read of the answer there waits by
        // itself.
        std::unique_lock<std::mutex> busy(forkLock_, std::defer_lock);
        if constexpr (kForks)
            busy.lock();
        const Result<Held> taken = take();
        if (!taken.ok()) {
            lose(taken.error);
            return failed(kLost);
        }
        const Held held = *taken.value;
        Writer request;
        request.u8(static_cast<std::uint8_t>(Request::call));
        request.u32(static_cast<std::uint32_t>(op));
        request.status(threadStatus());
        if (namesFile(op))
            request.u32(fileCreationMask().value_or(kNoMask));
        writeArguments(request, op, arguments, std::make_index_sequence<std::tuple_size_v<Arguments>>{});
        const std::optional<std::string> reply = exchange(held, request.bytes(), busy);
        if (!reply) {
            drop(held);
            lose("the shared bench at " + place_.socket + " stopped answering (stopped, or its server ended)");
            return failed(kLost);
        }
        Reader r(*reply);
        if (r.u8() != 1) {
            drop(held);
            lose("the shared bench at " + place_.socket + " could not read a call");
            return failed(kLost);
        }
        const Status outcome = r.status();
        const bool published = r.u8() != 0;
        std::conditional_t<std::is_void_v<Returned>, int, Returned> result{};
        if constexpr (std::is_same_v<Returned, int>) {
            result = static_cast<int>(r.i64());
        } else if constexpr (std::is_same_v<Returned, const char *>) {
            const bool present = r.u8() != 0;
            const std::string_view text = r.text();
            result = present ? keep(text) : nullptr;
        }
        readPlaces(
            r, arguments, [this](std::string_view text) { return keep(text); },
            std::make_index_sequence<std::tuple_size_v<Arguments>>{});
        const std::string_view line = r.text();
        if (!r.ok() || !r.atEnd()) {
            drop(held);
            lose("the shared bench at " + place_.socket + " answered what cannot be read");
            return failed(kLost);
        }
        give(held);
        if (published)
            publishOutcome(op, outcome);
        if (transcript_ != nullptr && !line.empty()) {
            // Each line says whose call it was: programs sharing the bench may share the file.
            const std::string mark = "[" + std::to_string(pid_) + "] ";
            std::string marked;
            for (std::size_t at = 0; at < line.size();) {
                const std::size_t end = std::min(line.find('\n', at), line.size() - 1);
                marked += mark;
                marked.append(line.substr(at, end + 1 - at));
                at = end + 1;
            }
            transcript_->write(marked);
        }
        invocation.give<Returned>(result);
    } catch (...) {
        failed(Status{ERR, EDVR, ENOMEM});
    }
}

Status RemoteSession::status(Whose whose) const noexcept
{
    if (whose == Whose::thread) {
        const ThreadLast &last = lastOfThisThread;
        return last.owner == this ? last.status : Status{};
    }
    const std::lock_guard<std::mutex> guard(statusLock_);
    return whose == Whose::last ? last_ : async_;
}

void RemoteSession::beforeFork() noexcept
{
    forkLock_.lock();
    // The child's driver is copied from this program's now, before the fork: whatever the parent
    // does next (takes a descriptor offline, ends), the child starts with the descriptors and
    // status it had here. The connection that holds the copy goes to the child; without one (no
    // bench), the child's first call asks for a copy of its parent as it is then.
    forChild_ = {};
    childToken_ = 0;
    try {
        bool lost = false;
        {
            const std::lock_guard<std::mutex> guard(poolLock_);
            lost = lost_;
        }
        if (!lost && token_ != 0) {
            const std::uint64_t child = freshToken();
            const Result<Link> connected = connectTo(place_);
            Held held{connected.ok() ? *connected.value : kNoLink, {}, child, nullptr};
            if (held.link != kNoLink && hello(held.link, child, token_, 0).ok() && pinOf(held.link, held.pin)) {
                forChild_ = held;
                childToken_ = child;
            } else if (held.link != kNoLink) {
                closeLink(held.link);
            }
        }
    } catch (...) {
    }
    poolLock_.lock();
    statusLock_.lock();
}

void RemoteSession::afterForkInParent() noexcept
{
    if (forChild_.link != kNoLink)
        closeLink(forChild_.link);
    forChild_ = {};
    statusLock_.unlock();
    poolLock_.unlock();
    forkLock_.unlock();
}

void RemoteSession::afterForkInChild() noexcept
{
    // The parent's connections are the parent's, the idle ones and those its other threads are in
    // a call on: a child that kept one would keep the parent "attached" after the parent ended.
    for (const std::vector<Held> *held : {&idle_, &busy_})
        for (const Held &each : *held)
            if (stillOurs(each.link, each.pin))
                closeLink(each.link);
    idle_.clear();
    busy_.clear();
    pid_ = processId();
    if (forChild_.link != kNoLink) {
        token_ = childToken_;
        parent_ = 0;
        fromParent_ = forChild_;
    } else {
        parent_ = token_;
        token_ = 0;
    }
    forChild_ = {};
    statusLock_.unlock();
    poolLock_.unlock();
    forkLock_.unlock();
}

}  // namespace sim::sharing
