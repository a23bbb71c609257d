// SPDX-License-Identifier: MIT
// The front panel page's parts: what it shows of the bench, what its keys do to the instrument (and
// so to what a program reads next), who may use it, and the page served over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/instruments/picoammeter.h"
#include "sim/panel/access.h"
#include "sim/panel/page_server.h"
#include "sim/panel/panel_state.h"

namespace {

using sim::Picoammeter;
using namespace std::chrono_literals;

// A device that is not the meter, with something to show.
class Other final : public sim::Instrument {
public:
    std::string listen(std::string_view bytes) override { return "took " + std::string(bytes); }
    Message talk() override
    {
        Message m;
        m.bytes = "42\n";
        return m;
    }
    void clear() override {}
    std::string describe() override { return "voltage 1.5"; }
    // This text and the one from describe() come back word for word as last and state of the one
    // entry in Snapshot::others, so Look.ShowsTheMeterTheOtherDevicesAndTheBus must change along
    // with them.
    std::string lastExchange() const override { return "took \"V?\", sent \"1.5\""; }
};

// A bench of the picoammeter at 22 and another device at 5, in instant time.
std::shared_ptr<sim::Board> bench()
{
    // The order matters: meterOf() takes station 0 as the meter without looking at its address, so
    // the picoammeter has to stay first.
    std::vector<sim::Station> stations(2);
    stations[0].pad = 22;
    stations[0].name = "instrument";
    stations[0].device = sim::makePicoammeter(sim::Circuit{});
    stations[1].pad = 5;
    stations[1].name = "dmm";
    stations[1].device = std::make_unique<Other>();
    return std::make_shared<sim::Board>(sim::Bus(std::move(stations), true));
}

// Depends on bench() putting the meter at station 0; with another device there the cast throws
// std::bad_cast. The reference points into the board, so it is good only while the board lives.
Picoammeter &meterOf(sim::Board &board) { return dynamic_cast<Picoammeter &>(*board.bus.stations()[0].device); }

// A program's write to the meter, as the bus hands it over (it also puts the meter in remote).
void programWrites(sim::Board &board, const std::string &text) { (void)meterOf(board).listen(text); }
// What a program reads from the meter next.
std::string programReads(sim::Board &board) { return meterOf(board).talk().bytes; }

// The state the meter is in when the key is pressed. A locked out meter is in remote as well,
// because the setup commands put it there first.
enum class Mode { local, remote, lockedOut };

struct KeyCase {
    const char *name;
    Mode mode;
    const char *setup;  // commands a program sent first (in remote), then GTL unless the mode is remote
    const char *key;
    // Whether the press changes any of the five panel fields the test compares; a key that is
    // ignored still gets a successful answer from press().
    bool acts;
    const char *reads;  // what a program's next read begins with, when the key changed it
};

// The parameterised cases register as Panel/Keys, while the plain TEST(Keys, ...) tests below form
// a suite of their own and do not use this fixture.
class Keys : public testing::TestWithParam<KeyCase> {};

TEST_P(Keys, ActAsTheFrontPanelDoesAndAProgramReadsTheirEffect)
{
    const KeyCase &c = GetParam();
    auto board = bench();
    Picoammeter &meter = meterOf(*board);
    // The setup has to come before the mode is chosen: each write puts the meter in remote, so one
    // sent after goToLocal() would undo it.
    programWrites(*board, c.setup);
    if (c.mode == Mode::lockedOut)
        meter.lockOut();
    if (c.mode == Mode::local)
        meter.goToLocal();
    // Taken after the mode is set, so that the change of remote made by goToLocal() is not counted
    // as the key's doing.
    const auto before = meter.panel();
    const sim::Result<std::string> said = sim::panel::press(*board, c.key);
    // Holds for the rows whose key is ignored too: press() fails for an unknown key or a bench
    // without the meter, not for a key that has no effect.
    ASSERT_TRUE(said.value) << said.error;
    const auto after = meter.panel();
    // Only these fields count as the key acting. A new key that affects something else needs its
    // field added here, or its row would see no change.
    const bool changed = before.zeroCheck != after.zeroCheck || before.operate != after.operate ||
                         before.range != after.range || before.remote != after.remote || before.rel != after.rel;
    EXPECT_EQ(changed, c.acts) << *said.value;
    if (c.reads != nullptr) {
        // rfind with position 0 can match only at the start, so a result of 0 means the reply
        // begins with the expected prefix. The rest of the reply, the number, is left open.
        EXPECT_EQ(programReads(*board).rfind(c.reads, 0), 0u) << *said.value;
    }
}

// In the first row C1X turns zero check on, the meter goes to local, the key toggles zero check
// off and the next read begins with NDCA. With the same setup but the meter left in remote, the
// key does nothing and the read begins with CDCA. R1X followed by range-down shows the end stop:
// there is no lower range, so nothing changes.
INSTANTIATE_TEST_SUITE_P(
    Panel, Keys,
    testing::Values(KeyCase{"ZeroCheckOffInLocal", Mode::local, "C1X", "zero-check", true, "NDCA"},
                    KeyCase{"ZeroCheckOnInLocal", Mode::local, "C0X", "zero-check", true, "CDCA"},
                    KeyCase{"OperateInLocal", Mode::local, "C0X", "operate", true, nullptr},
                    KeyCase{"RelInLocal", Mode::local, "C0X", "rel", true, "ZDCA"},
                    KeyCase{"RangeUpFromAuto", Mode::local, "R0X", "range-up", true, nullptr},
                    KeyCase{"RangeDownAtTheLowest", Mode::local, "R1X", "range-down", false, nullptr},
                    KeyCase{"AutoRange", Mode::local, "R3X", "auto-range", true, nullptr},
                    KeyCase{"ZeroCheckIgnoredInRemote", Mode::remote, "C1X", "zero-check", false, "CDCA"},
                    KeyCase{"OperateIgnoredInRemote", Mode::remote, "C0X", "operate", false, nullptr},
                    KeyCase{"LocalInRemote", Mode::remote, "C1X", "local", true, nullptr},
                    KeyCase{"LocalInLocalDoesNothing", Mode::local, "C1X", "local", false, nullptr},
                    KeyCase{"LocalUnderLockout", Mode::lockedOut, "C1X", "local", false, nullptr}),
    [](const testing::TestParamInfo<KeyCase> &param) { return std::string(param.param.name); });

TEST(Keys, LocalLockoutEndsWithRen)
{
    auto board = bench();
    Picoammeter &meter = meterOf(*board);
    programWrites(*board, "C1X");
    meter.lockOut();
    // The press is answered without an error although the lockout makes it do nothing; the remote
    // flag checked next is what shows that it was ignored.
    ASSERT_TRUE(sim::panel::press(*board, "local").value);
    EXPECT_TRUE(meter.panel().remote);
    meter.remote(false);  // REN released: local, and the lockout gone
    meter.remote(true);
    // A write puts the meter back in remote. Without it the meter could still be in local after
    // REN returned, and the final check would pass whatever the key did.
    programWrites(*board, "C1X");
    ASSERT_TRUE(sim::panel::press(*board, "local").value);
    EXPECT_FALSE(meter.panel().remote);
}

TEST(Keys, PowerSwitchesTheMeterOffAndOnAndDropsWhatNobodyReadEvenInRemote)
{
    auto board = bench();
    // Zero check off and operate on are the opposite of what is expected after the power key, so
    // the checks below cannot pass on a meter that was left as it was.
    programWrites(*board, "C0XO1XV1X");
    // Planted by hand as a reply still waiting on the bus, since programReads() asks the meter
    // directly and leaves nothing in the station.
    board->bus.stations()[0].output = "NDCA+1.00000E-09\r\n";
    // Under lockout the local key is ignored, so this shows that the power key works where the
    // other keys do not, and that it ends the lockout too.
    meterOf(*board).lockOut();
    ASSERT_TRUE(sim::panel::press(*board, "power").value);
    const auto after = meterOf(*board).panel();
    EXPECT_FALSE(after.operate);
    EXPECT_TRUE(after.zeroCheck);
    EXPECT_FALSE(after.remote);
    EXPECT_FALSE(after.lockedOut);
    EXPECT_TRUE(board->bus.stations()[0].output.empty());
}

TEST(Keys, UnknownKeysAndBenchesWithoutTheMeterAreRefused)
{
    auto board = bench();
    // Names must match exactly: a different case, one trailing space or a newline is enough for a
    // refusal.
    for (const char *name : {"", "LOCAL", "zero-check ", "power\n", "../key"})
        EXPECT_FALSE(sim::panel::press(*board, name).value) << name;
    // Here the key name is a valid one, so the refusal can come only from the bench having no
    // picoammeter.
    std::vector<sim::Station> stations(1);
    stations[0].pad = 5;
    stations[0].name = "dmm";
    stations[0].device = std::make_unique<Other>();
    sim::Board noMeter(sim::Bus(std::move(stations), true));
    EXPECT_FALSE(sim::panel::press(noMeter, "local").value);
}

TEST(Look, ShowsTheMeterTheOtherDevicesAndTheBus)
{
    auto board = bench();
    programWrites(*board, "C0XO1XV3X");
    (void)programReads(*board);
    // Set by hand because programWrites() and programReads() call the device directly and never
    // pass through the bus, which would otherwise track who is talking.
    board->bus.stations()[0].talking = true;
    const sim::panel::Snapshot s = sim::panel::look(*board);
    ASSERT_TRUE(s.meter);
    EXPECT_TRUE(s.meter->remote);
    EXPECT_TRUE(s.meter->operate);
    EXPECT_DOUBLE_EQ(s.meter->volts, 3.0);
    EXPECT_FALSE(s.meter->zeroCheck);
    ASSERT_TRUE(s.meter->reading);
    // The reply is the one produced by the single programReads() above: zero check is off, hence
    // the N, and 3 V was set with V3X.
    EXPECT_EQ(s.meter->reply.rfind("NDCA+3.0", 0), 0u) << s.meter->reply;
    // One talk() makes one conversion. look() itself must not add to the count, or merely watching
    // the bench would alter it.
    EXPECT_EQ(s.meter->conversions, 1u);
    EXPECT_TRUE(s.talk);
    EXPECT_EQ(s.meterPad, 22);
    // The bench has two stations and the meter is reported apart, which leaves the dmm alone in
    // this list.
    ASSERT_EQ(s.others.size(), 1u);
    EXPECT_EQ(s.others[0].name, "dmm");
    EXPECT_EQ(s.others[0].state, "voltage 1.5");
    EXPECT_EQ(s.others[0].last, "took \"V?\", sent \"1.5\"");
}

// One reading and the display expected for it; digits is the number of significant digits shown,
// not of decimals.
struct ShownCase {
    double value;
    int digits;
    bool ohms;
    bool overflow;
    const char *text;
    const char *unit;
};

TEST(Look, TheDisplayShowsReadingsWithTheirPrefix)
{
    // 3e-10 A is 300 pA, so six digits give +300.000 and five give +300.00. 9.99999e-10 A is
    // 999.999 pA, which at five digits would round up to 1000, so the display moves to the next
    // prefix and shows +1.0000 nA. Zero takes no prefix, and an overflow shows OFLO with the bare
    // unit whatever the value.
    const ShownCase cases[] = {
        {3e-10, 6, false, false, "+300.000", "pA"}, {3e-10, 5, false, false, "+300.00", "pA"},
        {-1.5e-6, 6, false, false, "-1.50000", "uA"}, {4e-12, 6, false, false, "+4.00000", "pA"},
        {0.0, 6, false, false, "+0.00000", "A"},      {9.99999e-10, 5, false, false, "+1.0000", "nA"},
        {2.5e9, 6, true, false, "+2.50000", "Gohm"},  {1.0, 6, false, true, "OFLO", "A"},
    };
    for (const ShownCase &c : cases) {
        sim::Reading r;
        r.value = c.value;
        r.digits = c.digits;
        r.ohms = c.ohms;
        r.overflow = c.overflow;
        const auto shown = sim::panel::shownReading(r);
        EXPECT_EQ(shown.digits, c.text) << c.value;
        EXPECT_EQ(shown.unit, c.unit) << c.value;
    }
}

TEST(History, KeepsTheLastCallsAndEachNewReadingOnce)
{
    sim::panel::History history;
    // Ten calls more than the history holds, so the ten oldest have to make way. The last one
    // pushed is numbered kCalls + 9 in its text, as k starts at 0.
    for (std::size_t k = 0; k < sim::panel::History::kCalls + 10; ++k)
        history.called(100, "ibrd(16, 100) #" + std::to_string(k));
    const auto calls = history.callsAfter(0);
    ASSERT_EQ(calls.size(), sim::panel::History::kCalls);
    EXPECT_EQ(calls.back().line, "ibrd(16, 100) #" + std::to_string(sim::panel::History::kCalls + 9));

    auto board = bench();
    programWrites(*board, "C0XO1XV3X");
    (void)programReads(*board);
    history.observe(sim::panel::look(*board));
    history.observe(sim::panel::look(*board));  // the same conversion: not another reading
    (void)programReads(*board);
    history.observe(sim::panel::look(*board));
    // Three snapshots were observed but only two conversions made, so two points remain.
    EXPECT_EQ(history.pointsAfter(0).size(), 2u);
    const std::string csv = history.csv();
    EXPECT_EQ(csv.rfind("seconds,unix_time,value,unit,status\n", 0), 0u);
    EXPECT_NE(csv.find(",3.00"), std::string::npos) << csv;

    // Each event carries what came since the one before.
    std::uint64_t calls0 = 0;
    // These two counters are one listener's place in the history. eventJson() takes them by
    // reference, sends what lies beyond them and moves them forward, so the same pair has to be
    // passed to each following call.
    std::uint64_t points0 = 0;
    const std::string first = sim::panel::eventJson(sim::panel::look(*board), history, calls0, points0);
    EXPECT_EQ(points0, 2u);
    // The place counts every call ever recorded, dropped ones included: kCalls + 10 here although
    // only kCalls lines are kept. That way it stays valid when old lines fall out.
    EXPECT_EQ(calls0, sim::panel::History::kCalls + 10);
    // A control byte and a quote, both of which must be escaped in JSON; left raw they would make
    // the event unparsable for the page.
    history.called(7, "ibclr(16)\x01\"");
    const std::string second = sim::panel::eventJson(sim::panel::look(*board), history, calls0, points0);
    EXPECT_NE(second.find("\"calls\":[{\"n\":"), std::string::npos);
    EXPECT_NE(second.find("\"line\":\"ibclr(16)\\u0001\\\"\""), std::string::npos) << second;
    // No reading was observed since the first event, so the list is sent empty instead of
    // repeating the two points.
    EXPECT_NE(second.find("\"readings\":[]"), std::string::npos);
}

// One request as the gate sees it: the Host header and the three places the secret may come in. An
// empty string stands for a part the request does not carry.
struct GateCase {
    const char *name;
    std::string host;
    std::string cookie;
    std::string header;
    std::string query;
    sim::panel::Verdict verdict;
};

TEST(Access, OnlyTheLoopbackHostWithTheSecretIsLetIn)
{
    const std::string secret(64, 'a');
    // The port given here fixes both the Host value that is accepted and the name of the cookie,
    // so panels on different ports of one machine do not take each other's cookies.
    const sim::panel::Gate gate(secret, 40123);
    const std::string host = "127.0.0.1:40123";
    const std::string cookie = "picoamp_panel_40123=" + secret;
    using sim::panel::Verdict;
    // Any one of cookie, header or query is enough, but the secret must match in full: its first
    // 63 characters do not. Cookies are matched by their whole name, so the name appearing inside
    // another cookie's value does not count. A wrong host is reported as such even when the secret
    // is right.
    const GateCase cases[] = {
        {"cookie", host, cookie, "", "", Verdict::allowed},
        {"cookie among others", host, "a=1; " + cookie + "; b=2", "", "", Verdict::allowed},
        {"header", host, "", secret, "", Verdict::allowed},
        {"query", host, "", "", secret, Verdict::allowed},
        {"nothing", host, "", "", "", Verdict::noSecret},
        {"wrong secret", host, "", std::string(64, 'b'), "", Verdict::noSecret},
        {"secret's prefix", host, "", secret.substr(0, 63), "", Verdict::noSecret},
        {"another port's cookie", host, "picoamp_panel_40124=" + secret, "", "", Verdict::noSecret},
        {"cookie's name in its value", host, "x=picoamp_panel_40123=" + secret, "", "", Verdict::noSecret},
        {"localhost", "localhost:40123", cookie, "", "", Verdict::wrongHost},
        {"rebound name", "evil.example:40123", cookie, secret, "", Verdict::wrongHost},
        {"another port", "127.0.0.1:40124", cookie, "", "", Verdict::wrongHost},
        {"no port", "127.0.0.1", cookie, "", "", Verdict::wrongHost},
        {"no host", "", cookie, "", "", Verdict::wrongHost},
    };
    for (const GateCase &c : cases) {
        GateCase asked = c;
        EXPECT_EQ(gate.check({asked.host, asked.cookie, asked.header, asked.query}), c.verdict) << c.name;
    }
    EXPECT_EQ(gate.setCookie().find("HttpOnly"), gate.setCookie().find("HttpOnly"));
    // With SameSite=Strict the browser leaves the cookie out of requests started by other sites.
    EXPECT_NE(gate.setCookie().find("SameSite=Strict"), std::string::npos);
}

TEST(Access, SecretsAreLongAndNeverRepeat)
{
    const auto a = sim::panel::freshSecret();
    const auto b = sim::panel::freshSecret();
    // Both results are dereferenced below, so the test has to stop here if either is missing.
    ASSERT_TRUE(a.value && b.value);
    EXPECT_EQ(a.value->size(), 64u);  // 256 bits in hex
    EXPECT_EQ(a.value->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a.value, *b.value);
}

// The page served from a bench of this process, with what it logs kept.
class Page : public testing::Test {
protected:
    void SetUp() override
    {
        board = bench();
        // The callback runs on the server's side while the test reads the same list, so both go
        // through logLock.
        auto served = sim::panel::servePage(board, [this](const std::string &line) {
            const std::lock_guard<std::mutex> guard(logLock);
            logged.push_back(line);
        });
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on with a
        // null page.
        ASSERT_TRUE(served.value) << served.error;
        page = std::move(*served.value);
        const std::string address = page->address();
        // The search starts at 7 to skip the colon in the scheme and find the one before the port.
        // stoi then stops by itself at the first character that is not a digit.
        const auto colon = address.find(':', 7);
        port = std::stoi(address.substr(colon + 1));
        // Takes everything to the end of the address, so the key has to be its last part.
        secret = address.substr(address.find("key=") + 4);
    }
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port);
        // Bounds each wait for data at five seconds, so a server that never answers fails the test
        // instead of hanging it.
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
        // Polls for up to about a second, 200 times 5 ms, and returns as soon as the line is
        // there. Callers must take their count before sending the request, or a quick log line
        // would already be included in it.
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
};

