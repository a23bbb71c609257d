// SPDX-License-Identifier: MIT
// The front panel page served over HTTP: to whom, what it answers to keys and to malformed
// requests, its event stream, the connections it holds and for how long, and its downloads.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/instruments/picoammeter.h"
#include "sim/panel/access.h"
#include "sim/panel/door.h"
#include "sim/panel/page_server.h"
#include "sim/panel/panel_state.h"
#include "sim/panel/panel_bench.h"

namespace {

using sim::Picoammeter;
using namespace std::chrono_literals;
using panel_bench::bench;
using panel_bench::meterOf;
using panel_bench::programReads;
using panel_bench::programWrites;

// The page served from a bench of this process, with what it logs kept.
class Page : public testing::Test {
protected:
    // Brings up a bench and a live page on it, then takes the address the page hands out apart, so
    // that a test can go to the same port with the same secret as a browser would, or leave one of
    // them wrong on purpose.
    void SetUp() override
    {
        board = bench();
        // The page gets two callbacks: one that takes its log lines, and one through which it
        // presses keys. The second decides whether the press happens at all: when it returns
        // false, act was not run and the instrument is untouched.
        auto served = sim::panel::servePage(
            board,
            [this](const std::string &line) {
                // Log lines arrive on the page's threads while the test's thread counts and
                // searches them, so each use of logged takes logLock.
                const std::lock_guard<std::mutex> guard(logLock);
                logged.push_back(line);
            },
            [this](const std::function<void()> &act) {
                // Counted before the switch-off check, so a press that is turned away adds to uses
                // as well.
                ++uses;
                if (switchingOff)
                    return false;
                act();
                return true;
            });
        // A fatal failure here keeps the test's body from running, so no test goes on with a null
        // page or port 0.
        ASSERT_TRUE(served.ok()) << served.error;
        page = std::move(*served.value);
        const std::string address = page->address();
        const auto colon = address.find(':', 7);
        port = std::stoi(address.substr(colon + 1));
        // Takes all that follows "key=", which is the secret alone only as long as the key stays
        // last in the address.
        secret = address.substr(address.find("key=") + 4);
    }
    httplib::Client client() const
    {
        // A fresh client for each caller, with a five second limit on reads, so that a page that
        // never answers fails the test instead of hanging it.
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(5, 0);
        return c;
    }
    std::size_t logCount()
    {
        const std::lock_guard<std::mutex> guard(logLock);
        return logged.size();
    }
    // Whether a line was logged after the first before (the server logs once it has answered).
    bool loggedAfter(std::size_t before)
    {
        // Polls up to 200 times at 5 ms, about a second in all. The caller must take its count
        // before sending the request, or the line it waits for may already be included.
        for (int k = 0; k < 200 && logCount() <= before; ++k)
            std::this_thread::sleep_for(5ms);
        return logCount() > before;
    }

