// SPDX-License-Identifier: MIT
#include "sim/panel/page_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "sim/panel/access.h"
#include "sim/panel/door.h"
#include "sim/panel/panel_state.h"

namespace sim::panel {
namespace {

using namespace std::chrono_literals;

// How often a changed bench is looked at again while a page is open, and while none is (the
// readings are still kept for the chart and the download).
constexpr auto kWatchedStep = 50ms;
constexpr auto kUnwatchedStep = 200ms;
// A bench that changes of its own accord (a conversion completing in real time) is looked at this
// often while a page is open.
constexpr auto kQuietLook = 500ms;
// An open stream says something this often, so that a page closed is noticed.
constexpr auto kKeepAlive = 2s;
constexpr std::size_t kLargestBody = 256;
// A connection refused at the door is said in the log at most this often, so that a flood of them
// cannot fill it.
constexpr auto kRefusalsSaid = std::chrono::seconds(60);

class PageServer final : public sharing::Onlooker {
public:
    PageServer(std::shared_ptr<Board> board, std::function<void(const std::string &)> log, sharing::WhileOn whileOn)
        : board_(std::move(board)),
          log_(std::move(log)),
          whileOn_(std::move(whileOn)),
          http_([this](Refusal why) { refusedAtTheDoor(why); })
    {}

    // Ends its streams and threads (the bench's server itself never does: it ends its process).
    ~PageServer() override;
    // The handlers and both threads hold this object's address, so it can be neither copied nor
    // moved.
    PageServer(const PageServer &) = delete;
    PageServer &operator=(const PageServer &) = delete;

    Result<> start(const std::string &secret);

    void called(const std::string &who, const std::string &line) noexcept override
    {
        try {
            history_.called(who, line);
        } catch (...) {
            // Out of memory: the page misses one line; the call goes on.
        }
        dirty_.store(true, std::memory_order_relaxed);
    }
    bool watching() const noexcept override { return streams_.load() > 0; }
    std::string address() const override
    {
        return "http://127.0.0.1:" + std::to_string(gate_->port()) + "/?key=" + gate_->secret();
    }
    std::string state() const override
    {
        const int open = streams_.load();
        return "served at http://127.0.0.1:" + std::to_string(gate_->port()) + "/, " +
               (open == 0 ? std::string("no page open") : std::to_string(open) + (open == 1 ? " page" : " pages") + " open");
    }

private:
    void routes();
    void lookAtTheBench();
    // The latest look, and its number, once it is newer than seen (waiting at most for).
    std::pair<std::shared_ptr<const Snapshot>, std::uint64_t> next(std::uint64_t seen,
                                                                   std::chrono::steady_clock::duration most);
    void openStream(httplib::Response &res);
    void refusedAtTheDoor(Refusal why) noexcept;

