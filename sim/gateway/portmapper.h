// SPDX-License-Identifier: MIT
#pragma once
// How VXI-11 clients find the core channel: they ask the portmapper on port 111 for its port. The
// gateway registers with the system's portmapper (Debian's rpcbind) when one answers there; else
// it answers on 111 itself (version 2 over TCP and UDP, as pyvisa-py and glibc ask; versions 3 and
// 4 get PROG_MISMATCH, so that a libtirpc client falls back to 2) when it may bind the port (root,
// or Windows, which has no portmapper); else neither, and it says what a client needs instead.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "rpc/socket.h"

namespace sim::gateway {

using rpc::callOver;
using rpc::Endpoint;
using rpc::isLoopback;
using rpc::kLoopback;
using rpc::readEndpoint;
using rpc::Socket;
using sim::Result;

class Portmapper {
public:
    // Whom the portmapper answers: whether a peer of that address is served.
    using Allowed = std::function<bool(std::uint32_t address)>;

    // Makes the core channel at corePort findable from clients of listen's address.
    Portmapper(const Endpoint &listen, std::uint16_t corePort, Allowed allowed);
    // Unregistered, or no longer served.
    ~Portmapper();
    Portmapper(const Portmapper &) = delete;
    Portmapper &operator=(const Portmapper &) = delete;

    // Takes the registration back now (the process is about to end without destructors).
    void end() noexcept;
    // One line on how clients find the core channel.
    const std::string &state() const { return state_; }
    // The TCP socket of the portmapper this end serves, for the gateway to take its connections
    // as it takes the core channel's; closed when it serves none.
    Socket takeTcp() { return std::move(tcp_); }

    // The answer to one portmapper call (a record's bytes, or one datagram) when this end serves
    // the portmapper itself; nothing when the call cannot be read (then nothing is answered).
    static std::string answer(std::string_view call, std::uint16_t corePort);

private:
    bool registerWithSystem();
    bool serveOn111(const Endpoint &listen);
    void serveUdp();

    std::uint16_t corePort_;
    Allowed allowed_;
    std::string state_;
    bool registered_ = false;
    std::atomic<bool> stopping_{false};
    Socket tcp_;
    Socket udp_;
    std::thread udpThread_;
};

}  // namespace sim::gateway