    std::shared_ptr<sim::Board> board;
    std::unique_ptr<sim::sharing::Onlooker> page;
    int port = 0;
    std::string secret;
    std::mutex logLock;
    std::vector<std::string> logged;
    std::atomic<int> uses{0};               // keys pressed as uses of the bench
    std::atomic<bool> switchingOff{false};  // the bench has kept its state and is ending
};

TEST_F(Page, IsServedOnlyToItsOwnBrowserAndSaysNoCorsPermissions)
{
    auto c = client();
    // The address handed out serves the page, which keeps the secret in its script (and drops it
    // from the address bar): nothing is stored in the browser.
    auto pageItself = c.Get("/?key=" + secret);
    ASSERT_TRUE(pageItself);
    EXPECT_EQ(pageItself->status, 200);
    EXPECT_FALSE(pageItself->has_header("Set-Cookie"));
    EXPECT_NE(pageItself->body.find("history.replaceState"), std::string::npos);
    EXPECT_NE(pageItself->body.find("\"X-Panel-Key\":key"), std::string::npos);
    EXPECT_FALSE(pageItself->has_header("Access-Control-Allow-Origin"));
    const std::string self = "http://127.0.0.1:" + std::to_string(port);
    const std::string otherPort = "http://127.0.0.1:" + std::to_string(port + 1);

    // A request that must be turned away; what only names the case in a failure message.
    struct Refused {
        const char *what;
        std::string method;
        std::string path;
        httplib::Headers headers;
    };
    // Each row lacks the secret, brings it in a place that does not count for that path, or brings
    // it with a Host, Origin or fetch site that is not the page's own. The key in the address
    // opens the page itself and nothing else, hence the rows for /events?key= and /key?key=.
    const Refused refused[] = {
        {"page without the secret", "GET", "/", {}},
        {"events without the secret", "GET", "/events", {}},
        {"key without the secret", "POST", "/key", {}},
        {"transcript without the secret", "GET", "/transcript.txt", {}},
        {"wrong secret", "GET", "/", {{"X-Panel-Key", std::string(64, '0')}}},
        {"another Host with the secret", "GET", "/", {{"Host", "evil.example:" + std::to_string(port)}, {"X-Panel-Key", secret}}},
        {"preflight from another site", "OPTIONS", "/key", {{"Origin", "http://evil.example"}}},
        {"the cookie a browser kept", "GET", "/", {{"Cookie", "picoamp_panel_" + std::to_string(port) + "=" + secret}}},
        {"the address's key for the events", "GET", "/events?key=" + secret, {}},
        {"the address's key for a key", "POST", "/key?key=" + secret, {}},
        {"a key from a page on another port", "POST", "/key", {{"X-Panel-Key", secret}, {"Origin", otherPort}}},
        {"a key the browser says came from the same site", "POST", "/key",
         {{"X-Panel-Key", secret}, {"Sec-Fetch-Site", "same-site"}}},
        {"the page for a page on another port", "GET", "/?key=" + secret, {{"Origin", otherPort}}},
    };
    for (const Refused &r : refused) {
        // Taken afresh for each case, so that the line waited for belongs to this request and not
        // to the one before.
        const std::size_t before = logCount();
        httplib::Request req;
        req.method = r.method;
        req.path = r.path;
        req.headers = r.headers;
        // The body names a real key, so a 403 comes from who is asking and not from what was
        // asked.
        if (r.method == "POST")
            req.body = "local";
        auto res = c.send(req);
        ASSERT_TRUE(res) << r.what;
        EXPECT_EQ(res->status, 403) << r.what;
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << r.what;
        EXPECT_TRUE(loggedAfter(before)) << r.what << ": no log line";
    }
    EXPECT_TRUE(meterOf(*board).panel().zeroCheck);
    // uses counts what reached the bench whatever the key would have changed there, so zero shows
    // that each refused POST was stopped before the press.
    EXPECT_EQ(uses.load(), 0);
    // The page's own key press, as the browser sends it.
    auto own = c.Post("/key", {{"X-Panel-Key", secret}, {"Origin", self}, {"Sec-Fetch-Site", "same-origin"}},
                      "local", "text/plain");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200) << own->body;
    EXPECT_EQ(uses.load(), 1);
}

TEST_F(Page, AKeyIsAUseOfTheBenchAndIsRefusedOnceItIsSwitchingOff)
{
    auto c = client();
    const httplib::Headers key = {{"X-Panel-Key", secret}};
    // From here the fixture's callback returns false without running the press, which the page
    // must report as 503 and not as a success.
    switchingOff = true;
    auto refused = c.Post("/key", key, "zero-check", "text/plain");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    // The bench starts with zero check on and this key toggles it, so a press that slipped through
    // would show as zero check off.
    EXPECT_TRUE(meterOf(*board).panel().zeroCheck) << "a key the bench did not keep was pressed";
    switchingOff = false;
    auto pressed = c.Post("/key", key, "zero-check", "text/plain");
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->status, 200);
    EXPECT_FALSE(meterOf(*board).panel().zeroCheck);
    // Two, not one: the refused press was counted too, which shows that it was offered to the
    // bench before it was turned down.
    EXPECT_EQ(uses.load(), 2);
}

