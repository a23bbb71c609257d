// SPDX-License-Identifier: MIT
// The picoammeter's triggers and data store: what starts a conversion in each trigger mode, what a
// talk sends when no new reading is there or after the settings changed, the store's filling and
// playback, and, with real time, how long a conversion takes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gpib/api/codes.h"
#include "sim/instruments/picoammeter/meter_rig.h"
#include "sim/bench_fixture.h"

namespace {

using namespace meter_test;
using sim::Picoammeter;

// With noise, a new conversion shows as a new reading.
sim::Circuit noisy()
{
    sim::Circuit circuit;
    circuit.noise = 1e-12;
    circuit.seed = 5;
    return circuit;
}

// Runs the stimuli, 't' a talk, 'g' a GET, 'x' a write of "X", and says for each talk whether it
// sent a new reading (N), the one sent before (S) or nothing (-).
std::string talks(MeterRig &bench, const std::string &stimuli)
{
    std::string seen;
    std::string last;
    for (const char stimulus : stimuli) {
        if (stimulus == 'g') {
            bench.device->trigger();
        } else if (stimulus == 'x') {
            bench.write("X");
        } else {
            const std::string reading = bench.read();
            seen += reading.empty() ? '-' : reading == last ? 'S' : 'N';
            if (!reading.empty())
                last = reading;
        }
    }
    return seen;
}

TEST(Triggers, EachModeConvertsOnItsOwnStimulus)
{
    struct Case {
        const char *mode;
        std::string stimuli;
        std::string seen;
    };
    const std::vector<Case> cases = {
        {"T0X", "ttt", "NNN"},        {"T1X", "ttt", "NNN"},
        {"T2X", "tgttgt", "-NNN"},     // continuous once a GET started it; a second GET changes nothing
        {"T3X", "tgttgtxt", "-NSNS"},  // one conversion per GET; talks in between repeat it
        {"T4X", "ttxt", "NNN"},        // the X of T4X itself starts the series
        {"T5X", "ttxtgt", "NSNS"},     // every X converts once, T5X's own included
        {"T6X", "tgxt", "--"},         // the bench has no external trigger line
        {"T7X", "tgxt", "--"},
    };
    for (const Case &c : cases) {
        MeterRig bench(noisy());
        bench.write(kRun);
        bench.write(c.mode);
        EXPECT_EQ(talks(bench, c.stimuli), c.seen) << c.mode << " " << c.stimuli;
        EXPECT_EQ(bench.ask("U1X"), u1()) << c.mode;
    }
}

TEST(Triggers, ATriggerModeCommandStopsASeries)
{
    MeterRig bench(noisy());
    bench.write("T2X");
    bench.device->trigger();
    EXPECT_EQ(talks(bench, "tt"), "NN");
    bench.write("T2X");
    EXPECT_EQ(talks(bench, "tt"), "NS") << "the last reading stays; no new one comes";
    EXPECT_EQ(talks(bench, "gtt"), "NN");
}

class Store : public ::testing::Test {
protected:
    // Stores one reading per GET: 0.1, 0.2, then 0.3 V into 1 GOhm.
    void storeThree(const std::string &arm = "N3X")
    {
        bench.write(kRun + std::vector<std::string>{"S1G2T3X", arm});
        for (const char *volts : {"V0.1X", "V0.2X", "V0.3X"}) {
            bench.write(volts);
            bench.device->trigger();
        }
    }
    MeterRig bench;
};

TEST_F(Store, PlaysBackAsTheReadingSourceSays)
{
    storeThree();
    bench.write("V0.4X");
    bench.device->trigger();  // full: not stored
    EXPECT_EQ(bench.poll(),
              Picoammeter::kReady | Picoammeter::kReadingDone | Picoammeter::kStoreFull | Picoammeter::kStoreHalfFull);
    EXPECT_EQ(bench.read(), "NDCA+4.00000E-10,000\r\n");
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"B1X",
         {"NDCA+1.00000E-10,001\r\n", "NDCA+2.00000E-10,002\r\n", "NDCA+3.00000E-10,003\r\n",
          "NDCA+1.00000E-10,001\r\n"}},
        {"B2X", {"NDCA+1.00000E-10,001,NDCA+2.00000E-10,002,NDCA+3.00000E-10,003\r\n"}},
        {"B2G0X", {"NDCA+1.00000E-10,NDCA+2.00000E-10,NDCA+3.00000E-10\r\n"}},
        {"B2G5X",
         {"N\x2e\xdb\xe6\xff"
          "N\x2f\x5b\xe6\xff"
          "N\x2f\xa4\xed\x3f"}},
        {"B3X", {"NDCA+3.00000E-10,003\r\n"}},
        {"B4X", {"NDCA+1.00000E-10,001\r\n"}},
        {"B0X", {"NDCA+4.00000E-10,000\r\n"}},
    };
    for (const auto &[source, readings] : cases) {
        bench.write(source);
        for (const std::string &reading : readings)
            EXPECT_EQ(bench.read(), reading) << source;
        bench.write("G2X");
    }
}

