// SPDX-License-Identifier: MIT
#include "sim/panel/door.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace sim::panel {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
int pollOne(socket_t sock, short events, int milliseconds)
{
    WSAPOLLFD p{};
    p.fd = sock;
    p.events = events;
    return WSAPoll(&p, 1, milliseconds) > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0 ? 1 : 0;
}
long receive(socket_t sock, char *into, std::size_t size)
{
    return recv(sock, into, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
}
long sendSome(socket_t sock, const char *from, std::size_t size)
{
    return send(sock, from, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
}
void shut(socket_t sock)
{
    (void)shutdown(sock, SD_BOTH);
    (void)closesocket(sock);
}
#else
int pollOne(socket_t sock, short events, int milliseconds)
{
    pollfd p{sock, events, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, milliseconds);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0 ? 1 : 0;
}
long receive(socket_t sock, char *into, std::size_t size)
{
    long n = 0;
    do {
        n = static_cast<long>(::recv(sock, into, size, 0));
    } while (n < 0 && errno == EINTR);
    return n;
}
long sendSome(socket_t sock, const char *from, std::size_t size)
{
    long n = 0;
    do {
        // A browser gone is a write that fails, not a signal that ends the bench.
        n = static_cast<long>(::send(sock, from, size, MSG_NOSIGNAL));
    } while (n < 0 && errno == EINTR);
    return n;
}
void shut(socket_t sock)
{
    (void)::shutdown(sock, SHUT_RDWR);
    (void)::close(sock);
}
#endif

int millisecondsUntil(Clock::time_point when)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

// One connection as the library reads and writes it: everything it reads must have come by the
// request's deadline, however slowly it trickles; each write waits at most kWriteTime.
class Connection final : public httplib::Stream {
public:
    Connection(socket_t sock, Clock::time_point accepted) : sock_(sock), deadline_(accepted + kRequestTime) {}

    // The next request on a connection kept open has as long to come, whole, as the first had.
    void awaitNextRequest() { deadline_ = Clock::now() + kRequestTime; }
    // Whether a request did not come whole in its time: answered (400) if at all, and the end of
    // the connection, however it goes on trickling.
    bool late() const { return late_; }

    bool is_readable() const override { return pollOne(sock_, POLLIN, millisecondsUntil(deadline_)) > 0; }
    bool is_writable() const override
    {
        return pollOne(sock_, POLLOUT, static_cast<int>(std::chrono::milliseconds(kWriteTime).count())) > 0;
    }
    ssize_t read(char *ptr, size_t size) override
    {
        if (size == 0)
            return 0;
        // The library reads its request line a byte at a time: served from what came at once.
        if (at_ == held_) {
            if (!is_readable()) {
                late_ = true;
                return -1;
            }
            const long n = receive(sock_, buffer_.data(), buffer_.size());
            if (n <= 0)
                return n;
            at_ = 0;
            held_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, held_ - at_);
        std::copy_n(buffer_.data() + at_, n, ptr);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        return sendSome(sock_, ptr, size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return sock_; }

private:
    socket_t sock_;
    Clock::time_point deadline_;
    std::array<char, 4096> buffer_{};
    std::size_t at_ = 0;
    std::size_t held_ = 0;
    bool late_ = false;
};

}  // namespace

#if defined(__linux__)
namespace {

// An IPv4 address and port as /proc/net/tcp writes them: the address's four bytes as the machine
// holds them, in hex, a colon, the port in hex.
std::string tableForm(const sockaddr_in &address)
{
    char text[32];
    (void)std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(address.sin_addr.s_addr),
                        static_cast<unsigned>(ntohs(address.sin_port)));
    return text;
}

}  // namespace

long peerUser(socket_t sock)
{
    sockaddr_in self{};
    sockaddr_in peer{};
    socklen_t size = sizeof self;
    if (::getsockname(sock, reinterpret_cast<sockaddr *>(&self), &size) != 0 || self.sin_family != AF_INET)
        return -1;
    size = sizeof peer;
    if (::getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &size) != 0 || peer.sin_family != AF_INET)
        return -1;
    // The other end is a socket of this machine: its own line has the addresses the other way round,
    // and the user that holds it.
    const std::string local = tableForm(peer);
    const std::string remote = tableForm(self);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    (void)std::getline(table, line);  // the heading
    for (int k = 0; k < 100000 && std::getline(table, line); ++k) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string field[8];
        for (std::string &each : field)
            fields >> each;
        if (!fields || field[1] != local || field[2] != remote)
            continue;
        char *end = nullptr;
        const long uid = std::strtol(field[7].c_str(), &end, 10);
        return end != field[7].c_str() && *end == '\0' && uid >= 0 ? uid : -1;
    }
    return -1;
}
#else
long peerUser(socket_t) { return -1; }
#endif

Door::Door(std::function<void(Refusal)> refused) : refused_(std::move(refused))
{
#if defined(__linux__)
    owner_ = static_cast<long>(::geteuid());
#else
    owner_ = -1;
#endif
    // Each connection is looked at where it was accepted, at once, and handed to a thread of the
    // door's own: nothing the library would queue holds a descriptor.
    struct AtOnce final : httplib::TaskQueue {
        void enqueue(std::function<void()> fn) override { fn(); }
        void shutdown() override {}
    };
    new_task_queue = [] { return new AtOnce; };
    threads_.reserve(kServing);
    for (int k = 0; k < kServing; ++k)
        threads_.emplace_back([this] { serve(); });
}

Door::~Door() { close(); }

void Door::widenBacklog() { (void)::listen(svr_sock_, SOMAXCONN); }

void Door::close()
{
    stop();
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (closing_ && threads_.empty())
            return;
        closing_ = true;
    }
    arrived_.notify_all();
    for (std::thread &thread : threads_)
        if (thread.joinable())
            thread.join();
    threads_.clear();
    const std::lock_guard<std::mutex> guard(lock_);
    for (const Accepted &each : waiting_)
        shut(each.sock);
    waiting_.clear();
}

bool Door::process_and_close_socket(socket_t sock)
{
    if (owner_ >= 0 && peerUser(sock) != owner_) {
        shut(sock);
        refused_(Refusal::otherUser);
        return false;
    }
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (!closing_ && waiting_.size() < kWaiting) {
            waiting_.push_back({sock, Clock::now()});
            arrived_.notify_one();
            return true;
        }
    }
    shut(sock);
    refused_(Refusal::full);
    return false;
}

void Door::serve()
{
    for (;;) {
        Accepted next{};
        {
            std::unique_lock<std::mutex> guard(lock_);
            arrived_.wait(guard, [this] { return closing_ || !waiting_.empty(); });
            if (closing_)
                return;
            next = waiting_.front();
            waiting_.pop_front();
        }
        try {
            // The first request has had its time since it was accepted, waiting included.
            Connection connection(next.sock, next.when);
            for (int k = 1; k <= kRequestsPerConnection; ++k) {
                if (k > 1)
                    connection.awaitNextRequest();
                bool closed = false;
                if (!process_request(connection, k == kRequestsPerConnection, closed, nullptr) || closed ||
                    connection.late())
                    break;
            }
        } catch (...) {
            // Out of memory: this connection ends unanswered; the bench goes on.
        }
        shut(next.sock);
    }
}

}  // namespace sim::panel
