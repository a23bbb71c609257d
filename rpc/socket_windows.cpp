// SPDX-License-Identifier: MIT
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>

#include "rpc/socket.h"

namespace rpc {

using sim::failure;
namespace {

// Winsock is started once a process, at the first socket, and never stopped: the server ends
// without tearing anything down.
bool winsockStarted()
{
    // A static inside a function is set once even when threads race to it. A failed start is
    // remembered too, and not tried again.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Endpoint is in host order and the system wants network order, so both numbers are turned here:
// port 5025 (0x13a1) is stored as the bytes 13 a1.
sockaddr_in addressOf(const Endpoint &endpoint)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

Endpoint endpointOf(const sockaddr_in &address)
{
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// Winsock keeps its errors apart from errno, one per thread, and the next Winsock call may replace
// it, so this belongs before any such call.
std::string why(const std::string &what) { return what + " (Winsock error " + std::to_string(WSAGetLastError()) + ")"; }

bool wouldBlock()
{
    // Tells a call worth repeating after a wait from one that failed for good. It too reads the
    // thread's last error, so it has to follow the failed call.
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS;
}

bool nonBlocking(SOCKET handle)
{
    // The socket's type carries no such flag on Windows, so this is a second call, which can fail
    // on its own.
    u_long on = 1;
    return ioctlsocket(handle, FIONBIO, &on) == 0;
}

int remaining(std::chrono::steady_clock::time_point until)
{
    // Rounded down: 0.9 ms left gives 0, which sendAll takes as out of time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

void Socket::close() noexcept
{
    if (handle_ != kClosed)
        (void)closesocket(static_cast<SOCKET>(handle_));
    handle_ = kClosed;
}

Result<Socket> Socket::fresh(int type)
{
    if (!winsockStarted())
        return failure("Winsock cannot start");
    // Never inherited by a program the server starts, and never blocking a thread of its own.
    const SOCKET handle = WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET)
        return failure(why("no socket"));
    // Owned from here on, so the return below closes the handle when it cannot be made
    // non-blocking. why() runs before that close and still sees the error of the failed call.
    Socket made(static_cast<Handle>(handle));
    if (!nonBlocking(handle))
        return failure(why("a socket that blocks"));
    return made;
}

Result<Socket> Socket::listenTcp(const Endpoint &at)
{
    Result<Socket> made = Socket::fresh(SOCK_STREAM);
    if (!made.ok())
        return made;
    const SOCKET handle = static_cast<SOCKET>(made.value->handle_);
    // Nobody else's socket may take the port over while the gateway holds it (SO_REUSEADDR would
    // let them on Windows).
    const BOOL on = TRUE;
    (void)setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on);
    const sockaddr_in address = addressOf(at);
    // Has to come after SO_EXCLUSIVEADDRUSE, which works only when set before bind. Port 0 lets
    // the system choose, and local() gives the choice.
    if (bind(handle, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return failure(why("cannot listen at " + at.text()));
    if (listen(handle, 128) != 0)
        return failure(why("cannot listen"));
    return made;
}

Result<Socket> Socket::bindUdp(const Endpoint &at)
{
    Result<Socket> made = Socket::fresh(SOCK_DGRAM);
    if (!made.ok())
        return made;
    const SOCKET handle = static_cast<SOCKET>(made.value->handle_);
    // The same hold on the port as in listenTcp, here for datagrams.
    const BOOL on = TRUE;
    (void)setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on);
    const sockaddr_in address = addressOf(at);
    if (bind(handle, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return failure(why("cannot take datagrams at " + at.text()));
    return made;
}

Result<Socket> Socket::connectTcp(const Endpoint &to, int ms)
{
    Result<Socket> made = Socket::fresh(SOCK_STREAM);
    if (!made.ok())
        return made;
    const SOCKET handle = static_cast<SOCKET>(made.value->handle_);
    const sockaddr_in address = addressOf(to);
    if (connect(handle, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // A connect under way shows as WSAEWOULDBLOCK here, not as the EINPROGRESS of POSIX.
        if (!wouldBlock())
            return failure(why("cannot connect to " + to.text()));
        // The only wait, of at most ms. A failed poll gets the same message as silence.
        if (made.value->writable(ms) != Ready::yes)
            return failure("no answer from " + to.text() + " within " + std::to_string(ms) + " ms");
        // Ready may mean refused as well as connected; SO_ERROR tells which, and is 0 on success.
        // The message prints this code, because the connect's outcome comes through the option and
        // not through WSAGetLastError.
        int error = 0;
        int length = sizeof error;
        if (getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0 || error != 0)
            return failure("cannot connect to " + to.text() + " (Winsock error " + std::to_string(error) + ")");
    }
    const BOOL on = TRUE;
    // A call's reply is one record, written at once: never held back for more.
    (void)setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    return made;
}

Endpoint Socket::local() const
{
    sockaddr_in address{};
    int length = sizeof address;
    // On failure the answer is address 0 and port 0.
    if (getsockname(static_cast<SOCKET>(handle_), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return endpointOf(address);
}

Socket::Ready Socket::wait(int ms, bool write) const
{
    WSAPOLLFD polled{};
    polled.fd = static_cast<SOCKET>(handle_);
    polled.events = static_cast<SHORT>(write ? POLLWRNORM : POLLRDNORM);
    // Below 0, WSAPoll would wait for ever, so such a bound becomes 0, a look without waiting.
    const int n = WSAPoll(&polled, 1, ms < 0 ? 0 : ms);
    if (n == SOCKET_ERROR)
        return Ready::failed;
    if (n == 0)
        return Ready::no;
    // A failed connect is "writable" here only through POLLERR / POLLHUP; the caller asks SO_ERROR.
    return Ready::yes;
}

Socket::Ready Socket::readable(int ms) const { return wait(ms, false); }
Socket::Ready Socket::writable(int ms) const { return wait(ms, true); }

Socket Socket::accept(Endpoint &peer) const
{
    sockaddr_in address{};
    int length = sizeof address;
    const SOCKET handle =
        ::accept(static_cast<SOCKET>(handle_), reinterpret_cast<sockaddr *>(&address), &length);
    if (handle == INVALID_SOCKET)
        return Socket();
    // Owned at once, so the early return below closes the handle.
    Socket accepted(static_cast<Handle>(handle));
    // An accepted socket takes its listener's flags on Windows; said again all the same.
    (void)SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
    // The caller then gets a closed socket, the same as when no connection is waiting; peer is
    // written only past this point.
    if (!nonBlocking(handle))
        return Socket();
    peer = endpointOf(address);
    const BOOL on = TRUE;
    (void)setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    return accepted;
}

long Socket::receive(char *into, std::size_t room) const
{
    // recv takes an int, so a larger room is capped at 1 GiB; a count below room is normal for a
    // stream.
    const int n = recv(static_cast<SOCKET>(handle_), into, static_cast<int>(std::min<std::size_t>(room, 1U << 30)), 0);
    // A reset and other hard errors come out as 0, like the peer's end, so a caller can stop
    // reading on either.
    if (n == SOCKET_ERROR)
        return wouldBlock() ? -1 : 0;
    return n;
}

bool Socket::sendAll(std::string_view bytes, int ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!bytes.empty()) {
        // Capped to fit the int of send: 3 GiB takes at least three turns, each moving on by what
        // was accepted.
        const int n = send(static_cast<SOCKET>(handle_), bytes.data(),
                           static_cast<int>(std::min<std::size_t>(bytes.size(), 1U << 30)), 0);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == SOCKET_ERROR && !wouldBlock())
            return false;
        // A wait that merely runs out leads back to send for a last try; a failed poll ends it at
        // once.
        if (remaining(until) == 0 || writable(remaining(until)) == Ready::failed)
            return false;
    }
    return true;
}

long Socket::receiveFrom(char *into, std::size_t room, Endpoint &from) const
{
    sockaddr_in address{};
    int length = sizeof address;
    // 65536 is above the largest UDP payload over IPv4, so this cap cuts nothing.
    const int n = recvfrom(static_cast<SOCKET>(handle_), into, static_cast<int>(std::min<std::size_t>(room, 65536)), 0,
                           reinterpret_cast<sockaddr *>(&address), &length);
    // This covers a datagram longer than room as well: Winsock reports WSAEMSGSIZE, where POSIX
    // returns the count that fitted.
    if (n == SOCKET_ERROR)
        return -1;
    from = endpointOf(address);
    return n;
}

void Socket::sendTo(std::string_view datagram, const Endpoint &to) const
{
    // The outcome of sendto is dropped, so a datagram that could not go is simply lost, as UDP
    // allows.
    const sockaddr_in address = addressOf(to);
    (void)sendto(static_cast<SOCKET>(handle_), datagram.data(), static_cast<int>(datagram.size()), 0,
                 reinterpret_cast<const sockaddr *>(&address), sizeof address);
}

bool Socket::peerGone() const
{
    char byte = 0;
    // Windows has no MSG_DONTWAIT: this returns at once because fresh() and accept() made the
    // socket non-blocking. A waiting byte is looked at, not taken, and means the peer is not yet
    // counted as gone.
    const int n = recv(static_cast<SOCKET>(handle_), &byte, 1, MSG_PEEK);
    return n == 0 || (n == SOCKET_ERROR && !wouldBlock());
}

Result<std::uint32_t> hostAddress(const std::string &host)
{
    if (const Result<Endpoint> dotted = readEndpoint(host); dotted.ok() && dotted.value->port == 0)
        return dotted.value->address;
    // A name may be looked up before any socket exists, and getaddrinfo needs Winsock running. The
    // dotted form above needs no Winsock, so it goes first.
    if (!winsockStarted())
        return failure("Winsock cannot start");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // The error is the return value itself, so the message prints failed and does not ask
    // WSAGetLastError.
    const int failed = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (failed != 0 || found == nullptr)
        return failure("no IPv4 address for '" + host + "' (Winsock error " + std::to_string(failed) + ")");
    // Only IPv4 was asked for, which makes this cast valid; the address is copied before the list
    // is freed.
    const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return address;
}

void Socket::shutdown() const
{
    // Ends the connection but keeps handle_, which stays owned until close().
    if (handle_ != kClosed)
        (void)::shutdown(static_cast<SOCKET>(handle_), SD_BOTH);
}

}  // namespace rpc