TEST_F(Store, RearmingEmptiesItAndStorageStartsAtTheNextTrigger)
{
    storeThree();
    bench.write("N2B1X");
    EXPECT_EQ(bench.read(), "") << "an empty store has nothing to send";
    bench.write("B2X");
    EXPECT_EQ(bench.read(), "");
    bench.write("B0X");
    bench.device->trigger();
    bench.write("B2X");
    EXPECT_EQ(bench.read(), "NDCA+3.00000E-10,001\r\n");
}

TEST_F(Store, WrapsAroundWithoutASize)
{
    storeThree("N0X");
    bench.write("V0.5X");
    for (std::size_t k = 3; k < Picoammeter::kStoreCapacity + 1; ++k)
        bench.device->trigger();
    EXPECT_EQ(bench.poll() & (Picoammeter::kStoreFull | Picoammeter::kStoreHalfFull), 0);
    bench.write("B1X");
    EXPECT_EQ(bench.read(), "NDCA+5.00000E-10,001\r\n") << "the 513th reading took the first place";
    EXPECT_EQ(bench.read(), "NDCA+2.00000E-10,002\r\n");
}

TEST_F(Store, FillsAtOnceFromAContinuousSeriesWithoutRealTime)
{
    bench.write(kRun + std::vector<std::string>{"S1N5T2X"});
    bench.device->trigger();
    EXPECT_EQ(bench.poll() & Picoammeter::kStoreFull, Picoammeter::kStoreFull);
    bench.write("B2G1X");
    EXPECT_EQ(bench.read(), "+3.00000E-10,+3.00000E-10,+3.00000E-10,+3.00000E-10,+3.00000E-10\r\n");
}

class RealTime : public ::testing::Test {
protected:
    RealTime() : bench(noisy(), true) { bench.write(kRun); }
    MeterRig bench;
};

TEST_F(RealTime, AConversionTakesTheIntegrationTimeAfterTheDelay)
{
    struct Case {
        const char *settings;
        std::chrono::microseconds takes;
    };
    for (const Case &c : {Case{"S1X", 20ms}, Case{"S0X", 3ms}, Case{"S1W0.5X", 520ms}}) {
        bench.device->clear();
        bench.write(kRun + std::vector<std::string>{c.settings, "T3M8X"});
        bench.poll();
        const sim::Time start = bench.now;
        bench.device->trigger();
        EXPECT_EQ(bench.device->nextEvent(), start + c.takes) << c.settings;
        EXPECT_EQ(bench.poll(), 0) << c.settings << ": busy, nothing done";
        EXPECT_EQ(bench.read(), "") << c.settings << ": no reading yet";
        bench.wait(c.takes - 1us);
        EXPECT_FALSE(bench.srq()) << c.settings;
        bench.wait(1us);
        EXPECT_TRUE(bench.srq()) << c.settings;
        EXPECT_EQ(bench.poll(), Picoammeter::kRequestService | Picoammeter::kReady | Picoammeter::kReadingDone);
        EXPECT_FALSE(bench.device->nextEvent()) << c.settings << ": nothing more to come";
    }
}

