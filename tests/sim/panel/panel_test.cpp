// SPDX-License-Identifier: MIT
// The front panel page's parts: what it shows of the bench, what its keys do to the instrument (and
// so to what a program reads next), and who may use it.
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
using panel_bench::Other;
using panel_bench::bench;
using panel_bench::meterOf;
using panel_bench::programReads;
using panel_bench::programWrites;

// Who has the meter when the key is pressed. The setup's write puts it in remote, so remote needs
// no further step, while local and lockedOut each take one more call.
enum class Mode { local, remote, lockedOut };

// One key pressed in one situation, with what must come of it.
struct KeyCase {
    const char *name;
    Mode mode;
    const char *setup;  // commands a program sent first (in remote), then GTL unless the mode is remote
    const char *key;
    // Whether the press changes the meter's state. A key that is ignored is still a known key, so
    // press() reports no error for it.
    bool acts;
    const char *reads;  // what a program's next read begins with, when the key changed it
};

class Keys : public testing::TestWithParam<KeyCase> {};

// Takes the panel's state before and after the press and compares the two, then reads as a program
// would, so that the effect is checked on the bus as well as on the panel.
TEST_P(Keys, ActAsTheFrontPanelDoesAndAProgramReadsTheirEffect)
{
    const KeyCase &c = GetParam();
    auto board = bench();
    Picoammeter &meter = meterOf(*board);
    // Comes first, as the write itself puts the meter in remote; done after goToLocal() it would
    // undo it.
    programWrites(*board, c.setup);
    if (c.mode == Mode::lockedOut)
        meter.lockOut();
    if (c.mode == Mode::local)
        meter.goToLocal();
    const auto before = meter.panel();
    const sim::Result<std::string> said = sim::panel::press(*board, c.key);
    ASSERT_TRUE(said.ok()) << said.error;
    const auto after = meter.panel();
    // remote is among the fields compared, since it is all that the local key changes.
    const bool changed = before.zeroCheck != after.zeroCheck || before.operate != after.operate ||
                         before.range != after.range || before.remote != after.remote || before.rel != after.rel;
    EXPECT_EQ(changed, c.acts) << *said.value;
    if (c.reads != nullptr) {
        // Only the start is compared: the letters before the number tell the meter's state, and
        // the number is left out. Zero check gives CDCA, rel ZDCA, and neither of them NDCA.
        EXPECT_EQ(programReads(*board).rfind(c.reads, 0), 0u) << *said.value;
    }
}

// ZeroCheckOffInLocal, traced: C1X turns zero check on, GTL gives the panel its keys back, the key
// toggles zero check off, and the next read begins with NDCA. In remote the same key does nothing
// and the read begins with CDCA.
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

// The same key is pressed twice, under lockout and after REN has dropped and come back, and only
// the second press may take the meter out of remote.
TEST(Keys, LocalLockoutEndsWithRen)
{
    auto board = bench();
    Picoammeter &meter = meterOf(*board);
    programWrites(*board, "C1X");
    meter.lockOut();
    // The press is accepted although it does nothing; the meter's state, not the result, tells
    // whether the key worked.
    ASSERT_TRUE(sim::panel::press(*board, "local").value);
    EXPECT_TRUE(meter.panel().remote);
    meter.remote(false);  // REN released: local, and the lockout gone
    meter.remote(true);
    // Puts the meter in remote again, so that the last check sees the key take it out and not a
    // meter that was in local anyway.
    programWrites(*board, "C1X");
    ASSERT_TRUE(sim::panel::press(*board, "local").value);
    EXPECT_FALSE(meter.panel().remote);
}