    std::shared_ptr<Board> board_;
    std::function<void(const std::string &)> log_;
    sharing::WhileOn whileOn_;
    History history_;
    std::unique_ptr<Gate> gate_;
    std::mutex refusalsLock_;
    std::chrono::steady_clock::time_point refusalsSaid_[2]{};
    Door http_;
    std::atomic<bool> dirty_{true};
    std::atomic<int> streams_{0};
    std::mutex lookLock_;
    std::condition_variable looked_;
    std::shared_ptr<const Snapshot> look_;
    std::uint64_t looks_ = 0;
    std::atomic<bool> ending_{false};
    std::thread listening_;
    std::thread looking_;
};

// Counts an open stream for as long as its response lives.
struct StreamCount {
    // Must not outlive the server whose counter it refers to.
    explicit StreamCount(std::atomic<int> &count) : count_(count) { ++count_; }
    ~StreamCount() { --count_; }
    // A copy would take the count down twice for one stream.
    StreamCount(const StreamCount &) = delete;
    StreamCount &operator=(const StreamCount &) = delete;
    std::atomic<int> &count_;
};

// Does more than its name says: it also forbids guessing the content type, showing the page in a
// frame and sending a Referer. The last matters because the first address carries the secret in
// its query.
void noStore(httplib::Response &res)
{
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Referrer-Policy", "no-referrer");
}

Result<> PageServer::start(const std::string &secret)
{
    http_.set_payload_max_length(kLargestBody);
    const int port = http_.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return failure("the page cannot listen on 127.0.0.1");
    http_.widenBacklog();
    gate_ = std::make_unique<Gate>(secret, port);
    routes();
    try {
        listening_ = std::thread([this] { http_.listen_after_bind(); });
        looking_ = std::thread([this] { lookAtTheBench(); });
    } catch (...) {
        return failure("the page's threads cannot start");
    }
    // Serving before it is handed out: a stop that came before the listening began would not end it.
    for (int k = 0; k < 2000 && !http_.is_running(); ++k)
        std::this_thread::sleep_for(1ms);
    return {};
}

PageServer::~PageServer()
{
    ending_.store(true);
    looked_.notify_all();
    http_.stop();
    if (listening_.joinable())
        listening_.join();
    // Its threads end before what they serve from does.
    http_.close();
    if (looking_.joinable())
        looking_.join();
}

void PageServer::refusedAtTheDoor(Refusal why) noexcept
{
    try {
        const auto now = std::chrono::steady_clock::now();
        {
            const std::lock_guard<std::mutex> guard(refusalsLock_);
            auto &said = refusalsSaid_[why == Refusal::otherUser ? 0 : 1];
            if (said != std::chrono::steady_clock::time_point{} && now - said < kRefusalsSaid)
                return;
            said = now;
        }
        log_(why == Refusal::otherUser
                 ? "refused a connection of another user (said at most once a minute)"
                 : "refused a connection: " + std::to_string(kServing) + " served and " + std::to_string(kWaiting) +
                       " waiting already (said at most once a minute)");
    } catch (...) {
        // Out of memory: the refusal goes unsaid.
    }
}

// The one place that looks at the board for the streams: however many pages are open, the bench is
// locked once per look.
void PageServer::lookAtTheBench()
{
    auto lastLook = std::chrono::steady_clock::time_point{};
    while (!ending_.load()) {
        const bool watched = streams_.load() > 0;
        // Sleeping before the flag is read gathers a burst: a hundred calls within one step lead
        // to one look.
        std::this_thread::sleep_for(watched ? kWatchedStep : kUnwatchedStep);
        const auto now = std::chrono::steady_clock::now();
        // The flag is read and cleared in one step and before the look, so a call that comes
        // during the look sets it again and gets its own round. On a quiet bench the second half
        // lets a watched page have a look about every tenth round (500 ms at steps of 50 ms).
        if (!dirty_.exchange(false) && !(watched && now - lastLook >= kQuietLook))
            continue;
        lastLook = now;
        try {
            auto copy = std::make_shared<const Snapshot>(look(*board_));
            // Before the look is published: a stream woken earlier could write its event without
            // the new reading and would send it only with the next look. No lock is held here, so
            // the board's, the history's and lookLock_ are not taken inside one another.
            history_.observe(*copy);
            {
                // Covers just the swap of a pointer and a number; the slow work of copying the
                // bench is already done.
                const std::lock_guard<std::mutex> guard(lookLock_);
                look_ = std::move(copy);
                ++looks_;
            }
            // All, since each open stream waits for the same look; after the lock is let go, so
            // that they need not wait for it again.
            looked_.notify_all();
        } catch (...) {
            // Out of memory: looked at again next time.
            dirty_.store(true);
        }
    }
}

// Hands back the newest look and skips those between: a stream that has seen 5 when the count is 8
// gets 8. It misses no call or reading by that as long as the history still keeps them, since
// those are followed by their own numbers. When the time runs out it returns the old number, or a
// null look if there was none yet, and the caller must test for both.
std::pair<std::shared_ptr<const Snapshot>, std::uint64_t> PageServer::next(std::uint64_t seen,
                                                                          std::chrono::steady_clock::duration most)
{
    std::unique_lock<std::mutex> guard(lookLock_);
    (void)looked_.wait_for(guard, most, [&] { return (looks_ > seen && look_ != nullptr) || ending_.load(); });
    return {look_, looks_};
}

void PageServer::openStream(httplib::Response &res)
{
    if (streams_.load() >= kMostStreams) {
        res.status = 503;
        res.set_content("the bench serves " + std::to_string(kMostStreams) + " open pages already", "text/plain");
        return;
    }
    // Shared because the provider below is kept as a copyable function. The count falls when its
    // last copy goes, however the stream ended.
    auto count = std::make_shared<StreamCount>(streams_);
    // How far this one stream has come. A new page starts at zeros and so gets all the calls and
    // readings still kept in its first event.
    struct Seen {
        std::uint64_t look = 0;
        std::uint64_t calls = 0;
        std::uint64_t points = 0;
    };
    auto seen = std::make_shared<Seen>();
    // The latest look may be old on a bench nobody watched; this asks for a fresh one to follow
    // it.
    dirty_.store(true);
    noStore(res);
    // httplib calls the provider again and again until it returns false. One call waits for a look
    // and writes one event, and it holds a pool thread meanwhile.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, count, seen](std::size_t /*offset*/, httplib::DataSink &sink) {
            try {
                const auto [copy, number] = next(seen->look, kKeepAlive);
                if (ending_.load())
                    return false;
                std::string event;
                if (copy == nullptr || number == seen->look) {
                    // A line that starts with a colon is a comment in an event stream, which the
                    // browser ignores. Writing it is what shows that a page has gone.
                    event = ":\n\n";
                } else {
                    // Sent with the first look only: it tells the browser to wait 1000 ms before
                    // it connects again after a break.
                    event = seen->look == 0 ? "retry: 1000\n" : "";
                    seen->look = number;
                    // The data must stay on one line, as a line break would end the field;
                    // jsonString writes line breaks as escapes. The empty line ends the event. The
                    // call also moves this stream's two positions forward.
                    event += "data: " + eventJson(*copy, history_, seen->calls, seen->points) + "\n\n";
                }
                return sink.write(event.data(), event.size());
            } catch (...) {
                // An exception ends this stream alone; the browser then connects again and starts
                // from zeros.
                return false;
            }
        });
}

