// SPDX-License-Identifier: MIT
// The bench's settings: what a user writes in GPIB_SIM_* and what the bench makes of it. A typo
// must be refused, never read as "no fault" or as some other reply.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/assembly/identity.h"
#include "sim/config/setting_table.h"
#include "sim/config/settings.h"

namespace sim {
// Turns settings text into bench values and checks both outcomes, since each parser hands back a
// value or an error text. The Settings tests go through readSettings with a callback in place of
// the process environment: readOne answers a single name, and described flattens the result to
// text so that two readings compare. The equality here covers op, nth, err and bits of a fault. It
// stands in namespace sim so that argument-dependent lookup finds it when two vectors of faults
// are compared.
bool operator==(const Fault &a, const Fault &b)
{
    return a.op == b.op && a.nth == b.nth && a.err == b.err && a.bits == b.bits;
}
}  // namespace sim

namespace {

using sim::Fault;

TEST(FaultScript, ReadsEveryWellFormedEntry)
{
    // The number after # becomes nth, the one after = becomes err, and the part after the slash
    // becomes bits. Bits are hexadecimal with or without 0x, so 4000 must come out as 0x4000; an
    // entry without a slash gets 0.
    const auto parsed = sim::parseFaults("ibwrt#4=6/4000,ibonl#1=2,ibdev#12=0/0x8");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const std::vector<Fault> expected = {{"ibwrt", 4, 6, 0x4000}, {"ibonl", 1, 2, 0}, {"ibdev", 12, 0, 0x8}};
    EXPECT_EQ(*parsed.value, expected);
    EXPECT_TRUE(sim::parseFaults("").value->empty());
}

TEST(FaultScript, RefusesAnythingElse)
{
    // The near misses matter most here: nth counts from 1, so #0 is refused, and 10000 is read as
    // hexadecimal, one past what sixteen bits hold. A stray comma or a trailing space spoils the
    // whole script.
    for (const char *text : {"ibfoo#1=2", "ibwrt#0=6", "ibwrt#1", "ibwrt=1#2", "ibwrt#1=6/xyz", "ibwrt#1=6/10000",
                             "ibwrt#1=6,", "ibwrt#1=-1", "ibwrt#1=6/", "ibwrt#x=6", "ibwrt#1=6 ", ",ibrd#1=6"}) {
        const auto parsed = sim::parseFaults(text);
        EXPECT_FALSE(parsed.ok()) << text;
        EXPECT_FALSE(parsed.error.empty()) << text;
    }
}

// The count script shares the fault script's call naming; the count is any int a driver could report.
TEST(CountScript, ReadsCountsOverTheWholeIntRange)
{
    const auto parsed = sim::parseMiscounts("ibrd#1=-2147483648,ibwrt#3=2147483647,ibrd#2=0");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_EQ(parsed.value->size(), 3u);
    EXPECT_EQ((*parsed.value)[0].count, INT_MIN);
    EXPECT_EQ((*parsed.value)[1].op, "ibwrt");
    EXPECT_EQ((*parsed.value)[1].nth, 3);
    EXPECT_EQ((*parsed.value)[1].count, INT_MAX);
    // 2147483648 is INT_MAX plus one and must be refused, not wrapped to a negative count. Counts
    // are decimal only, so 0x10 fails here although fault bits accept that form.
    for (const char *text : {"ibrd#1=2147483648", "ibrd#1=", "ibrd#0=5", "ibfoo#1=5", "ibrd#1=5,", "ibrd#1=0x10"})
        EXPECT_FALSE(sim::parseMiscounts(text).value) << text;
}

TEST(ReplyEscapes, TurnIntoTheBytesTheyName)
{
    // A doubled backslash in this source is one backslash in the setting. The case with a zero
    // byte gives its length, 3, because a string built from the bare literal would stop at the
    // NUL. An escaped backslash followed by r must stay two characters and not become a carriage
    // return.
    const std::map<std::string, std::string> cases = {
        {"NDCA+1.0000E-10\\r\\n", "NDCA+1.0000E-10\r\n"},
        {"a\\0b", std::string("a\0b", 3)},
        {"\\x41\\xfF", "A\xff"},
        {"\\\\r", "\\r"},
        {"", ""},
    };
    for (const auto &[text, bytes] : cases) {
        const auto parsed = sim::unescape(text);
        ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error;
        EXPECT_EQ(*parsed.value, bytes) << text;
    }
    for (const char *text : {"\\q", "\\", "\\x4", "\\xg1", "ok\\t"})
        EXPECT_FALSE(sim::unescape(text).value) << text;
}

// Answers the one name with the value and every other name with null, which means not set; an
// empty value still counts as set. The pointer handed out belongs to the caller's string, which
// outlives the readSettings call.
sim::Result<sim::Settings> readOne(const std::string &name, const std::string &value)
{
    return sim::readSettings([&](const char *asked) { return name == asked ? value.c_str() : nullptr; });
}

// What reading made of the settings, field by field, so that two readings compare.
std::string described(const sim::Settings &s)
{
    // An absent seed or reply prints as a dash, and a present reply gets a prefix, so an empty
    // reply still differs from none. Faults and miscounts count only by their number. A new
    // setting needs its field here, or its example will look the same as the defaults below.
    std::ostringstream out;
    out << s.circuit.resistance << ' ' << s.circuit.offset << ' ' << s.circuit.noise << ' '
        << (s.circuit.seed ? std::to_string(*s.circuit.seed) : "-") << ' ' << s.address << ' ' << s.power << ' '
        << s.faults.size() << ' ' << s.miscounts.size() << ' ' << (s.reply ? "reply:" + *s.reply : "-") << ' '
        << s.transcriptPath << ' ' << s.benchPath << ' ' << s.realTime << ' ' << s.shared << ' ' << s.sharedMemory << ' '
        << s.idleSeconds;
    return out.str();
}

// What the documents say about each setting comes from its row of the table: a default that is a
// value must be what leaving the setting out gives, and every example must be taken as it stands.
TEST(Settings, DefaultsAreWhatLeavingASettingOutGivesAndExamplesAreTaken)
{
    const auto none = sim::readSettings([](const char *) -> const char * { return nullptr; });
    ASSERT_TRUE(none.ok());
    for (const sim::Setting &setting : sim::settingTable()) {
        if (setting.defaultIsValue) {
            const auto read = readOne(setting.name, setting.byDefault);
            ASSERT_TRUE(read.ok()) << setting.name << ": " << read.error;
            EXPECT_EQ(described(*read.value), described(*none.value)) << setting.name;
        }
        if (!setting.example.empty()) {
            const auto read = readOne(setting.name, setting.example);
            ASSERT_TRUE(read.ok()) << setting.name << "=" << setting.example << ": " << read.error;
            // An example that reads the same as the defaults would show the user nothing, so it
            // fails as well.
            EXPECT_NE(described(*read.value), described(*none.value)) << setting.name << "=" << setting.example;
        } else {
            // A setting with no example is one that is no more: the driver refuses it.
            EXPECT_FALSE(readOne(setting.name, "1").value) << setting.name;
        }
    }
}

TEST(Settings, TakeTheBenchQuantitiesWrittenInFull)
{
    EXPECT_EQ(readOne("GPIB_SIM_RESISTANCE", "1e6").value->circuit.resistance, 1e6);
    EXPECT_EQ(readOne("GPIB_SIM_OFFSET", "-2.5E-12").value->circuit.offset, -2.5e-12);
    EXPECT_EQ(readOne("GPIB_SIM_NOISE", "0").value->circuit.noise, 0.0);
    EXPECT_EQ(readOne("GPIB_SIM_SEED", "18446744073709551615").value->circuit.seed, 18446744073709551615u);
    EXPECT_EQ(readOne("GPIB_SIM_ADDRESS", "9").value->address, 9);
    EXPECT_TRUE(readOne("GPIB_SIM_REAL_TIME", "1").value->realTime);
    EXPECT_FALSE(readOne("GPIB_SIM_REAL_TIME", "0").value->realTime);
    EXPECT_EQ(readOne("GPIB_SIM_IDLE", "0").value->idleSeconds, 0);
    EXPECT_EQ(readOne("GPIB_SIM_IDLE", "31622400").value->idleSeconds, 31622400);

    const auto defaults = readOne("UNRELATED", "").value;
    EXPECT_EQ(defaults->circuit.resistance, 1e9);
    EXPECT_FALSE(defaults->circuit.seed);
    EXPECT_EQ(defaults->address, 22);
    EXPECT_TRUE(defaults->realTime) << "time passes as on a real bench";
    EXPECT_TRUE(defaults->power);
    EXPECT_EQ(defaults->idleSeconds, 900);
    // How long a bench left alone stays on changes nothing a program sees: the same bench.
    EXPECT_EQ(sim::benchIdentity(*readOne("GPIB_SIM_IDLE", "1").value).value, sim::benchIdentity(*defaults).value);
}

TEST(Settings, RefuseQuantitiesThatAreNotWhatTheySay)
{
    // Several values sit just outside an accepted edge: addresses 0 and 31, and an idle time one
    // above the 31622400 taken in the test before.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"GPIB_SIM_RESISTANCE", "0"},   {"GPIB_SIM_RESISTANCE", "-1"},  {"GPIB_SIM_RESISTANCE", "1 G"},
        {"GPIB_SIM_RESISTANCE", "inf"}, {"GPIB_SIM_RESISTANCE", "nan"}, {"GPIB_SIM_RESISTANCE", ""},
        {"GPIB_SIM_OFFSET", "4pA"},     {"GPIB_SIM_NOISE", "-1e-12"},   {"GPIB_SIM_SEED", "-1"},
        {"GPIB_SIM_SEED", "1.5"},       {"GPIB_SIM_ADDRESS", "0"},      {"GPIB_SIM_ADDRESS", "31"},
        {"GPIB_SIM_ADDRESS", "22a"},    {"GPIB_SIM_TRANSCRIPT", ""},    {"GPIB_SIM_REAL_TIME", "yes"},
        {"GPIB_SIM_REAL_TIME", "2"},    {"GPIB_SIM_COUNT", "ibrd#1"},   {"GPIB_SIM_IDLE", "-1"},
        {"GPIB_SIM_IDLE", "1.5"},       {"GPIB_SIM_IDLE", "31622401"},
    };
    for (const auto &[name, value] : refused) {
        const auto parsed = readOne(name, value);
        EXPECT_FALSE(parsed.ok()) << name << "=" << value;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the variable's name.
        EXPECT_EQ(parsed.error.rfind(name + ": ", 0), 0u) << parsed.error;
    }
}

TEST(Settings, NameTheVariableThatWasRefused)
{
    // The fault script is well formed and only the reply is bad, so the message must name the
    // reply's variable and not just one that happens to be set.
    const std::map<std::string, std::string> env = {{"GPIB_SIM_FAIL", "ibwrt#1=6"}, {"GPIB_SIM_REPLY", "bad\\q"}};
    const auto parsed = sim::readSettings([&](const char *name) {
        const auto found = env.find(name);
        return found == env.end() ? nullptr : found->second.c_str();
    });
    EXPECT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error.rfind("GPIB_SIM_REPLY: ", 0), 0u) << parsed.error;

    const auto none = sim::readSettings([](const char *) -> const char * { return nullptr; });
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value->faults.empty());
    EXPECT_FALSE(none.value->reply);
    EXPECT_TRUE(none.value->transcriptPath.empty());
}

}  // namespace
