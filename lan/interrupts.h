// SPDX-License-Identifier: MIT
#pragma once
// The interrupt channel this process serves for one gateway: the gateway connects to it and calls
// device_intr_srq (one way: nothing is answered) with the handle of each link whose service
// requests it was asked to tell, each time the bus's SRQ line rises. A waiting ibwait is woken by
// it instead of polling the device fifty times a second.
//
// What comes in is the network's: only the gateway's address is served, a record longer than a
// call of this channel's ends its connection, at most a few connections are kept, and a handle
// this process never gave is counted nowhere.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/record.h"
#include "rpc/socket.h"

namespace lan {

class Interrupts {
public:
    using Clock = std::chrono::steady_clock;

    // Listening at address (the one this process's core connection comes from: a gateway calls back
    // only the client's own address), for calls from gateway alone.
    static sim::Result<std::shared_ptr<Interrupts>> open(std::uint32_t address, std::uint32_t gateway);
    ~Interrupts();
    Interrupts(const Interrupts &) = delete;
    Interrupts &operator=(const Interrupts &) = delete;

    std::uint32_t address() const { return address_; }
    std::uint16_t port() const { return port_; }

    // A handle the driver gives a link: its calls are counted from now on.
    void expect(const std::string &handle);
    // How many calls came for handle so far.
    std::uint64_t told(const std::string &handle) const;
    // Waits until a call for handle past the seen-th has come, or until: whether one has.
    bool waitPast(const std::string &handle, std::uint64_t seen, Clock::time_point until) const;

    // In the child after fork: the thread is the parent's alone. The child's copies of the sockets
    // are closed (the parent's stay open), and nothing here is used again.
    void abandon() noexcept;

private:
    Interrupts(rpc::Socket listener, std::uint32_t address, std::uint32_t gateway);
    // The owners' deleter: destroys it unless it was abandoned.
    static void let(Interrupts *channel) noexcept;
    void serve();
    void serveConnections();
    void take(const std::string &record, const rpc::Socket &from);

    struct Connection {
        rpc::Socket socket;
        rpc::RecordReader reader;
    };
    // A device_intr_srq is its header and a handle of at most 40 bytes: far below this.
    static constexpr std::size_t kLongestRecord = 4096;

    rpc::Socket listener_;
    std::vector<Connection> connections_;  // the thread's (and, in a child, abandon's)
    std::uint32_t address_;
    std::uint16_t port_;
    std::uint32_t gateway_;
    mutable std::mutex lock_;
    mutable std::condition_variable came_;
    std::map<std::string, std::uint64_t> told_;  // under lock_
    std::atomic<bool> stopping_{false};
    bool abandoned_ = false;
    std::thread thread_;
};

}  // namespace lan
