// SPDX-License-Identifier: MIT
#pragma once
// What every connection of one gateway shares: the links' ids, unique among them all (the abort
// channel, a connection of its own, names a link by its id alone), the most links served, the
// locks, and each link's call in progress, which an abort ends.
//
// A lock is a link's and holds its device: another link's I/O on that device waits for it (with
// waitlock, up to its lock_timeout) or is refused with error 11. A lock of the interface link
// (gpib0) holds the whole bus, as a controller sending commands under ATN needs it; a device's lock
// holds the interface link's I/O too.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rpc/vxi11.h"
#include "sim/session/driver.h"

namespace sim::gateway {

class Links {
public:
    // The most links the gateway holds at once, over every connection; one more is error 9.
    static constexpr std::size_t kMostLinks = 256;
    // A device: the interface itself, or a primary address with its secondary (pad | sad << 8).
    static constexpr int kInterface = -1;

    // Where a link's calls go: abort stops a call on ud of driver.
    struct Opened {
        std::shared_ptr<Driver> driver;
        int ud = -1;
        int device = kInterface;
        std::string client;  // who opened it, for the status
        std::uint32_t address = 0;  // and from where
        std::string name;    // what it was opened as
    };

    // A new link's id, or 0 when the gateway holds its most.
    std::int32_t open(const Opened &opened);
    // The link is gone: its lock released, a call of it waiting for a lock ended.
    void close(std::int32_t lid);

    // Whether lid may make an I/O call now: no error once no other link holds a lock over its
    // device (with waitLock, waiting up to lockTimeout for it), 11 while one does, 23 when an abort
    // ended the wait. From then until finished(lid) an abort stops the call.
    rpc::vxi11::Error begin(std::int32_t lid, bool waitLock, std::uint32_t lockTimeout);
    void finished(std::int32_t lid);

    // device_lock and device_unlock: 11 when another link's lock is in the way (after waiting up
    // to lockTimeout with waitLock), or when lid holds the lock already (locks do not nest); 12 to
    // unlock what lid does not hold.
    rpc::vxi11::Error lock(std::int32_t lid, bool waitLock, std::uint32_t lockTimeout);
    rpc::vxi11::Error unlock(std::int32_t lid);

    // The abort channel's device_abort: 4 for no such link; else the link's call in progress, if
    // any, ends with error 23 (its wait for a lock at once, its GPIB call by ibstop).
    rpc::vxi11::Error abort(std::int32_t lid);

    // Whether a client at address holds a link: its abort channel may wait as long as its links do.
    bool anyFrom(std::uint32_t address) const;

    // Every call in progress ended so, as the gateway closes.
    void abortAll();

    // For the status: each link, who opened it as what, and whether it holds a lock.
    std::vector<std::string> describe() const;

private:
    struct Link {
        Opened opened;
        bool locked = false;
        bool calling = false;
        bool aborted = false;
    };
    // Whether another link's lock holds the device of lid (under lock_).
    bool lockedOut(std::int32_t lid) const;
    // Waits until lockedOut is false, up to lockTimeout with waitLock (under held).
    rpc::vxi11::Error waitUntilFree(std::unique_lock<std::mutex> &held, std::int32_t lid, bool waitLock,
                                    std::uint32_t lockTimeout);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::int32_t, Link> links_;
    std::int32_t nextLid_ = 1;
};

}  // namespace sim::gateway
