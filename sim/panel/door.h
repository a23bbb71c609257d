// SPDX-License-Identifier: MIT
#pragma once
// The page's door: who may hold a connection to the page's port, how many at once and for how long.
// The HTTP library would accept every connection and give each a thread that waits on whoever
// connected for as long as it trickles its request; another user of the machine could then hold
// them all, and with them the descriptors the bench needs for its programs. Here a connection of
// another user is closed as soon as it is accepted (where the system tells whose it is), a bounded
// number is served or waits at once (more are closed at once), and each must send its whole request
// within a few seconds of being accepted (and each next request on it, within as long of the last).
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sim::panel {

// How many connections are served at once (an open page's event stream keeps one), how many more
// wait for a thread, and how long a connection has to send its request.
inline constexpr int kServing = 8;
inline constexpr std::size_t kWaiting = 8;
inline constexpr std::chrono::seconds kRequestTime{3};
inline constexpr int kRequestsPerConnection = 100;
// How long a response may wait for the browser to take more of it.
inline constexpr std::chrono::seconds kWriteTime{5};

// Whose a connection accepted on a loopback port is, as the system says: the user that holds its
// other end, or -1 where that cannot be told (no such table, or the other end already gone).
long peerUser(socket_t sock);

// What a refused connection tells the log.
enum class Refusal { otherUser, full };

class Door final : public httplib::Server {
public:
    // refused is told of each connection closed unserved (from the accepting thread: it must not
    // wait).
    explicit Door(std::function<void(Refusal)> refused);
    ~Door() override;
    Door(const Door &) = delete;
    Door &operator=(const Door &) = delete;

    // Bound to a port: its queue of connections not yet accepted made as long as the system allows
    // (the library asks for 5), so that a burst of them does not turn the next away.
    void widenBacklog();
    // Ends the listening and the threads; the connections being served end at their next write.
    void close();

private:
    // Called by the library for each connection it accepted, on its accepting thread.
    bool process_and_close_socket(socket_t sock) override;
    void serve();

    std::function<void(Refusal)> refused_;
    long owner_;
    std::mutex lock_;
    std::condition_variable arrived_;
    struct Accepted {
        socket_t sock;
        std::chrono::steady_clock::time_point when;
    };
    std::deque<Accepted> waiting_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace sim::panel