// A talk while a conversion is under way is held until it is done, and then sends that reading:
// a GET and a read at once get the new reading, never the last one again.
TEST_F(RealTime, ATalkWhileConvertingIsHeldForThatConversion)
{
    bench.write("T3X");
    bench.device->trigger();
    bench.wait(20ms);
    const std::string first = bench.read();
    ASSERT_NE(first, "");
    bench.device->trigger();
    const sim::Instrument::Message held = bench.device->talk();
    EXPECT_EQ(held.bytes, "");
    EXPECT_EQ(held.readyAt, bench.now + 20ms);
    bench.wait(20ms);
    EXPECT_NE(bench.read(), first);
}

TEST_F(RealTime, ATriggerWhileConvertingIsAnOverrun)
{
    bench.write("S1T3X");
    bench.device->trigger();
    bench.wait(10ms);
    bench.device->trigger();
    EXPECT_EQ(bench.device->nextEvent(), bench.now + 10ms) << "the first conversion goes on";
    EXPECT_EQ(bench.ask("U1X"), u1({Picoammeter::kTriggerOverrun}));
}

TEST_F(RealTime, ASeriesConvertsAtTheInterval)
{
    bench.write("S1Q0.1T2X");
    const sim::Time start = bench.now;
    bench.device->trigger();
    bench.wait(20ms);
    EXPECT_EQ(bench.device->nextEvent(), start + 120ms);
    EXPECT_EQ(talks(bench, "tt"), "NS");
    bench.wait(100ms);
    EXPECT_EQ(talks(bench, "t"), "N");
}

// A talk that triggers holds the bus for the conversion it started, and the next talk sends it.
TEST_F(RealTime, ATalkThatTriggersWaitsForItsConversion)
{
    for (const char *mode : {"T0X", "T1X"}) {
        bench.device->clear();
        bench.write(kRun + std::vector<std::string>{mode});
        const sim::Instrument::Message first = bench.device->talk();
        EXPECT_EQ(first.bytes, "") << mode;
        EXPECT_EQ(first.readyAt, bench.now + 20ms) << mode;
        bench.wait(20ms);
        EXPECT_EQ(bench.read().substr(0, 4), "NDCA") << mode;
    }
}

// A change of what or how the meter measures drops the conversion under way: it is made again under
// the new settings, taking their integration time from the change (or from its start, when it has
// not begun), and a talk meanwhile holds off for it.
TEST_F(RealTime, AChangeOfSettingsMakesTheConversionUnderWayAgain)
{
    struct Case {
        const char *name;
        std::string setup;
        bool get;  // a GET starts the conversion (else the setup's X does)
        std::chrono::milliseconds before;
        std::string change;
        std::chrono::milliseconds done;  // from the change
        std::string prefix;
        std::size_t size;
    };
    const Case cases[] = {
        {"a one-shot conversion half done", "T3X", true, 10ms, "S0X", 3ms, "NDCA", 17},
        {"a conversion still in its trigger delay", "W0.5T3X", true, 100ms, "S0X", 403ms, "NDCA", 17},
        {"a series between its conversions", "T4X", false, 30ms, "F1X", 20ms, "NOHM", 18},
    };
    for (const Case &c : cases) {
        bench.device->clear();
        bench.write(kRun + std::vector<std::string>{c.setup});
        if (c.get)
            bench.device->trigger();
        bench.wait(c.before);
        bench.write(c.change);
        const sim::Instrument::Message held = bench.device->talk();
        EXPECT_EQ(held.bytes, "") << c.name;
        EXPECT_EQ(held.readyAt, bench.now + c.done) << c.name;
        bench.wait(c.done);
        const std::string reading = bench.read();
        EXPECT_EQ(reading.substr(0, 4), c.prefix) << c.name << ": " << reading;
        EXPECT_EQ(reading.size(), c.size) << c.name << ": " << reading;
    }
}

