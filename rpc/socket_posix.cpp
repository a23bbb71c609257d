// SPDX-License-Identifier: MIT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "rpc/socket.h"

namespace rpc {

using sim::failure;
namespace {

// Gives Socket its POSIX system calls and resolves host names. Sockets start in fresh() or
// accept() and are non-blocking, so a call that cannot go on returns at once, and the waiting is
// done in wait(), by poll, with a bound. connectTcp and sendAll build on that: they try, wait
// until the socket is writable, then ask for the outcome or try again. Endpoints stay in host
// order, and network order is met only where a sockaddr_in is filled or read.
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

// Reads errno as it stands at the call, which is why connectTcp first copies the SO_ERROR code
// there.
std::string why(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

int remaining(std::chrono::steady_clock::time_point until)
{
    // Rounded down to whole milliseconds, so less than 1 ms left already counts as 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

void Socket::close() noexcept
{
    // The destructor and move assignment both come here. With handle_ set to kClosed afterwards, a
    // second close does nothing and cannot hit a descriptor number the system has given out again.
    if (handle_ != kClosed)
        (void)::close(handle_);
    handle_ = kClosed;
}

Result<Socket> Socket::fresh(int type)
{
    // Never inherited by a program the server starts, and never blocking a thread of its own.
    const int handle = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (handle < 0)
        return failure(why("no socket"));
    return Socket(handle);
}

Result<Socket> Socket::listenTcp(const Endpoint &at)
{
    Result<Socket> made = Socket::fresh(SOCK_STREAM);
    if (!made.ok())
        return made;
    const int on = 1;
    // A gateway started again at once takes its port back from the connections of the last run.
    (void)::setsockopt(made.value->handle_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = addressOf(at);
    // With port 0 the system picks a free port here, and local() tells which.
    if (::bind(made.value->handle_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return failure(why(("cannot listen at " + at.text()).c_str()));
    if (::listen(made.value->handle_, 128) != 0)
        return failure(why("cannot listen"));
    return made;
}

Result<Socket> Socket::bindUdp(const Endpoint &at)
{
    Result<Socket> made = Socket::fresh(SOCK_DGRAM);
    if (!made.ok())
        return made;
    const sockaddr_in address = addressOf(at);
    if (::bind(made.value->handle_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return failure(why(("cannot take datagrams at " + at.text()).c_str()));
    return made;
}

Result<Socket> Socket::connectTcp(const Endpoint &to, int ms)
{
    Result<Socket> made = Socket::fresh(SOCK_STREAM);
    if (!made.ok())
        return made;
    const sockaddr_in address = addressOf(to);
    if (::connect(made.value->handle_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // A non-blocking connect normally reports EINPROGRESS while the handshake goes on; another
        // error is taken as final.
        if (errno != EINPROGRESS)
            return failure(why(("cannot connect to " + to.text()).c_str()));
        if (made.value->writable(ms) != Ready::yes)
            return failure("no answer from " + to.text() + " within " + std::to_string(ms) + " ms");
        // Writable only means the attempt is over. SO_ERROR holds how it ended: 0 when connected,
        // or for example ECONNREFUSED.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(made.value->handle_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            errno = error;
            return failure(why(("cannot connect to " + to.text()).c_str()));
        }
    }
    const int on = 1;
    // A call's reply is one record, written at once: never held back for more.
    (void)::setsockopt(made.value->handle_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return made;
}

Endpoint Socket::local() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(handle_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return {};
    return endpointOf(address);
}

Socket::Ready Socket::wait(int ms, bool write) const
{
    pollfd polled{handle_, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    // A negative timeout would make poll wait for ever, so it becomes a look without waiting.
    const int n = ::poll(&polled, 1, ms < 0 ? 0 : ms);
    // A signal cuts the wait short and counts as not ready, not as a failure.
    if (n < 0)
        return errno == EINTR ? Ready::no : Ready::failed;
    if (n == 0)
        return Ready::no;
    // The end and errors are readable too: the read that follows says which.
    return Ready::yes;
}

Socket::Ready Socket::readable(int ms) const { return wait(ms, false); }
Socket::Ready Socket::writable(int ms) const { return wait(ms, true); }

Socket Socket::accept(Endpoint &peer) const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Linux does not pass the listener's flags on to an accepted socket, so both are asked for
    // again.
    const int handle =
        ::accept4(handle_, reinterpret_cast<sockaddr *>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (handle < 0)
        return Socket();
    peer = endpointOf(address);
    const int on = 1;
    (void)::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return Socket(handle);
}

long Socket::receive(char *into, std::size_t room) const
{
    const ssize_t n = ::recv(handle_, into, room, 0);
    // Errors other than these give 0, so a caller sees a broken connection as an ended one. room
    // must be above 0, since a read of no bytes returns 0 too.
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
    return static_cast<long>(n);
}

bool Socket::sendAll(std::string_view bytes, int ms) const
{
    // One deadline for all of bytes, however many sends it takes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer gone is a false here, never a SIGPIPE in the bench's server.
        const ssize_t n = ::send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // A wait that runs out is no failure yet: send gets one more try before the lack of time
        // ends the loop.
        if (remaining(until) == 0 || writable(remaining(until)) == Ready::failed)
            return false;
    }
    return true;
}

long Socket::receiveFrom(char *into, std::size_t room, Endpoint &from) const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // A datagram longer than room is cut to fit and the rest is lost. A count of 0 is an empty
    // datagram, not an end as on TCP.
    const ssize_t n = ::recvfrom(handle_, into, room, 0, reinterpret_cast<sockaddr *>(&address), &length);
    if (n < 0)
        return -1;
    from = endpointOf(address);
    return static_cast<long>(n);
}

void Socket::sendTo(std::string_view datagram, const Endpoint &to) const
{
    const sockaddr_in address = addressOf(to);
    (void)::sendto(handle_, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&address),
                   sizeof address);
}

bool Socket::peerGone() const
{
    char byte = 0;
    // Peeking leaves the byte for receive(). While unread bytes wait, n is 1 and the peer counts
    // as still there, even if its end follows them.
    const ssize_t n = ::recv(handle_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

Result<std::uint32_t> hostAddress(const std::string &host)
{
    // A plain dotted address never reaches the resolver. One with a port other than 0 does,
    // instead of losing its port unnoticed.
    if (const Result<Endpoint> dotted = readEndpoint(host); dotted.ok() && dotted.value->port == 0)
        return dotted.value->address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int failed = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (failed != 0 || found == nullptr)
        return failure("no IPv4 address for '" + host + "': " + ::gai_strerror(failed));
    // The AF_INET hint makes the cast valid. The first answer is taken, and copied out before the
    // list is freed.
    const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return address;
}

void Socket::shutdown() const
{
    // The descriptor stays open, so its number cannot be given out again while another thread
    // still waits on it; close() releases it later.
    if (handle_ != kClosed)
        (void)::shutdown(handle_, SHUT_RDWR);
}

}  // namespace rpc