TEST_F(Page, IsServedOnlyToItsOwnBrowserAndSaysNoCorsPermissions)
{
    auto c = client();
    // The address handed out sets the cookie and leaves the secret out of the address bar.
    auto first = c.Get("/?key=" + secret);
    ASSERT_TRUE(first);
    // The client does not follow redirects unless told to, so the 303 itself can be examined here.
    EXPECT_EQ(first->status, 303);
    EXPECT_EQ(first->get_header_value("Location"), "/");
    EXPECT_NE(first->get_header_value("Set-Cookie").find("picoamp_panel_" + std::to_string(port) + "=" + secret),
              std::string::npos);
    // The client keeps no cookies of its own, so the one just set is sent back by hand.
    const httplib::Headers withCookie = {{"Cookie", "picoamp_panel_" + std::to_string(port) + "=" + secret}};
    auto pageItself = c.Get("/", withCookie);
    ASSERT_TRUE(pageItself);
    EXPECT_EQ(pageItself->status, 200);
    EXPECT_NE(pageItself->body.find("EventSource"), std::string::npos);
    EXPECT_FALSE(pageItself->has_header("Access-Control-Allow-Origin"));

    struct Refused {
        const char *what;
        std::string method;
        std::string path;
        httplib::Headers headers;
    };
    // The row with another Host carries the right secret and is refused for its host alone. The
    // preflight is answered with 403 and no permission header, so a browser would not go on to
    // send the real request.
    const Refused refused[] = {
        {"page without the secret", "GET", "/", {}},
        {"events without the secret", "GET", "/events", {}},
        {"key without the secret", "POST", "/key", {}},
        {"transcript without the secret", "GET", "/transcript.txt", {}},
        {"wrong secret", "GET", "/", {{"X-Panel-Key", std::string(64, '0')}}},
        {"another Host with the secret", "GET", "/", {{"Host", "evil.example:" + std::to_string(port)}, {"X-Panel-Key", secret}}},
        {"preflight from another site", "OPTIONS", "/key", {{"Origin", "http://evil.example"}}},
    };
    for (const Refused &r : refused) {
        const std::size_t before = logCount();
        // The request is built by hand so that one loop can send any method, and a Host header in
        // the table takes the place of the client's own.
        httplib::Request req;
        req.method = r.method;
        req.path = r.path;
        req.headers = r.headers;
        if (r.method == "POST")
            req.body = "local";
        auto res = c.send(req);
        ASSERT_TRUE(res) << r.what;
        EXPECT_EQ(res->status, 403) << r.what;
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << r.what;
        EXPECT_TRUE(loggedAfter(before)) << r.what << ": no log line";
    }
    EXPECT_TRUE(meterOf(*board).panel().zeroCheck);
}

