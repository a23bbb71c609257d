// SPDX-License-Identifier: MIT
#pragma once
// The bench as a LAN/GPIB gateway on the network: the VXI-11 core channel, the abort channel and
// the portmapper served to clients, each connection by a thread of its own with its own driver on
// the bench; service requests told to the clients' interrupt channels.
//
// Nothing a client sends holds the bench or another client: a record longer than the most is
// refused before it is kept, a record begun must come whole within kRecordTime, a connection's
// first record within kRecordTime too (an abort channel's while its client holds no link), a
// connection idle for kIdleTime is dropped, a reply the
// client does not take within kRecordTime ends its connection, and at most kMostConnections are
// served at once (one more is closed at once).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/gateway/core.h"
#include "sim/gateway/links.h"
#include "sim/gateway/portmapper.h"
#include "rpc/socket.h"

namespace sim::gateway {

// A network that may reach the gateway: ADDRESS/BITS.
struct Network {
    std::uint32_t address = 0;
    int bits = 32;
    bool holds(std::uint32_t peer) const;
};
Result<Network> readNetwork(std::string_view text);

class Service {
public:
    static constexpr int kMostConnections = 64;
    static constexpr std::chrono::seconds kRecordTime{5};
    static constexpr std::chrono::minutes kIdleTime{30};
    // The longest record taken: the most a write carries, and room for its call's header.
    static constexpr std::size_t kLongestRecord = Core::kMaxRecvSize + 4096;

    struct Options {
        Endpoint listen{kLoopback, 0};  // port 0: any free port
        std::vector<Network> allow;     // who beyond loopback is served
        int instrumentAddress = 22;
        // The devices on the bus, for the resource names: primary address | secondary << 8.
        std::vector<int> devices;
        // Whether clients find the core channel through port 111 (off: a test's own port only).
        bool portmapper = true;
    };

    // What the bench gives its gateway.
    struct Bench {
        // A driver of its own on the bench for one connection: departed says whether the client
        // calling on this thread has gone, so that a wait for it ends.
        std::function<std::shared_ptr<Driver>(bool (*departed)())> driver;
        // The transcript's lines of one client's call, taken on the thread that made it.
        std::function<void(const std::string &client, const std::string &lines)> called;
        std::function<void(const std::string &line)> log;
        // Whether a device drives SRQ now.
        std::function<bool()> srq;
        // The transcript's lines of calls made on this thread since last asked.
        std::function<std::string()> takeLines;
    };

    // Listening, or why not.
    static Result<std::unique_ptr<Service>> start(Options options, Bench bench);
    // Every connection ended, its calls stopped, and the portmapper's entry taken back.
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // The portmapper's entry taken back now (the process ends without destructors).
    void end() noexcept;

    const Endpoint &core() const { return core_; }
    const Endpoint &abort() const { return abort_; }
    // The VISA resource names of the bench's devices, one a line.
    std::vector<std::string> resources() const;
    // For the status: where it listens, how clients find it, its links.
    std::string state() const;
    // How clients find the core channel, in one line.
    std::string portmapperState() const;

private:
    enum class Channel { core, abort, portmapper };
    struct Connection {
        Socket socket;
        Endpoint peer;
        Channel channel;
        std::thread thread;
        std::atomic<bool> done{false};
        std::shared_ptr<Core> core;  // the core channel's, once it is served
    };

    Service(Options options, Bench bench);
    bool allowed(std::uint32_t address) const;
    void acceptOn(const Socket &listener, Channel channel);
    void serve(Connection &connection);
    // The reply to one record, or nothing when none is owed; false when the connection must end.
    bool answer(Connection &connection, std::string_view record, std::string &reply);
    void tellServiceRequests();
    // Joins the threads of the connections that ended.
    void reap();

    Options options_;
    Bench bench_;
    Links links_;
    Endpoint core_;
    Endpoint abort_;
    Socket coreListener_;
    Socket abortListener_;
    Socket portmapListener_;
    std::unique_ptr<Portmapper> portmapper_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> listeners_;
    std::thread interrupts_;
    mutable std::mutex connectionsLock_;
    std::list<Connection> connections_;
};

}  // namespace sim::gateway
