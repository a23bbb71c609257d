// SPDX-License-Identifier: MIT
#include "sim/calls/call.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace sim {

// Builds one call's outcome and does its waiting. succeed, fail and script each replace the whole
// status, so the last of them to run decides what the program sees, while note only gathers
// transcript text. device and board refine any; when one of them returns null, the failure is
// already recorded and the caller must not overwrite it. wait gives up the bench's lock while it
// sleeps, so anything a caller read from the bus or driver before it may have changed afterwards.
std::string hex(long value)
{
    // Enough for "0x", the 16 digits of a 64-bit value and the terminator; a negative value prints
    // as its unsigned bit pattern.
    char text[24];
    (void)std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
    return text;
}

Call::Call(DriverState &driver, std::unique_lock<std::mutex> &lock, std::condition_variable &changed, Op op,
           Status previous, bool noting)
    : driver_(driver),
      lock_(lock),
      changed_(changed),
      op_(op),
      previous_(previous),
      noting_(noting)
{}

// err does not set ERR: it carries a setting's previous value to iberr on a call that succeeded.
int Call::succeed(int bits, long cnt, int err)
{
    if (openDriver() && driver_.stickyEnd)
        bits |= END;
    status_ = {bits, err, cnt};
    return status_.sta;
}

int Call::fail(int err, int bits, long cnt)
{
    bits |= ERR;
    // The open driver's library fails with CMPL, except where the system failed it (EDVR).
    if (openDriver() && err != EDVR) {
        // With stickyEnd set, EARG gives ERR, CMPL and END, while EDVR gives ERR alone.
        bits |= CMPL;
        if (driver_.stickyEnd)
            bits |= END;
    }
    status_ = {bits, err, cnt};
    return status_.sta;
}

void Call::script(int err, int bits)
{
    // Set directly and not through fail, which would add the dialect's CMPL and END to the
    // scripted bits.
    status_ = {ERR | bits, err, 0};
    note("scripted fault");
}

void Call::note(std::string_view text)
{
    // A call that goes on and on (a file written without end) says what happened once it has said
    // this much, not for ever: its line ends with "...".
    constexpr std::size_t kMostNoted = std::size_t{16} * 1024;
    if (!noting_ || text.empty() || notesFull_)
        return;
    if (!notes_.empty())
        notes_ += "; ";
    notesFull_ = notes_.size() + text.size() > kMostNoted;
    notes_ += notesFull_ ? std::string_view("...") : text;
}

std::shared_ptr<Descriptor> Call::any(int ud)
{
    // Sharing ownership keeps the descriptor alive if another thread closes it while this call
    // waits. When nothing is found, 3 gives EDVR with ibcnt 2 or ENEB, and 20 gives EARG or EDVR,
    // for the open driver and the vendor's respectively.
    std::shared_ptr<Descriptor> d = driver_.find(ud);
    if (d != nullptr)
        return d;
    if (ud >= 0 && ud < 16 && openDriver()) {
        // The open driver cannot open a board it has no configuration for.
        fail(EDVR, 0, 2 /* ENOENT */);
        note("no such board");
    } else if (ud >= 0 && ud < 16) {
        fail(ENEB);
        note("no such board");
    } else {
        // Never opened, or already taken offline.
        fail(openDriver() ? EARG : EDVR);
        note("invalid descriptor");
    }
    return nullptr;
}

std::shared_ptr<Descriptor> Call::device(int ud)
{
    std::shared_ptr<Descriptor> d = any(ud);
    if (d != nullptr && d->isBoard) {
        fail(EARG);
        note("a device descriptor is needed");
        return nullptr;
    }
    return d;
}

std::shared_ptr<Descriptor> Call::board(int ud)
{
    std::shared_ptr<Descriptor> d = any(ud);
    if (d != nullptr && !d->isBoard) {
        fail(EARG);
        note("a board descriptor is needed");
        return nullptr;
    }
    return d;
}

bool Call::validBuffer(const void *buf, long count)
{
    // A null buffer passes only with a count of 0; a negative count fails whatever the buffer.
    if (count >= 0 && (buf != nullptr || count == 0))
        return true;
    fail(EARG);
    note(count < 0 ? "negative count" : "no buffer");
    return false;
}

Call::Waited Call::wait(const Descriptor &d, bool forever, const std::function<bool()> &done,
                        std::optional<Time> readyAt)
{
    using Steady = std::chrono::steady_clock;
    // Remembered at the start, so only a stop that arrives during this wait aborts it, not an
    // earlier one.
    const unsigned stops = d.stops;
    // A program gone from the shared bench ends its waits, as a killed process's I/O ends.
    const auto aborted = [&] {
        return !d.online || d.stops != stops || (driver_.departed != nullptr && driver_.departed());
    };
    const double period = timeoutSeconds(d.tmo);
    forever = forever || period <= 0;
    const bool realTime = driver_.realTime();
    const Steady::time_point deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                                            std::chrono::duration<double>(forever ? 0 : period));
    for (;;) {
        // Asked before the abort and timeout tests, so a condition that already holds wins even
        // when the timeout is over or no time passes. done runs with the lock held.
        if (done())
            return Waited::done;
        if (aborted())
            return Waited::aborted;
        // Without real time no time passes: a timeout has ended the moment the wait begins.
        if (!forever && (!realTime || Steady::now() >= deadline))
            return Waited::timedOut;
        // The earliest moment anything could change: with readyAt in 50 ms, a device event in 20
        // ms and a timeout in 3 s, the thread wakes after 20 ms. With no such moment it sleeps
        // until notified.
        std::optional<Time> wake;
        if (realTime) {
            wake = readyAt;
            for (Station &s : bus().stations())
                if (const auto next = s.device->nextEvent(); next && (!wake || *next < *wake))
                    wake = next;
            if (!forever)
                wake = wake ? std::min(*wake, deadline) : deadline;
        }
        // Departure is found by asking, so the sleep is cut to 100 ms at most.
        if (driver_.departed != nullptr) {
            const Steady::time_point look = Steady::now() + std::chrono::milliseconds(100);
            wake = wake ? std::min(*wake, look) : look;
        }
        if (wake)
            changed_.wait_until(lock_, *wake);
        else
            changed_.wait(lock_);
        driver_.autopoll();
        // A moment already past would make wait_until return at once on every round and keep the
        // loop spinning.
        if (readyAt && Steady::now() >= *readyAt)
            readyAt.reset();
    }
}

Call::Waited Call::waitOutTimeout(const Descriptor &d)
{
    // With a timeout of TNONE only an abort ends this.
    return wait(d, false, [] { return false; });
}

}  // namespace sim
