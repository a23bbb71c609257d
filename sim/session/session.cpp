// SPDX-License-Identifier: MIT
#include "sim/session/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <tuple>
#include <type_traits>

#include "sim/bus/call_text.h"
#include "sim/calls/calls.h"

namespace sim {
namespace {

// The calling thread's last call, for the bench it was made on. One variable, so that a call finds
// the thread's storage once.
struct ThreadLast {
    const Session *owner = nullptr;
    Status status;
    long transferred = 0;  // the count before a scripted lie
};
thread_local ThreadLast lastOfThisThread;

}  // namespace

Session::Session(const Settings &settings, std::vector<Station> stations, std::shared_ptr<Transcript> transcript,
                 bool board, Publisher publish)
    : board_(std::make_shared<Board>(Bus(std::move(stations), settings.power))),
      driver_(settings, board_->bus, board),
      transcript_(std::move(transcript)),
      publish_(publish)
{
    for (Station &s : driver_.bus().stations())
        s.device->noting(transcript_ != nullptr);
}

Session::Session(const Settings &settings, std::shared_ptr<Board> shared, std::shared_ptr<Transcript> transcript,
                 Publisher publish)
    : board_(std::move(shared)),
      driver_(settings, board_->bus, true),
      transcript_(std::move(transcript)),
      publish_(publish)
{}

void Session::perform(const Invocation &invocation) noexcept
{
    // Each operation's entry, by its row's place: the same enter around what it does (sim/calls).
    static constexpr Entry kEntries[] = {
#define SIM_SESSION_ENTRY(result, name, ...) entryOf<&calls::name>(),
        GPIB_OPERATIONS(SIM_SESSION_ENTRY)
#undef SIM_SESSION_ENTRY
    };
    static_assert(std::size(kEntries) == static_cast<std::size_t>(Op::count));
    (this->*kEntries[static_cast<std::size_t>(invocation.op)])(invocation);
}

template <auto operation, std::size_t... I>
void Session::enter(const Invocation &invocation) noexcept
{
    using Returned = ResultOf<operation>;
    using Arguments = ArgumentsOf<operation>;
    const Op op = invocation.op;
    const Arguments &arguments = invocation.argumentsAs<Arguments>();
    try {
        std::unique_lock<std::mutex> lock(board_->lock);
        const ThreadLast &last = lastOfThisThread;
        const Status previous = last.owner == this ? last.status : Status{};
        Call call(driver_, lock, board_->changed, op, previous, transcript_ != nullptr);
        if (!setsStatus(op))
            call.outcome() = previous;
        const long nth = ++driver_.calls[static_cast<std::size_t>(op)];
        // The script's last line for this call holds.
        const std::vector<Fault> &faults = driver_.settings().faults;
        const auto scripted = std::find_if(faults.rbegin(), faults.rend(),
                                           [&](const Fault &f) { return f.op == nameOf(op) && f.nth == nth; });
        const Fault *fault = scripted != faults.rend() ? &*scripted : nullptr;
        // What an operation without a result keeps in its place.
        std::conditional_t<std::is_void_v<Returned>, int, Returned> result{};
        if (fault != nullptr) {
            call.script(fault->err, fault->bits);
            const bool transfers = gpib::has(op, gpib::transfers);
            if (transfers)
                driver_.stickyEnd = false;
            if constexpr (!std::is_same_v<Arguments, std::tuple<>>) {
                if constexpr (std::is_same_v<std::tuple_element_t<0, Arguments>, int>) {
                    // A descriptor or a board; ibdev's first is the board it opens a device on.
                    const auto d = !gpib::has(op, gpib::descriptor) ? driver_.find(std::get<0>(arguments)) : nullptr;
                    // A failed transfer did not end with END; a scripted timeout takes the time a
                    // real one would.
                    if (d != nullptr && transfers)
                        d->lastEnd = false;
                    if (d != nullptr && (fault->bits & TIMO) != 0)
                        (void)call.waitOutTimeout(*d);
                }
            }
            if constexpr (!std::is_void_v<Returned>)
                result = failedResult<Returned>(op, call.status());
            if (gpib::has(op, gpib::descriptor))
                call.result("-1");
        } else {
            driver_.autopoll();
            try {
                if constexpr (std::is_void_v<Returned>)
                    operation(call, std::get<I>(arguments)...);
                else
                    result = operation(call, std::get<I>(arguments)...);
            } catch (const std::bad_alloc &) {
                call.fail(EDVR, 0, ENOMEM);
                call.note("out of memory");
                if constexpr (!std::is_void_v<Returned>)
                    result = failedResult<Returned>(op, call.status());
            } catch (...) {
                call.fail(EDVR, 0, EIO);
                call.note("internal error");
                if constexpr (!std::is_void_v<Returned>)
                    result = failedResult<Returned>(op, call.status());
            }
        }
        std::string text;
        if (transcript_ != nullptr) {
            text = std::string(nameOf(op)) + "(";
            callText::describe(text, std::get<I>(arguments)...);
            text += ")";
        }
        finish(call, op, nth, text);
        invocation.give<Returned>(result);
    } catch (...) {
        // Not even the lock or the transcript's memory: the call leaves the status as it was.
        if constexpr (!std::is_void_v<Returned>)
            invocation.give<Returned>(failedResult<Returned>(op, Status{ERR, EDVR, ENOMEM}));
    }
}

void Session::finish(Call &call, Op op, long nth, const std::string &text) noexcept
{
    const long transferred = call.status().cnt;
    if (!call.failed()) {
        for (const Miscount &miscount : driver_.settings().miscounts) {
            if (miscount.op == nameOf(op) && miscount.nth == nth) {
                call.note("scripted count, " + std::to_string(call.status().cnt) + " bytes transferred");
                call.outcome().cnt = miscount.count;
            }
        }
    }
    const Status &outcome = call.status();
    if (setsStatus(op) || (outcome.sta & ERR) != 0) {
        lastOfThisThread = {this, outcome, transferred};
        driver_.last = outcome;
        if (asynchronous(op))
            driver_.async = outcome;
        if (publish_ != nullptr)
            publish_(outcome);
    }
    if (transcript_ != nullptr) {
        char numbers[96];
        (void)std::snprintf(numbers, sizeof numbers, " | ibsta 0x%x iberr %d ibcnt %ld\n",
                            static_cast<unsigned>(outcome.sta), outcome.err, outcome.cnt);
        std::string line = text;
        if (!call.resultText().empty())
            line += " -> " + call.resultText();
        line += numbers;
        if (!call.notes().empty())
            line += "    " + call.notes() + "\n";
        transcript_->write(line);
    }
    board_->changed.notify_all();
}

Status Session::status(Whose whose) const noexcept
{
    if (whose == Whose::thread) {
        const ThreadLast &last = lastOfThisThread;
        return last.owner == this ? last.status : Status{};
    }
    const std::lock_guard<std::mutex> guard(board_->lock);
    return whose == Whose::last ? driver_.last : driver_.async;
}

void Session::adoptThreadStatus(const Status &programs) noexcept { lastOfThisThread = {this, programs, 0}; }

long Session::transferredByThisThread() noexcept { return lastOfThisThread.transferred; }

void Session::inherit(const Session &parent) noexcept
{
    try {
        const std::lock_guard<std::mutex> guard(board_->lock);
        driver_.inherit(parent.driver_);
    } catch (...) {
        // Out of memory: the child starts with a driver of its own, as a program that never forked.
    }
}

void Session::createFilesWith(std::optional<unsigned> mask) noexcept
{
    try {
        const std::lock_guard<std::mutex> guard(board_->lock);
        driver_.fileMask = mask;
    } catch (...) {
        // No lock to be had: the files keep the server's rules, as before.
    }
}

void Session::beforeFork() noexcept { board_->lock.lock(); }

void Session::afterForkInParent() noexcept { board_->lock.unlock(); }

void Session::afterForkInChild() noexcept
{
    // The threads that waited on the condition are not in the child: it starts with none.
    new (&board_->changed) std::condition_variable();
    board_->lock.unlock();
}

}  // namespace sim