TEST_F(RealTime, ASeriesLeftAloneKeepsOnlyWhatTheStoreCanHold)
{
    bench.write("S1N0T2X");
    bench.device->trigger();
    bench.wait(std::chrono::hours(10));
    EXPECT_EQ(bench.poll() & Picoammeter::kReadingDone, Picoammeter::kReadingDone);
    bench.write("B1G3X");
    EXPECT_EQ(bench.read().substr(12), ",001\r\n");
}

// A program that changes what or how the meter measures and then reads gets a reading made under
// the new settings, never the one on hand from before, in real time (where the series of T0 has a
// reading on hand) and in instant time alike.
TEST(AfterAChange, AReadGetsAReadingOfTheNewSettings)
{
    struct Case {
        const char *setup;  // after the bench program's run, before the first read
        const char *change;
        const char *reading;
    };
    const Case cases[] = {
        {"", "F1X", "NOHM+1.00000E+09\r\n"},
        {"", "S0X", "NDCA+3.0000E-10\r\n"},
        {"V5X", "R1X", "ODCA+9.9999E+99\r\n"},   // 5 nA into the 2 nA range
        {"", "V60,1X", "NDCA+6.00000E-08\r\n"},  // 60 V: the 500 V range
        {"", "O0X", "NDCA+0.00000E+00\r\n"},
        {"", "C1X", "CDCA+0.00000E+00\r\n"},
        {"V0.5X", "Z1X", "ZDCA+0.00000E+00\r\n"},
        {"", "L0X", "CDCA+0.00000E+00\r\n"},       // the factory setup: zero check on, 0 V
        {"P1X", "V0.6X", "NDCA+6.00000E-10\r\n"},  // the filter starts again: no mean with 0.3 V readings
    };
    for (const bool realTime : {true, false}) {
        for (const Case &c : cases) {
            sim::Settings settings = testbench::instant();
            settings.realTime = realTime;
            auto bench = testbench::picoammeter(settings);
            const int ud = bench->ibdev(0, 22, 0, T3s, 1, 0);
            const auto write = [&](const std::string &text) {
                bench->ibwrt(ud, text.data(), static_cast<GpibCount>(text.size()));
            };
            const auto read = [&] {
                char buffer[32];
                bench->ibrd(ud, buffer, sizeof buffer);
                return std::string(buffer, static_cast<std::size_t>(std::max(0L, bench->threadStatus().cnt)));
            };
            for (const std::string &command : kRun + std::vector<std::string>{c.setup})
                write(command);
            const std::string before = read();
            write(c.change);
            const std::string after = read();
            const std::string what = std::string(realTime ? "real time, " : "instant time, ") + c.setup + c.change;
            EXPECT_NE(before, c.reading) << what << ": the change shows in the reading";
            EXPECT_EQ(after, c.reading) << what;
        }
    }
}

// In a one-shot mode no conversion comes of itself: after a change the talk has nothing of the new
// settings to send until the next trigger, and the read ends by its timeout.
TEST(AfterAChange, AOneShotModeWaitsForTheNextTrigger)
{
    for (const bool realTime : {true, false}) {
        sim::Settings settings = testbench::instant();
        settings.realTime = realTime;
        auto bench = testbench::picoammeter(settings);
        const int ud = bench->ibdev(0, 22, 0, 9 /* T100ms */, 1, 0);
        char buffer[32];
        for (const std::string &command : kRun + std::vector<std::string>{"T3X"})
            bench->ibwrt(ud, command.data(), static_cast<GpibCount>(command.size()));
        bench->ibtrg(ud);
        bench->ibrd(ud, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, 4), "NDCA");
        bench->ibwrt(ud, "F1X", 3);
        bench->ibrd(ud, buffer, sizeof buffer);
        EXPECT_EQ(bench->threadStatus().sta & (ERR | TIMO), ERR | TIMO) << realTime;
        bench->ibtrg(ud);
        bench->ibrd(ud, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(bench->threadStatus().cnt)), "NOHM+1.00000E+09\r\n")
            << realTime;
    }
}

}  // namespace