TEST(Keys, PowerSwitchesTheMeterOffAndOnAndDropsWhatNobodyReadEvenInRemote)
{
    auto board = bench();
    programWrites(*board, "C0XO1XV1X");
    // A reply left waiting, put there by hand, to show that the power switch clears what the bus
    // still holds for the meter and not just the meter's own settings.
    board->bus.stations()[0].output = "NDCA+1.00000E-09\r\n";
    // Lockout stops the local key, so it is the hardest state in which to show that the power
    // switch works regardless.
    meterOf(*board).lockOut();
    ASSERT_TRUE(sim::panel::press(*board, "power").value);
    // One press goes off and on again: O1 and C0 from the setup are gone, and operate off and zero
    // check on are back.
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
    // Names must match exactly: upper case, a trailing space or a line end is enough to be
    // refused, and so is the empty name.
    for (const char *name : {"", "LOCAL", "zero-check ", "power\n", "../key"})
        EXPECT_FALSE(sim::panel::press(*board, name).value) << name;
    // A board whose only device is not the meter. "local" is a good name, so the refusal can only
    // come from the missing meter.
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
    // Set by hand, since no bus traffic runs here; look() must pass it on as talk.
    board->bus.stations()[0].talking = true;
    const sim::panel::Snapshot s = sim::panel::look(*board);
    ASSERT_TRUE(s.meter);
    EXPECT_TRUE(s.meter->remote);
    EXPECT_TRUE(s.meter->operate);
    EXPECT_DOUBLE_EQ(s.meter->volts, 3.0);
    EXPECT_FALSE(s.meter->zeroCheck);
    ASSERT_TRUE(s.meter->reading);
    EXPECT_EQ(s.meter->reply.rfind("NDCA+3.0", 0), 0u) << s.meter->reply;
    // One read made one conversion, and look() must not start another: the page looks again and
    // again, and a program's readings must not change because of it.
    EXPECT_EQ(s.meter->conversions, 1u);
    EXPECT_TRUE(s.talk);
    EXPECT_EQ(s.meterPad, 22);
    ASSERT_EQ(s.others.size(), 1u);
    // These texts are the fixed ones that Other returns, so they show that look() carries a
    // device's own words over unchanged.
    EXPECT_EQ(s.others[0].name, "dmm");
    EXPECT_EQ(s.others[0].state, "voltage 1.5");
    EXPECT_EQ(s.others[0].last, "took \"V?\", sent \"1.5\"");
}

// A reading and the text and unit the display must show for it; digits counts all the figures,
// before and after the point.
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
    // 3e-10 A is 300 pA: six digits leave three after the point, five leave two. 9.99999e-10 at
    // five digits would round to 1000.0 pA, so it moves up to +1.0000 nA. Zero takes no prefix,
    // and an overflow shows OFLO whatever the value.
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
    // Ten calls more than the history keeps, so the first ten must have dropped out.
    for (std::size_t k = 0; k < sim::panel::History::kCalls + 10; ++k)
        history.called("100", "ibrd(16, 100) #" + std::to_string(k));
    const auto calls = history.callsAfter(0);
    ASSERT_EQ(calls.size(), sim::panel::History::kCalls);
    // Numbered from 0, the last of kCalls + 10 calls is kCalls + 9; finding it at the back shows
    // that the oldest were dropped and the order kept.
    EXPECT_EQ(calls.back().line, "ibrd(16, 100) #" + std::to_string(sim::panel::History::kCalls + 9));

    auto board = bench();
    programWrites(*board, "C0XO1XV3X");
    (void)programReads(*board);
    history.observe(sim::panel::look(*board));
    history.observe(sim::panel::look(*board));  // the same conversion: not another reading
    (void)programReads(*board);
    history.observe(sim::panel::look(*board));
    // Three looks but two conversions, so two points: a look at a conversion already seen adds
    // nothing.
    EXPECT_EQ(history.pointsAfter(0).size(), 2u);
    const std::string csv = history.csv();
    EXPECT_EQ(csv.rfind("seconds,unix_time,value,unit,status\n", 0), 0u);
    EXPECT_NE(csv.find(",3.00"), std::string::npos) << csv;

    // Each event carries what came since the one before.
    std::uint64_t calls0 = 0;
    std::uint64_t points0 = 0;
    const std::string first = sim::panel::eventJson(sim::panel::look(*board), history, calls0, points0);
    EXPECT_EQ(points0, 2u);
    // Calls are numbered over all that were ever made and not over those kept, so a reader's place
    // stays right when old calls drop out.
    EXPECT_EQ(calls0, sim::panel::History::kCalls + 10);
    history.called("7", "ibclr(16)\x01\"");
    const std::string second = sim::panel::eventJson(sim::panel::look(*board), history, calls0, points0);
    EXPECT_NE(second.find("\"calls\":[{\"n\":"), std::string::npos);
    EXPECT_NE(second.find("\"line\":\"ibclr(16)\\u0001\\\"\""), std::string::npos) << second;
    // Nothing was converted between the two events, so the second has the new call and an empty
    // list of readings.
    EXPECT_NE(second.find("\"readings\":[]"), std::string::npos);
}