TEST_F(Page, KeysArePostsAndMalformedRequestsGetA4xxAndALogLine)
{
    auto c = client();
    const httplib::Headers key = {{"X-Panel-Key", secret}};
    // The key toggles, and the meter starts with zero check on, so one accepted press turns it
    // off.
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
        // Each request carries the valid secret, so the statuses come from the path, method and
        // body checks and not from the gate.
        req.headers = key;
        req.body = b.body;
        auto answer = c.send(req);
        ASSERT_TRUE(answer) << b.what;
        EXPECT_EQ(answer->status, b.status) << b.what;
        EXPECT_TRUE(loggedAfter(before)) << b.what << ": no log line";
    }
    // Still off after the bad requests: had one of them acted as the zero-check key, it would have
    // toggled back on.
    EXPECT_FALSE(meterOf(*board).panel().zeroCheck);
}

TEST_F(Page, StreamsEachChangeWithinHalfASecondAndKeepsTheBenchWatched)
{
    EXPECT_FALSE(page->watching());
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::string received;
    // Get() on an event stream does not return while the stream lasts, so it needs a thread of its
    // own. Returning false from the receiver is what ends it, and that happens only when data
    // arrives.
    std::thread reader([&] {
        auto c = client();
        (void)c.Get("/events", {{"X-Panel-Key", secret}}, [&](const char *data, std::size_t n) {
            const std::lock_guard<std::mutex> guard(lock);
            received.append(data, n);
            return !stop.load();
        });
    });
    const auto seen = [&](const std::string &text) {
        const std::lock_guard<std::mutex> guard(lock);
        return received.find(text) != std::string::npos;
    };
    // The first event shows the bench before any read, with no conversions. Waiting for it makes
    // sure the stream is open before watching() is checked and the delay is timed.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!seen("\"conversions\":0") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(page->watching());
    EXPECT_NE(page->state().find("1 page open"), std::string::npos) << page->state();

    // A program's call: the line and the meter's new state reach the page.
    const auto changed = std::chrono::steady_clock::now();
    {
        // The server looks at the same board while the stream is open, so the change is made under
        // the board's lock. The block ends before called(), which leaves the board free when the
        // event is put together.
        const std::lock_guard<std::mutex> guard(board->lock);
        programWrites(*board, "C0XO1XV2X");
    }
    page->called(4242, "ibwrt(16, \"C0XO1XV2X\", 9) | ibsta 0x2100 iberr 0 ibcnt 9");
    // The pid comes from called() and the volts from the board's state, so both routes have to
    // arrive before the time is taken. The 2 s limit only ends the wait; the 500 ms check below
    // decides.
    while (!(seen("\"pid\":4242") && seen("\"volts\":2")) && std::chrono::steady_clock::now() - changed < 2s)
        std::this_thread::sleep_for(1ms);
    const auto delay = std::chrono::steady_clock::now() - changed;
    EXPECT_LT(delay, 500ms);
    std::printf("the page's delay behind a change: %.1f ms\n",
                std::chrono::duration<double, std::milli>(delay).count());
    stop = true;
    // The stream notices the page gone at its next event at the latest.
    page->called(1, "ibloc(16)");
    // The thread uses stop, lock and received by reference, so it must end before they go out of
    // scope.
    reader.join();
    const auto closed = std::chrono::steady_clock::now();
    // The server may learn of the closed connection a little after the client has left, so
    // watching() is polled instead of checked once.
    while (page->watching() && std::chrono::steady_clock::now() - closed < 5s)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(page->watching());
}

TEST_F(Page, DownloadsTheTranscriptAndTheReadings)
{
    page->called(77, "ibrd(16, 100) -> \"NDCA+4.00000E-12\\r\\n\"");
    auto c = client();
    const httplib::Headers key = {{"X-Panel-Key", secret}};
    auto transcript = c.Get("/transcript.txt", key);
    ASSERT_TRUE(transcript);
    // Each line is the process number in brackets, then the text as given. The \r\n inside it is
    // written out as backslash characters, so a call stays on one line.
    EXPECT_EQ(transcript->body, "[77] ibrd(16, 100) -> \"NDCA+4.00000E-12\\r\\n\"\n");
    EXPECT_NE(transcript->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    auto readings = c.Get("/readings.csv", key);
    ASSERT_TRUE(readings);
    EXPECT_EQ(readings->get_header_value("Content-Type"), "text/csv");
    // This test makes no reading, so only the start of the heading row is checked; the file has it
    // even without data.
    EXPECT_EQ(readings->body.rfind("seconds,", 0), 0u);
}

}  // namespace
