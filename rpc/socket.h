// SPDX-License-Identifier: MIT
#pragma once
// The few things the gateway does with the network, the same on Linux and on Windows: listen and
// accept on TCP, take and answer datagrams on UDP, connect out to a client's interrupt channel.
// Every socket is non-blocking and every wait has its bound: a peer can keep nothing waiting.
// IPv4 only, as VXI-11 names its hosts (create_intr_chan's hostAddr is four bytes).
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/common/result.h"

namespace rpc {

using sim::Result;

// An IPv4 address and port, in host order.
struct Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    // "127.0.0.1:5025"; without the port when it is 0.
    std::string text() const;
    std::string host() const;
    bool operator==(const Endpoint &other) const { return address == other.address && port == other.port; }
};

// "ADDRESS[:PORT]" (a dotted IPv4 address), or why it is none.
Result<Endpoint> readEndpoint(std::string_view text);
// The IPv4 address of a host's name (or of a dotted address), as the system's resolver finds it.
Result<std::uint32_t> hostAddress(const std::string &host);

inline constexpr std::uint32_t kLoopback = 0x7f000001;
// Whether address is one of this machine's loopback addresses (127.0.0.0/8).
inline bool isLoopback(std::uint32_t address) { return address >> 24 == 127; }

class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket &&other) noexcept;
    Socket &operator=(Socket &&other) noexcept;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // A TCP socket listening at (port 0: a free port), or a UDP socket bound there.
    static Result<Socket> listenTcp(const Endpoint &at);
    static Result<Socket> bindUdp(const Endpoint &at);
    // A TCP connection to to, made within ms milliseconds.
    static Result<Socket> connectTcp(const Endpoint &to, int ms);

    bool open() const { return handle_ != kClosed; }
    Endpoint local() const;

    enum class Ready { yes, no, failed };
    // Waits up to ms milliseconds (never for ever) until it can be read (a connection to accept,
    // bytes, a datagram, or the end), or written to.
    Ready readable(int ms) const;
    Ready writable(int ms) const;

    // The next connection waiting, and where it comes from; a closed socket when none is.
    Socket accept(Endpoint &peer) const;
    // Bytes that came, up to room: the count; 0 at the peer's end; -1 when none are there yet
    // (wait again) or on a failure (then the next call says 0 or fails again).
    long receive(char *into, std::size_t room) const;
    // All of bytes, within ms milliseconds in all; false when they could not go in time.
    bool sendAll(std::string_view bytes, int ms) const;
    // One datagram, and who sent it; -1 when none is there.
    long receiveFrom(char *into, std::size_t room, Endpoint &from) const;
    void sendTo(std::string_view datagram, const Endpoint &to) const;

    // Whether the peer has ended the connection (bytes it sent and nobody read yet are no end).
    bool peerGone() const;
    // Ends the connection both ways: a thread waiting on it is woken, and the peer sees the end.
    void shutdown() const;

private:
#if defined(_WIN32)
    using Handle = std::uintptr_t;
    static constexpr Handle kClosed = ~static_cast<Handle>(0);
#else
    using Handle = int;
    static constexpr Handle kClosed = -1;
#endif
    explicit Socket(Handle handle) : handle_(handle) {}
    static Result<Socket> fresh(int type);
    Ready wait(int ms, bool write) const;
    void close() noexcept;

    Handle handle_ = kClosed;
};

// A call and its reply over a TCP connection: the reply's record (of at most longest bytes), or
// why none came within ms.
Result<std::string> callOver(const Socket &connection, std::string_view record, int ms, std::size_t longest = 1U << 16);

}  // namespace rpc