// What a request brought and the gate's answer to it. The order of the fields in asked is given
// above the table.
struct GateCase {
    const char *name;
    sim::panel::Asked asked;
    sim::panel::Verdict verdict;
};

TEST(Access, OnlyTheLoopbackHostWithTheSecretFromThePageItselfIsLetIn)
{
    // As long as a real secret, so the wrong one of 64 and the prefix of 63 characters each differ
    // from it in one way only.
    const std::string secret(64, 'a');
    const sim::panel::Gate gate(secret, 40123);
    const std::string host = "127.0.0.1:40123";
    // Origins are compared whole: with a 0 added this becomes port 401230, which begins alike and
    // must still be foreign.
    const std::string self = "http://127.0.0.1:40123";
    using sim::panel::Verdict;
    // host, header, query, origin, fetch site, the page itself
    const GateCase cases[] = {
        {"header", {host, secret, "", "", "", false}, Verdict::allowed},
        {"header from the page's own origin", {host, secret, "", self, "same-origin", false}, Verdict::allowed},
        {"the address's key, for the page", {host, "", secret, "", "", true}, Verdict::allowed},
        {"the address opened from a file", {host, "", secret, "", "cross-site", true}, Verdict::allowed},
        {"the address's key, for anything else", {host, "", secret, "", "", false}, Verdict::noSecret},
        {"nothing", {host, "", "", "", "", true}, Verdict::noSecret},
        {"wrong secret", {host, std::string(64, 'b'), "", "", "", false}, Verdict::noSecret},
        {"secret's prefix", {host, secret.substr(0, 63), "", "", "", false}, Verdict::noSecret},
        {"another port's page", {host, secret, "", "http://127.0.0.1:40124", "same-site", false},
         Verdict::foreignOrigin},
        {"another port's page, the page itself", {host, "", secret, "http://127.0.0.1:40124", "", true},
         Verdict::foreignOrigin},
        {"another site", {host, secret, "", "http://evil.example", "cross-site", false}, Verdict::foreignOrigin},
        {"an origin that only begins alike", {host, secret, "", self + "0", "", false}, Verdict::foreignOrigin},
        {"same site, no origin said", {host, secret, "", "", "same-site", false}, Verdict::foreignOrigin},
        {"typed, not the page", {host, secret, "", "", "none", false}, Verdict::foreignOrigin},
        {"localhost", {"localhost:40123", secret, "", "", "", false}, Verdict::wrongHost},
        {"rebound name", {"evil.example:40123", secret, secret, "", "", true}, Verdict::wrongHost},
        {"another port", {"127.0.0.1:40124", secret, "", "", "", false}, Verdict::wrongHost},
        {"no port", {"127.0.0.1", secret, "", "", "", false}, Verdict::wrongHost},
        {"no host", {"", secret, "", "", "", false}, Verdict::wrongHost},
    };
    // Where several things are wrong the order of the checks shows: the rebound name brings the
    // right secret and is still refused for its host.
    for (const GateCase &c : cases)
        EXPECT_EQ(gate.check(c.asked), c.verdict) << c.name;
}

TEST(Access, SecretsAreLongAndNeverRepeat)
{
    const auto a = sim::panel::freshSecret();
    const auto b = sim::panel::freshSecret();
    // Making a secret can fail, so both are checked before they are dereferenced below.
    ASSERT_TRUE(a.value && b.value);
    EXPECT_EQ(a.value->size(), 64u);  // 256 bits in hex
    // Lower case hex only, so the secret can stand in an address and a header without any
    // escaping.
    EXPECT_EQ(a.value->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a.value, *b.value);
}

}  // namespace
