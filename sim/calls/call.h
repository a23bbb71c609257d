// SPDX-License-Identifier: MIT
#pragma once
// One exported call as the operations see it: the driver's state under the bench's lock, the
// outcome the call is building, its lines for the transcript, the descriptor checks every
// operation makes, and waiting with the lock given up so that other threads' calls go on.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "gpib/api/codes.h"
#include "sim/calls/driver_state.h"

namespace sim {

class Call {
public:
    Call(DriverState &driver, std::unique_lock<std::mutex> &lock, std::condition_variable &changed, Op op,
         Status previous, bool noting);
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    DriverState &driver() { return driver_; }
    Bus &bus() { return driver_.bus(); }
    Op op() const { return op_; }
    bool openDriver() const { return driver_.dialect() == Dialect::openDriver; }

    // The outcome. succeed and fail return the status word. The open driver adds CMPL to every
    // failure, and keeps END in every status until the next data transfer.
    int succeed(int bits, long cnt = 0, int err = 0);
    int fail(int err, int bits = 0, long cnt = 0);
    // What the script says, exactly as written there.
    void script(int err, int bits);
    // ibcnt as the calling thread's last call left it.
    void keepCount() { status_.cnt = previous_.cnt; }
    bool failed() const { return (status_.sta & ERR) != 0; }
    int sta() const { return status_.sta; }
    const Status &status() const { return status_; }
    Status &outcome() { return status_; }

    // The transcript: what came back, and what happened on the bus. Both are skipped when nobody
    // reads them, so say only cheap things unless noting().
    bool noting() const { return noting_; }
    void note(std::string_view text);
    void result(std::string text)
    {
        if (noting_)
            result_ = std::move(text);
    }
    const std::string &notes() const { return notes_; }
    const std::string &resultText() const { return result_; }

    // The descriptor at ud when it is one of the kind the operation takes; otherwise null, and the
    // call has failed as the driver fails it.
    std::shared_ptr<Descriptor> any(int ud);
    std::shared_ptr<Descriptor> device(int ud);
    std::shared_ptr<Descriptor> board(int ud);
    // A buffer of count bytes (null only with no bytes). EARG otherwise.
    bool validBuffer(const void *buf, long count);

    // Waits, with the bench free for other threads, until done says so, or the descriptor's
    // timeout ends (unless forever, or the timeout is TNONE), or the descriptor is taken offline or
    // stopped. Without real time a timeout ends at once, and only a wait for ever waits (for other
    // threads). readyAt: a moment at which done should be asked again.
    enum class Waited { done, timedOut, aborted };
    Waited wait(const Descriptor &d, bool forever, const std::function<bool()> &done,
                std::optional<Time> readyAt = std::nullopt);
    // A wait that only the timeout ends.
    Waited waitOutTimeout(const Descriptor &d);

    // Runs work with the bench free for other threads' calls (work that may wait on the system,
    // never on the bench), then takes it back.
    template <typename Work>
    void withBenchFree(Work &&work)
    {
        lock_.unlock();
        try {
            work();
        } catch (...) {
            lock_.lock();
            throw;
        }
        lock_.lock();
    }

private:
    DriverState &driver_;
    std::unique_lock<std::mutex> &lock_;
    std::condition_variable &changed_;
    Op op_;
    Status previous_;
    bool noting_;
    Status status_{CMPL, 0, 0};
    std::string result_;
    std::string notes_;
    bool notesFull_ = false;
};

// Text for the transcript: a whole number, in hex.
std::string hex(long value);

}  // namespace sim
