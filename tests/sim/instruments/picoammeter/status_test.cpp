// SPDX-License-Identifier: MIT
// The picoammeter's status: the U words, the serial-poll status byte with its set and clear rules,
// and service requests under the SRQ mask with the byte frozen until polled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/instruments/picoammeter/meter_rig.h"

namespace {

using namespace meter_test;
using sim::Picoammeter;

// Drives a meter with written commands, GETs and talks, then compares what it reports of itself: a
// status word, the polled byte or the SRQ line. A poll gives the live conditions unless a request
// is pending, when it gives the byte frozen at the request and releases SRQ. The order of steps is
// therefore part of each test, since polls, talks and status words read in between can change what
// the next step sees.
constexpr int kReady = Picoammeter::kReady;
// Set in the byte that answers a request and absent from a live one, so it tells the two apart.
constexpr int kRqs = Picoammeter::kRequestService;

TEST(StatusWords, SayWhatTheyReport)
{
    struct Case {
        std::vector<std::string> writes;
        std::string command;
        std::string word;
    };
    // The Z1X rows follow from the bench values: 0.3 V across 1 GOhm is 3.00000E-10 A, which U6
    // reports, and with F1 the same bench reads 1.00000E+09 ohms, the value of U7.
    const std::vector<Case> cases = {
        {{}, "U2X", "487SIM1"},
        {{}, "U3X", "+1.00000E+00"},
        {{}, "U4X", "+0.00000E+00"},
        {{"Q0.5X"}, "U4X", "+5.00000E-01"},
        {{"W1.25X"}, "U5X", "+1.25000E+00"},
        {kRun + std::vector<std::string>{"Z1X"}, "U6X", "+3.00000E-10"},
        {kRun + std::vector<std::string>{"Z1X"}, "U7X", "+1.00000E+09"},
        {{"V-12.5X"}, "U8X", "-1.25000E+01"},
        {{}, "U9X", "48700"},
        {{}, "U2U8X", "+0.00000E+00"},  // the last U of a group is the one sent
        {{"G1X"}, "U2X", "487SIM1"},    // no data format applies to a status word
        {{"G5X"}, "U2X", "487SIM1"},
    };
    for (const Case &c : cases) {
        // A new rig for each case keeps settings and queued words from reaching the next one.
        MeterRig bench;
        bench.write(c.writes);
        EXPECT_EQ(bench.ask(c.command), c.word) << c.command;
    }
}

TEST(StatusWords, AreSentOnceThenReadingsAgain)
{
    MeterRig bench;
    // Y1 turns the terminator round to LF CR, and the status word ends with it just as a reading
    // does.
    bench.write({"S1X", "Y1X", "U2X"});
    EXPECT_EQ(bench.read(), "487SIM1\n\r");
    EXPECT_EQ(bench.read(), "CDCA+4.00000E-12\n\r");
    // The bad R9 takes the valid U2 of the same group down with it.
    bench.write("U2R9X");  // refused: nothing queued
    EXPECT_EQ(bench.read(), "CDCA+4.00000E-12\n\r");
}

TEST(SerialPoll, ShowsTheLiveConditionsWhenNoServiceIsRequested)
{
    MeterRig bench;
    EXPECT_EQ(bench.poll(), kReady);
    // E1 is no command the meter accepts, which makes it an easy way to raise the error condition.
    bench.write("E1X");
    EXPECT_EQ(bench.poll(), kReady | Picoammeter::kError);
    EXPECT_EQ(bench.poll(), kReady | Picoammeter::kError) << "polling clears no condition";
    // Reading the U1 word is what clears the error; the polls before it did not.
    bench.ask("U1X");
    EXPECT_EQ(bench.poll(), kReady);

    // In T3 a conversion needs a GET, so reading done can come only from the trigger below.
    // Without real time it is finished when trigger() returns.
    bench.write("T3X");
    bench.device->trigger();
    EXPECT_EQ(bench.poll(), kReady | Picoammeter::kReadingDone);
    bench.read();
    EXPECT_EQ(bench.poll(), kReady) << "sending the reading clears reading done";
    EXPECT_FALSE(bench.srq());
}

TEST(ServiceRequest, ComesForTheConditionsTheMaskNames)
{
    struct Case {
        const char *name;
        // In ohms, and chosen for the current it gives: 0.3 V across 1e6 is 300 nA, too much for
        // the 2 nA range of R1, and 50 V across 1e3 is 50 mA, far over the source's limit.
        double resistance;
        std::vector<std::string> setup;
        std::vector<std::string> writes;  // "<GET>" and "<talk>" stand for the bus commands
        int byte;                         // the polled byte, or 0 for no request
    };
    // A mask is a sum of conditions: M3 is 1 + 2, overflow or store full, and M40 is 32 + 8, error
    // or reading done. The mask decides when a request comes, not what the byte shows: with M2 and
    // N2 the second GET fills the store, and the byte also carries reading done and half full.
    const std::vector<Case> cases = {
        {"error", 1e9, {"M32X"}, {"E1X"}, kRqs | kReady | Picoammeter::kError},
        {"nothing masked", 1e9, {"M0X"}, {"E1X"}, 0},
        {"reading done", 1e9, {"M8T3X"}, {"<GET>"}, kRqs | kReady | Picoammeter::kReadingDone},
        {"ready after a group", 1e9, {"M16X"}, {"R3X"}, kRqs | kReady},
        // The byte froze when the overflow came, before the talk sent the reading.
        {"overflow",
         1e6,
         {"R1C0O1V0.3M1X"},
         {"<talk>"},
         kRqs | kReady | Picoammeter::kReadingDone | Picoammeter::kOverflow},
        {"store half full",
         1e9,
         {"N4T3M4X"},
         {"<GET>", "<GET>"},
         kRqs | kReady | Picoammeter::kReadingDone | Picoammeter::kStoreHalfFull},
        {"store full",
         1e9,
         {"N2T3M2X"},
         {"<GET>", "<GET>"},
         kRqs | kReady | Picoammeter::kReadingDone | Picoammeter::kStoreHalfFull | Picoammeter::kStoreFull},
        {"source at its current limit", 1e3, {"M128X"}, {"O1V50,0,0X"}, kRqs | kReady | Picoammeter::kSourceError},
        {"masks add: overflow of M3",
         1e6,
         {"R1C0O1V0.3M3X"},
         {"<talk>"},
         kRqs | kReady | Picoammeter::kReadingDone | Picoammeter::kOverflow},
        {"masks add: error of M40", 1e9, {"M40X"}, {"E1X"}, kRqs | kReady | Picoammeter::kError},
        {"reading done of M40", 1e9, {"M40T3X"}, {"<GET>"}, kRqs | kReady | Picoammeter::kReadingDone},
    };
    for (const Case &c : cases) {
        sim::Circuit circuit;
        circuit.resistance = c.resistance;
        MeterRig bench(circuit);
        bench.write(c.setup);
        bench.poll();  // answers any request the setup itself made
        for (const std::string &write : c.writes) {
            if (write == "<GET>")
                bench.device->trigger();
            else if (write == "<talk>")
                bench.read();
            else
                bench.write(write);
        }
        EXPECT_EQ(bench.srq(), c.byte != 0) << c.name;
        if (c.byte != 0) {
            EXPECT_EQ(bench.poll(), c.byte) << c.name;
            EXPECT_FALSE(bench.srq()) << c.name << ": the poll releases SRQ";
            // With the request answered, a second poll gives the live byte, which may still show
            // the condition but not the request bit.
            EXPECT_EQ(bench.poll() & kRqs, 0) << c.name;
        }
    }
}

TEST(ServiceRequest, FreezesTheByteUntilPolled)
{
    MeterRig bench;
    bench.write("M8T3X");
    // The finished reading meets mask 8, so the request comes here and the byte is frozen with
    // reading done in it.
    bench.device->trigger();
    bench.read();        // reading done clears in the live byte
    bench.write("E1X");  // and an error comes
    EXPECT_TRUE(bench.srq());
    EXPECT_TRUE(bench.srq()) << "SRQ stays until polled";
    EXPECT_EQ(bench.poll(), kRqs | kReady | Picoammeter::kReadingDone);
    // Only now do the later changes show: reading done is gone and the error is there. The error
    // is not in the mask, so it made no request of its own.
    EXPECT_EQ(bench.poll(), kReady | Picoammeter::kError);
}

TEST(ServiceRequest, ComesAgainForTheNextOccurrenceAfterAPoll)
{
    MeterRig bench;
    bench.write("M8T3X");
    for (int k = 0; k < 3; ++k) {
        bench.device->trigger();
        EXPECT_TRUE(bench.srq()) << k;
        EXPECT_EQ(bench.poll(), kRqs | kReady | Picoammeter::kReadingDone) << k;
        // Sending the reading clears reading done, so the next GET makes the condition occur anew.
        bench.read();
    }
}

TEST(SourceError, ClearsWhenReadAfterTheFaultIsGone)
{
    sim::Circuit circuit;
    circuit.resistance = 1e3;
    MeterRig bench(circuit);
    bench.write("O1V50,0,0X");  // 50 mA wanted, 25 uA allowed
    EXPECT_EQ(bench.poll(), kReady | Picoammeter::kSourceError);
    // The last digit is 1 while a source fault is latched. Reading the word clears the latch only
    // if the fault is gone, so this first reading leaves it set.
    EXPECT_EQ(bench.ask("U9X"), "48701");
    EXPECT_EQ(bench.poll(), kReady | Picoammeter::kSourceError) << "the fault is still there";
    bench.write("V0.01X");  // 10 uA
    EXPECT_EQ(bench.poll(), kReady | Picoammeter::kSourceError) << "latched until read";
    // This answer still reports the old fault and clears it in the same step, so the next U9 gives
    // 48700.
    EXPECT_EQ(bench.ask("U9X"), "48701");
    EXPECT_EQ(bench.poll(), kReady);
    EXPECT_EQ(bench.ask("U9X"), "48700");
}

TEST(DeviceClear, ClearsTheStatusAndReleasesSrq)
{
    MeterRig bench;
    // L1 saves the setup with M32 in it, so the clear returns to a setup that asks for service on
    // an error. SRQ must still be released, because the error itself is cleared.
    bench.write("M32L1X");
    bench.write("E1X");
    EXPECT_TRUE(bench.srq());
    bench.device->clear();
    EXPECT_FALSE(bench.srq());
    EXPECT_EQ(bench.poll(), kReady);
    EXPECT_EQ(bench.ask("U1X"), u1());
}

}  // namespace