TEST_F(Page, KeysArePostsAndMalformedRequestsGetA4xxAndALogLine)
{
    auto c = client();
    const httplib::Headers key = {{"X-Panel-Key", secret}};
    // A good press first turns zero check off. The bad requests below must leave it off, where a
    // stray toggle would turn it on again.
    auto res = c.Post("/key", key, "zero-check", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(meterOf(*board).panel().zeroCheck);

    struct Bad {
        const char *what;
        std::string method;
        std::string path;
        std::string body;
        int status;
    };
    // The statuses tell the causes apart: 404 for a path or method that is not served, 400 for a
    // body that names no key, 413 for a body over the limit, which 4096 bytes must exceed.
    const Bad bad[] = {
        {"a key by GET", "GET", "/key", "", 404},
        {"no such key", "POST", "/key", "self-destruct", 400},
        {"a body too large", "POST", "/key", std::string(4096, 'x'), 413},
        {"no such page", "GET", "/etc/passwd", "", 404},
    };
    for (const Bad &b : bad) {
        const std::size_t before = logCount();
        httplib::Request req;
        req.method = b.method;
        req.path = b.path;
        // The right secret goes with each bad request, so the answer comes from the check under
        // test and not from a 403 at the door.
        req.headers = key;
        req.body = b.body;
        auto answer = c.send(req);
        ASSERT_TRUE(answer) << b.what;
        EXPECT_EQ(answer->status, b.status) << b.what;
        EXPECT_TRUE(loggedAfter(before)) << b.what << ": no log line";
    }
    EXPECT_FALSE(meterOf(*board).panel().zeroCheck);
}

TEST_F(Page, StreamsEachChangeWithinHalfASecondAndKeepsTheBenchWatched)
{
    EXPECT_FALSE(page->watching());
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::string received;
    // The stream does not end by itself, so it is read on a thread of its own. The receiver runs
    // for each piece that arrives, and returning false from it is what ends the Get.
    std::thread reader([&] {
        auto c = client();
        (void)c.Get("/events", {{"X-Panel-Key", secret}}, [&](const char *data, std::size_t n) {
            const std::lock_guard<std::mutex> guard(lock);
            received.append(data, n);
            return !stop.load();
        });
    });
    // Searches all that has arrived so far, under the lock the reader appends with, since an event
    // may come in several pieces.
    const auto seen = [&](const std::string &text) {
        const std::lock_guard<std::mutex> guard(lock);
        return received.find(text) != std::string::npos;
    };
    // Waits for the opening state before changing anything; otherwise the change could be part of
    // the first event and the delay measured below would mean nothing.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!seen("\"conversions\":0") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(page->watching());
    EXPECT_NE(page->state().find("1 page open"), std::string::npos) << page->state();

    // A program's call: the line and the meter's new state reach the page.
    const auto changed = std::chrono::steady_clock::now();
    {
        // The page works on the same board from its own threads, so the test's write holds the
        // board's lock.
        const std::lock_guard<std::mutex> guard(board->lock);
        programWrites(*board, "C0XO1XV2X");
    }
    page->called("4242", "ibwrt(16, \"C0XO1XV2X\", 9) | ibsta 0x2100 iberr 0 ibcnt 9");
    // Both must have come: the call's line and the meter's new volts. The wait gives up at 2 s,
    // well past the 500 ms allowed, so a slow page fails with its delay measured.
    while (!(seen("\"pid\":4242") && seen("\"volts\":2")) && std::chrono::steady_clock::now() - changed < 2s)
        std::this_thread::sleep_for(1ms);
    const auto delay = std::chrono::steady_clock::now() - changed;
    EXPECT_LT(delay, 500ms);
    std::printf("the page's delay behind a change: %.1f ms\n",
                std::chrono::duration<double, std::milli>(delay).count());
    // Set before the call below. The other way round, the reader could take that event while stop
    // is still false and then wait for another.
    stop = true;
    // The stream notices the page gone at its next event at the latest.
    page->called("1", "ibloc(16)");
    reader.join();
    // The reader's end is closed by now, but the page finds out in its own time, so the test polls
    // for up to 5 s.
    const auto closed = std::chrono::steady_clock::now();
    while (page->watching() && std::chrono::steady_clock::now() - closed < 5s)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(page->watching());
}

// A bare connection to the page's port, sending what it is given (maybe nothing) and no more.
class RawConnection {
public:
    // Connects at once. When the socket or the connect fails, fd_ is left at -1, which connected()
    // reports and the destructor skips.
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The object owns its descriptor; a copy would close the same number twice, perhaps after it
    // had gone to another connection.
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;
    bool connected() const { return fd_ >= 0; }
    // The page may have closed its end already. MSG_NOSIGNAL turns the SIGPIPE that would then
    // kill the test into an error, which is dropped, as closedBy tells of the close.
    void send(const std::string &bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Whether the page closed it within the time (what it sent before is read and dropped).
    bool closedWithin(std::chrono::milliseconds most) const { return closedBy(std::chrono::steady_clock::now() + most); }
    // Works to a fixed end and not to a span, so bytes that keep coming cannot prolong the wait,
    // and several connections can share one deadline.
    bool closedBy(std::chrono::steady_clock::time_point end) const
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // poll passes over a negative descriptor, so a connection that was never made counts
            // as not closed once the time is up.
            pollfd p{fd_, POLLIN, 0};
            // The time left is kept from going below 0, since a negative timeout makes poll wait
            // for ever. With 0 it looks once, so a close that has already happened is still seen
            // after the end.
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0)
                return false;
            char drop[512];
            // Data is dropped and the loop goes on; 0 is an orderly close and a negative result a
            // reset, and both count as closed.
            const ssize_t n = ::recv(fd_, drop, sizeof drop, 0);
            if (n <= 0)
                return true;
        }
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

TEST_F(Page, ConnectionsThatSendNothingOrTrickleAreBoundedInNumberAndTime)
{
    using sim::panel::kRequestTime;
    // The most connections the page holds at a time: those being served and those waiting their
    // turn.
    const std::size_t most = sim::panel::kServing + sim::panel::kWaiting;
    // A request that will trickle in a byte at a time, first in, so that it is served.
    RawConnection trickle(port);
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (std::size_t k = 0; k < most + 24; ++k) {
        held.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(held.back()->connected());
        // Odd connections stop in the middle of a header and even ones send nothing, so both kinds
        // of silence fill the places.
        if (k % 2 == 1)
            held.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pa");
    }
    // Beyond what is served and waits, connections are closed at once.
    std::size_t closedAtOnce = 0;
    // One deadline for the whole lot: a wait of 300 ms for each in turn would give the later ones
    // far longer to be closed.
    const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (const auto &connection : held)
        closedAtOnce += connection->closedBy(soon) ? 1 : 0;
    // There are 24 more than fit, so at least 24 must be closed. It may be more, as the trickling
    // connection holds a place too.
    EXPECT_GE(closedAtOnce, held.size() - most);
    // It is cut off at its deadline all the same.
    bool cut = false;
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // A byte goes out at least every 200 ms, so a limit on silence alone would never end this
    // connection; only a limit on the whole request does. The loop itself ends after 100 rounds,
    // at most about 20 s.
    for (std::size_t k = 0; k < 100 && !cut; ++k) {
        trickle.send(request.substr(k % request.size(), 1));
        cut = trickle.closedWithin(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(cut);
    EXPECT_LT(std::chrono::steady_clock::now() - began, kRequestTime + std::chrono::seconds(3));
    // Every one of them is gone by its deadline, and the page answers its browser again.
    for (const auto &connection : held)
        EXPECT_TRUE(connection->closedWithin(kRequestTime + std::chrono::seconds(2)));
    auto c = client();
    // The receiver refuses the first piece, so Canceled is the good outcome: it shows that the
    // stream had begun to send. A timeout or a closed connection would give another error.
    auto answered = c.Get("/events", {{"X-Panel-Key", secret}}, [](const char *, std::size_t) { return false; });
    EXPECT_EQ(answered.error(), httplib::Error::Canceled) << "the stream was not served";
    auto served = c.Get("/?key=" + secret);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
}

TEST_F(Page, AnotherUsersConnectionsAreClosedAtOnceAndTheOwnersPageAnswers)
{
    {
        // The system tells whose the other end of a loopback connection is: here, this process's user.
        const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(listening, 1), 0);
        ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr *>(&at), &size), 0);
        // The connect completes before accept is called, because the listen queue holds it; that
        // lets one thread play both ends.
        const RawConnection own(ntohs(at.sin_port));
        const int accepted = ::accept(listening, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        EXPECT_EQ(sim::panel::peerUser(accepted), static_cast<long>(::geteuid()));
        ::close(accepted);
        ::close(listening);
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's connections need root to be another user";
    // The child inherits port and goes on as another user, while the page keeps running in the
    // parent only, since fork copies just the calling thread.
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // Another user, connecting again and again. (Nothing here allocates: the page's threads
        // may have held the allocator's lock when the process forked.)
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // The group was changed before the user, because a process that has given up root can no
        // longer change its group.
        int closed = 0;
        for (int k = 0; k < 40; ++k) {
            const RawConnection attempt(port);
            closed += attempt.closedWithin(std::chrono::milliseconds(1000)) ? 1 : 0;
        }
        ::_exit(closed == 40 ? 0 : 1);
    }
    // The child reports by its exit code alone: 0 when all 40 connections were closed, 1 when at
    // least one was not, 2 when it could not change its user.
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's connection was kept open (2: could not become another user)";
    // Asked after the 40 attempts, so it also shows that they left no place taken.
    auto served = client().Get("/?key=" + secret);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    bool said = false;
    {
        const std::lock_guard<std::mutex> guard(logLock);
        for (const std::string &line : logged)
            said = said || line.find("another user") != std::string::npos;
    }
    EXPECT_TRUE(said);
}

TEST_F(Page, DownloadsTheTranscriptAndTheReadings)
{
    // The doubled backslashes put the characters \r\n into the line as text, so the call stays one
    // line of the transcript; the download adds the [77] in front and the line's end.
    page->called("77", "ibrd(16, 100) -> \"NDCA+4.00000E-12\\r\\n\"");
    auto c = client();
    const httplib::Headers key = {{"X-Panel-Key", secret}};
    auto transcript = c.Get("/transcript.txt", key);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->body, "[77] ibrd(16, 100) -> \"NDCA+4.00000E-12\\r\\n\"\n");
    EXPECT_NE(transcript->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    auto readings = c.Get("/readings.csv", key);
    ASSERT_TRUE(readings);
    EXPECT_EQ(readings->get_header_value("Content-Type"), "text/csv");
    // rfind with position 0 matches only at the start. No reading has been taken here, so the
    // heading comes even for an empty history.
    EXPECT_EQ(readings->body.rfind("seconds,", 0), 0u);
}

}  // namespace