void PageServer::routes()
{
    // Every request, whatever it asks, first shows that it comes from the page's own browser.
    http_.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        Asked asked;
        asked.host = req.get_header_value("Host");
        asked.header = req.get_header_value("X-Panel-Key");
        asked.query = req.get_param_value("key");
        asked.origin = req.get_header_value("Origin");
        asked.fetchSite = req.get_header_value("Sec-Fetch-Site");
        asked.pageItself = req.method == "GET" && req.path == "/";
        switch (gate_->check(asked)) {
        case Verdict::allowed: return httplib::Server::HandlerResponse::Unhandled;
        case Verdict::wrongHost:
            res.status = 403;
            res.set_content("refused: the page answers requests for 127.0.0.1:" + std::to_string(gate_->port()) +
                                " only",
                            "text/plain");
            break;
        case Verdict::noSecret:
            res.status = 403;
            res.set_content("refused: open the address 'picoamp-bench panel' prints", "text/plain");
            break;
        case Verdict::foreignOrigin:
            res.status = 403;
            res.set_content("refused: asked for by a page of another origin than " + gate_->origin(), "text/plain");
            break;
        }
        noStore(res);
        return httplib::Server::HandlerResponse::Handled;
    });
    // Anything refused or malformed leaves a line in the bench's log (the path only: never a key).
    http_.set_logger([this](const httplib::Request &req, const httplib::Response &res) {
        if (res.status < 400)
            return;
        std::string path = req.path.substr(0, 80);
        std::replace_if(
            path.begin(), path.end(),
            [](char c) { return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f; }, '?');
        log_(std::to_string(res.status) + " for " + (req.method.empty() ? std::string("a malformed request") : req.method.substr(0, 10) + " " + path) +
             (res.body.empty() ? std::string() : ": " + res.body.substr(0, 120)));
    });
    http_.Get("/", [](const httplib::Request & /*req*/, httplib::Response &res) {
        noStore(res);
        // The page takes the secret from its address into its script and out of the address bar
        // (and so out of the history).
        res.set_header("Content-Security-Policy", "default-src 'none'; script-src 'unsafe-inline'; style-src "
                                                  "'unsafe-inline'; connect-src 'self'; img-src data:; "
                                                  "frame-ancestors 'none'; form-action 'none'");
        res.set_content(kPage, "text/html; charset=utf-8");
    });
    http_.Get("/events", [this](const httplib::Request & /*req*/, httplib::Response &res) { openStream(res); });
    http_.Get("/transcript.txt", [this](const httplib::Request & /*req*/, httplib::Response &res) {
        noStore(res);
        res.set_header("Content-Disposition", "attachment; filename=\"bench-transcript.txt\"");
        res.set_content(history_.transcript(), "text/plain; charset=utf-8");
    });
    http_.Get("/readings.csv", [this](const httplib::Request & /*req*/, httplib::Response &res) {
        noStore(res);
        res.set_header("Content-Disposition", "attachment; filename=\"bench-readings.csv\"");
        res.set_content(history_.csv(), "text/csv");
    });
    http_.Post("/key", [this](const httplib::Request &req, httplib::Response &res) {
        noStore(res);
        Result<std::string> pressed = failure("");
        // A key is a use of the bench, as a program's call is: it keeps it on, and is refused once
        // the bench is switching itself off, its state already kept without the key.
        if (!whileOn_([&] { pressed = press(*board_, req.body); })) {
            res.status = 503;
            res.set_content("the bench is switching itself off; the key was not pressed", "text/plain");
            return;
        }
        if (!pressed.ok()) {
            res.status = 400;
            res.set_content(pressed.error, "text/plain");
            return;
        }
        dirty_.store(true);
        res.set_content(*pressed.value, "text/plain");
    });
}

}  // namespace

Result<std::unique_ptr<sharing::Onlooker>> servePage(std::shared_ptr<Board> board,
                                                     std::function<void(const std::string &)> log,
                                                     sharing::WhileOn whileOn)
{
    const Result<std::string> secret = freshSecret();
    if (!secret.ok())
        return failure(secret.error);
    auto server = std::make_unique<PageServer>(std::move(board), std::move(log), std::move(whileOn));
    if (const Result<> started = server->start(*secret.value); !started.ok())
        return failure(started.error);
    return std::unique_ptr<sharing::Onlooker>(std::move(server));
}

}  // namespace sim::panel
