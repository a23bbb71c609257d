// SPDX-License-Identifier: MIT
#include "sim/sharing/inspect.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <thread>

namespace sim::sharing {
namespace {

void clearLeftovers(const Place &place)
{
    (void)::unlink(place.socket.c_str());
    (void)::unlink(place.lock.c_str());
}

// Ends the server at the other end of fd by its process (checked to be this user's): the stop that
// works whatever protocol the server speaks.
bool stopByProcess(int fd, const Place &place)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid() || peer.pid <= 0)
        return false;
    if (::kill(peer.pid, SIGTERM) != 0)
        return false;
    // Gone once its socket no longer answers.
    for (int k = 0; k < 100; ++k) {
        if (::kill(peer.pid, 0) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    clearLeftovers(place);
    return true;
}

}  // namespace

Inspected inspect(const Place &place, Request request)
{
    const Connected connected = connectTo(place);
    if (connected.fd < 0) {
        if (!connected.error.empty())
            return {false, "bench " + place.key + ": " + connected.error};
        // A socket nobody listens on: its server ended without stopping.
        if (request == Request::stop) {
            clearLeftovers(place);
            return {true, "bench " + place.key + ": was not running; its leftovers are cleared"};
        }
        return {false, "bench " + place.key + ": not running (its server ended)"};
    }
    const int fd = connected.fd;
    Channel channel(fd);
    Hello hello;
    hello.purpose = Purpose::inspect;
    hello.pid = static_cast<long>(::getpid());
    hello.program = "picoamp-bench";
    std::optional<std::string> reply;
    if (channel.send(writeHello(hello)))
        reply = channel.receive();
    const Answer answer = reply ? readAnswer(*reply) : Answer{};
    if (!answer.accepted) {
        const std::string why = answer.magic != kMagic ? "answers what no bench says"
                                : answer.protocol != kProtocol
                                    ? "runs another version of the simulated driver (protocol " +
                                          std::to_string(answer.protocol) + ", this one " + std::to_string(kProtocol) + ")"
                                    : "refused: " + answer.text;
        if (request == Request::stop && stopByProcess(fd, place)) {
            ::close(fd);
            return {true, "bench " + place.key + ": " + why + "; stopped"};
        }
        ::close(fd);
        return {false, "bench " + place.key + ": " + why};
    }
    Writer w;
    w.u8(static_cast<std::uint8_t>(request));
    std::optional<std::string> said;
    if (channel.send(w.bytes()))
        said = channel.receive();
    ::close(fd);
    if (!said)
        return {false, "bench " + place.key + ": the server did not answer"};
    Reader r(*said);
    const std::string text(r.text());
    if (!r.ok())
        return {false, "bench " + place.key + ": the answer cannot be read"};
    if (request == Request::status)
        return {true, text};
    return {true, "bench " + place.key + ": " + text};
}

}  // namespace sim::sharing
