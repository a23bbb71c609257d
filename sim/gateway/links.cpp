// SPDX-License-Identifier: MIT
#include "sim/gateway/links.h"

#include <algorithm>

namespace sim::gateway {
namespace {

namespace vxi11 = rpc::vxi11;

// A lock is waited for no longer than the longest GPIB timeout: a client's lock_timeout of weeks
// would hold a thread of the bench's for as long.
constexpr std::uint32_t kLongestLockWait = 1000 * 1000;

// Devices compare as whole numbers, pad with sad << 8: 22 alone is 0x16 and 22 with secondary 0x65
// is 0x6516, so a lock on one leaves the other free. The interface overlaps both.
bool overlap(int a, int b) { return a == b || a == Links::kInterface || b == Links::kInterface; }

}  // namespace

std::int32_t Links::open(const Opened &opened)
{
    const std::lock_guard<std::mutex> guard(lock_);
    // Ids start at 1, so 0 can stand for a full gateway without being mistaken for a link.
    if (links_.size() >= kMostLinks)
        return 0;
    // Ids are never given twice in a run, so a stale id never reaches another client's link.
    const std::int32_t lid = nextLid_++;
    links_[lid].opened = opened;
    return lid;
}

void Links::close(std::int32_t lid)
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        links_.erase(lid);
    }
    changed_.notify_all();
}

// A link's own lock is skipped, so the holder's calls go through. The id must be in the map, as at
// throws for one that is not.
bool Links::lockedOut(std::int32_t lid) const
{
    const int device = links_.at(lid).opened.device;
    return std::any_of(links_.begin(), links_.end(), [lid, device](const auto &other) {
        return other.first != lid && other.second.locked && overlap(other.second.opened.device, device);
    });
}

vxi11::Error Links::waitUntilFree(std::unique_lock<std::mutex> &held, std::int32_t lid, bool waitLock,
                                  std::uint32_t lockTimeout)
{
    // The deadline is fixed once, so being woken for some other device's change does not lengthen
    // the wait. A lockTimeout of 5000000 ms is cut to 1000000; without waitLock the deadline is
    // now.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(waitLock ? std::min(lockTimeout, kLongestLockWait) : 0);
    for (;;) {
        // Looked up afresh on each round, since waiting lets go of the mutex and close may have
        // erased the link.
        const auto found = links_.find(lid);
        if (found == links_.end())
            return vxi11::invalidLinkIdentifier;
        // Tested ahead of the lock, so a call both aborted and freed ends as aborted.
        if (found->second.aborted)
            return vxi11::abort;
        if (!lockedOut(lid))
            return vxi11::noError;
        if (changed_.wait_until(held, until) == std::cv_status::timeout && lockedOut(lid))
            return vxi11::deviceLockedByAnotherLink;
    }
}

vxi11::Error Links::begin(std::int32_t lid, bool waitLock, std::uint32_t lockTimeout)
{
    std::unique_lock<std::mutex> held(lock_);
    const auto found = links_.find(lid);
    if (found == links_.end())
        return vxi11::invalidLinkIdentifier;
    // An abort before the call began was for an earlier one.
    found->second.aborted = false;
    // Set before the wait, so that an abort also reaches a call still waiting for a lock. On
    // success it stays set until finished.
    found->second.calling = true;
    const vxi11::Error free = waitUntilFree(held, lid, waitLock, lockTimeout);
    if (free != vxi11::noError)
        if (const auto still = links_.find(lid); still != links_.end())
            still->second.calling = false;
    return free;
}

void Links::finished(std::int32_t lid)
{
    const std::lock_guard<std::mutex> guard(lock_);
    if (const auto found = links_.find(lid); found != links_.end())
        found->second.calling = false;
}

vxi11::Error Links::lock(std::int32_t lid, bool waitLock, std::uint32_t lockTimeout)
{
    std::unique_lock<std::mutex> held(lock_);
    const auto found = links_.find(lid);
    if (found == links_.end())
        return vxi11::invalidLinkIdentifier;
    // lockedOut passes over the link's own lock, so without this test a second lock would succeed.
    // It is refused at once, even with waitLock.
    if (found->second.locked)
        return vxi11::deviceLockedByAnotherLink;
    found->second.aborted = false;
    found->second.calling = true;
    const vxi11::Error free = waitUntilFree(held, lid, waitLock, lockTimeout);
    if (const auto still = links_.find(lid); still != links_.end()) {
        still->second.calling = false;
        // Taken under the same hold of the mutex that found the device free, so of several waiters
        // woken together one wins and the others see its lock.
        still->second.locked = free == vxi11::noError;
    }
    return free;
}

vxi11::Error Links::unlock(std::int32_t lid)
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        const auto found = links_.find(lid);
        if (found == links_.end())
            return vxi11::invalidLinkIdentifier;
        if (!found->second.locked)
            return vxi11::noLockHeldByThisLink;
        found->second.locked = false;
    }
    // All are woken, since waiters may want different devices and a single wake could go to one
    // still locked out.
    changed_.notify_all();
    return vxi11::noError;
}

vxi11::Error Links::abort(std::int32_t lid)
{
    // A copy, whose shared_ptr keeps the driver alive for ibstop even if the link is closed
    // meanwhile.
    Opened stopping;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        const auto found = links_.find(lid);
        if (found == links_.end())
            return vxi11::invalidLinkIdentifier;
        if (!found->second.calling)
            return vxi11::noError;
        found->second.aborted = true;
        stopping = found->second.opened;
    }
    changed_.notify_all();
    // Outside the lock: the call being stopped finishes under it. A driver takes ibstop from
    // another thread, as a C program's second thread calls it.
    stopping.driver->ibstop(stopping.ud);
    return vxi11::noError;
}

bool Links::anyFrom(std::uint32_t address) const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return std::any_of(links_.begin(), links_.end(),
                       [address](const auto &link) { return link.second.opened.address == address; });
}

void Links::abortAll()
{
    // Ids are gathered first because abort takes the same mutex, which is not recursive. One
    // closed in between merely gets an error, which is dropped.
    std::vector<std::int32_t> calling;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        for (const auto &[lid, link] : links_)
            if (link.calling)
                calling.push_back(lid);
    }
    for (const std::int32_t lid : calling)
        (void)abort(lid);
}

std::vector<std::string> Links::describe() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> lines;
    // The map gives the links in id order, oldest first, with lines such as "link 3 from bench:
    // gpib0,22, locked".
    for (const auto &[lid, link] : links_)
        lines.push_back("link " + std::to_string(lid) + " from " + link.opened.client + ": " + link.opened.name +
                        (link.locked ? ", locked" : ""));
    return lines;
}

}  // namespace sim::gateway
