// SPDX-License-Identifier: MIT
// The picoammeter's triggers and data store: what starts a conversion in each trigger mode, what a
// talk sends when no new reading is there, the store's filling and playback, and, with real time,
// how long a conversion takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meter_bench.h"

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
std::string talks(Bench &bench, const std::string &stimuli)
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
        {"T0X", "ttt", "NNN"},
        {"T1X", "ttt", "NNN"},
        {"T2X", "tgttgt", "-NNN"},       // continuous once a GET started it; a second GET changes nothing
        {"T3X", "tgttgtxt", "-NSNS"},     // one conversion per GET; talks in between repeat it
        {"T4X", "ttxt", "NNN"},           // the X of T4X itself starts the series
        {"T5X", "ttxtgt", "NSNS"},        // every X converts once, T5X's own included
        {"T6X", "tgxt", "--"},            // the bench has no external trigger line
        {"T7X", "tgxt", "--"},
    };
    for (const Case &c : cases) {
        Bench bench(noisy());
        bench.write(kRun);
        bench.write(c.mode);
        EXPECT_EQ(talks(bench, c.stimuli), c.seen) << c.mode << " " << c.stimuli;
        EXPECT_EQ(bench.ask("U1X"), u1()) << c.mode;
    }
}

TEST(Triggers, ATriggerModeCommandStopsASeries)
{
    Bench bench(noisy());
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
    Bench bench;
};

TEST_F(Store, PlaysBackAsTheReadingSourceSays)
{
    storeThree();
    bench.write("V0.4X");
    bench.device->trigger();  // full: not stored
    EXPECT_EQ(bench.poll(), Picoammeter::kReady | Picoammeter::kReadingDone | Picoammeter::kStoreFull |
                                Picoammeter::kStoreHalfFull);
    EXPECT_EQ(bench.read(), "NDCA+4.00000E-10,000\r\n");
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"B1X",
         {"NDCA+1.00000E-10,001\r\n", "NDCA+2.00000E-10,002\r\n", "NDCA+3.00000E-10,003\r\n", "NDCA+1.00000E-10,001\r\n"}},
        {"B2X", {"NDCA+1.00000E-10,001,NDCA+2.00000E-10,002,NDCA+3.00000E-10,003\r\n"}},
        {"B2G0X", {"NDCA+1.00000E-10,NDCA+2.00000E-10,NDCA+3.00000E-10\r\n"}},
        {"B2G5X", {"N\x2e\xdb\xe6\xff" "N\x2f\x5b\xe6\xff" "N\x2f\xa4\xed\x3f"}},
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
    Bench bench;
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

TEST_F(RealTime, ASeriesLeftAloneKeepsOnlyWhatTheStoreCanHold)
{
    bench.write("S1N0T2X");
    bench.device->trigger();
    bench.wait(std::chrono::hours(10));
    EXPECT_EQ(bench.poll() & Picoammeter::kReadingDone, Picoammeter::kReadingDone);
    bench.write("B1G3X");
    EXPECT_EQ(bench.read().substr(12), ",001\r\n");
}

}  // namespace
