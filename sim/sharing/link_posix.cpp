// SPDX-License-Identifier: MIT
#include "sim/sharing/link.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace sim::sharing {

// Moves bytes over a connected socket and asks the Linux kernel, partly through /proc, about the
// peer and this process. Each function that uses its link casts the number back to a descriptor,
// and nothing is remembered between calls. boundTransfers puts its limits on the socket itself, so
// sendAll and receiveSome give up when they run out, and report that just as they report a peer
// that is gone. pinOf takes the identity that stillOurs later compares with whatever the number
// then names.
bool sendAll(Link link, const char *data, std::size_t size)
{
    const int fd = static_cast<int>(link);
    while (size > 0) {
        // MSG_NOSIGNAL: a peer gone must not kill the program with SIGPIPE.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // A send timeout also ends here, perhaps after part of data has left, so the stream may
        // stop in the middle of a frame.
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::size_t receiveSome(Link link, char *data, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::recv(static_cast<int>(link), data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

std::size_t sendSomeWithDescriptor(Link link, const char *data, std::size_t size, int fd)
{
    iovec piece{const_cast<char *>(data), size};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    cmsghdr *passed = CMSG_FIRSTHDR(&message);
    passed->cmsg_level = SOL_SOCKET;
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(passed), &fd, sizeof fd);
    for (;;) {
        const ssize_t sent = ::sendmsg(static_cast<int>(link), &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        return sent > 0 ? static_cast<std::size_t>(sent) : 0;
    }
}

std::size_t receiveSomeWithDescriptor(Link link, char *data, std::size_t size, int &fd)
{
    fd = -1;
    iovec piece{data, size};
    // Room for a few: a peer that sends more than the one asked for gets them closed, not kept.
    alignas(cmsghdr) char room[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    ssize_t got = 0;
    do
        got = ::recvmsg(static_cast<int>(link), &message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t k = 0; k < count; ++k) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(c) + k * sizeof(int), sizeof passed);
            if (fd < 0)
                fd = passed;
            else
                ::close(passed);
        }
    }
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

Ready awaitReadable(Link link, int milliseconds)
{
    using Clock = std::chrono::steady_clock;
    // With -1 this deadline is already past, but it is consulted only for limited waits.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    int left = milliseconds;
    for (;;) {
        pollfd p{static_cast<int>(link), POLLIN, 0};
        const int polled = ::poll(&p, 1, left);
        // A hang-up or error also counts as readable, and the read that follows tells which it
        // was.
        if (polled > 0)
            return Ready::yes;
        if (polled == 0)
            return Ready::timedOut;
        if (errno != EINTR)
            return Ready::failed;
        // After a signal only the rest of the time is waited, so repeated signals cannot stretch
        // the limit: 500 ms interrupted after 200 polls again for about 300.
        if (milliseconds >= 0) {
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            left = remaining.count() > 0 ? static_cast<int>(remaining.count()) : 0;
        }
    }
}

void boundTransfers(Link link, int milliseconds)
{
    // The limit is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Zero
    // would mean no limit at all.
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    (void)::setsockopt(static_cast<int>(link), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::setsockopt(static_cast<int>(link), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void closeLink(Link link)
{
    if (link >= 0)
        ::close(static_cast<int>(link));
}

void flushLink(Link /*link*/)
{
    // A socket's bytes outlive the process that sent them.
}

bool peerGone(Link link)
{
    // POLLRDHUP shows the peer's closing without reading anything, even while its last bytes are
    // still unread. The zero timeout makes this a look, not a wait.
    pollfd p{static_cast<int>(link), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool pinOf(Link link, Pin &pin)
{
    struct stat st {};
    if (::fstat(static_cast<int>(link), &st) != 0)
        return false;
    pin = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    return true;
}

bool stillOurs(Link link, const Pin &pin)
{
    struct stat now {};
    return ::fstat(static_cast<int>(link), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == pin.device &&
           now.st_ino == pin.inode;
}

long peerProcess(Link link)
{
    // The kernel recorded these credentials when the connection was made, so a descriptor
    // inherited across a fork still names the original process.
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(link), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
               ? static_cast<long>(peer.pid)
               : 0;
}

bool programReplaced()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return false;
    const std::string name(path, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    // Linux adds this suffix to the link's target once the running file has been unlinked or
    // another renamed over it.
    return name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0;
}

long processId() { return static_cast<long>(::getpid()); }

std::string programName()
{
    char name[256] = {};
    FILE *comm = std::fopen("/proc/self/comm", "re");
    if (comm == nullptr)
        return "?";
    const bool read = std::fgets(name, sizeof name, comm) != nullptr;
    (void)std::fclose(comm);
    std::string text = read ? name : "?";
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::optional<unsigned> fileCreationMask()
{
    FILE *status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return std::nullopt;
    char line[256];
    std::optional<unsigned> mask;
    while (!mask && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "Umask:", 6) != 0)
            continue;
        char *end = nullptr;
        // The value is octal: "0022" gives 18, which is mode bits 022.
        const unsigned long value = std::strtoul(line + 6, &end, 8);
        if (end != line + 6)
            mask = static_cast<unsigned>(value & 0777u);
    }
    (void)std::fclose(status);
    return mask;
}

std::uint64_t freshToken()
{
    std::uint64_t token = 0;
    // Zero is drawn again, so no token is ever 0.
    while (token == 0) {
        if (::getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token))
            token = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    }
    return token;
}

}  // namespace sim::sharing
