// SPDX-License-Identifier: MIT
// What a bench switched off for want of anyone attached keeps of the picoammeter: its state, taken
// back whole (the instrument answers every question as the one it was saved from) or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/instruments/picoammeter/meter_rig.h"
#include "sim/bus/bus.h"
#include "sim/sharing/kept_state.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

using namespace meter_test;

// Checks that the state kept by one picoammeter either goes whole into another or is refused
// without effect. One test drives a meter into a state, passes keptState() to restoreState() on a
// second meter and puts the same questions to both. The other damages a good state text in one way
// at a time and expects the target to stay as it was. The meters share one circuit, with the same
// noise and seed, so readings can be compared as exact text.
sim::Circuit noisy()
{
    sim::Circuit circuit;
    circuit.noise = 1e-13;
    circuit.seed = 7;
    return circuit;
}

// Everything a program can learn of the instrument, in an order that leaves each answer to be seen.
std::vector<std::string> questions(MeterRig &bench)
{
    // The order matters: SRQ is looked at before the poll because a poll releases it, and the poll
    // comes before the talks because sending a reading clears reading done.
    std::vector<std::string> answers;
    answers.push_back("srq " + std::to_string(bench.srq()));
    answers.push_back("poll " + std::to_string(bench.poll()));
    // Lets a conversion under way finish: W1 asks for a delay of 1 s before the integration, which
    // 2 s outlasts.
    bench.wait(2s);
    answers.push_back(bench.read());
    answers.push_back(bench.read());
    // The bare X runs command text still waiting for one, such as the R3 of the queued case.
    answers.push_back(bench.ask("X"));
    answers.push_back(bench.ask("U1X"));
    answers.push_back(bench.ask("U0X"));
    answers.push_back(bench.ask("B2X"));
    answers.push_back(bench.ask("B0X"));
    // Comes after the other questions because a clear wipes status and goes back to the saved
    // setup, which the next U0X then shows.
    bench.device->clear();
    answers.push_back(bench.ask("U0X"));
    answers.push_back(bench.read());
    return answers;
}

TEST(PicoammeterState, ComesBackAsItWasLeft)
{
    struct Case {
        const char *what;
        std::vector<std::string> writes;
        bool realTime = false;
    };
    const std::vector<Case> cases = {
        {"the source in operate, zero corrected, rel on", kRun + std::vector<std::string>{"Z1X"}},
        {"a setup saved with L1 that a device clear brings back", {"R3XG2XL1X", "R0XG0X"}},
        {"readings in the store", {"C0XO1XV1.000X", "N3XT4X"}},
        {"a service request waiting for its poll, the byte frozen", {"M32X", "Z9X", "M0X"}},
        {"a status word queued, text waiting for its X, a display text", {"DHELLOX", "U1X", "R3"}},
        {"a conversion under way", {"C0XW1XT5X", "X"}, true},
        {"in local with REN false", {"C0X"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MeterRig left(noisy(), c.realTime);
        left.write(c.writes);
        // REN is a bus line that no written command can change. The case is found by its
        // description, so the two texts must stay equal or it runs without this step.
        if (std::string(c.what) == "in local with REN false")
            left.device->remote(false);
        MeterRig back(noisy(), c.realTime);
        ASSERT_TRUE(back.device->restoreState(left.device->keptState()).ok());
        // Compared before the questions, since those change both meters.
        EXPECT_EQ(back.device->describe(), left.device->describe());
        EXPECT_EQ(questions(back), questions(left));
    }
}

TEST(PicoammeterState, RefusesAStateItCouldNotHaveBeenInAndChangesNothing)
{
    MeterRig left(noisy());
    // N2 sizes the store for two readings and the X of T4X starts a series that fills it at once,
    // giving the "stored 2" that a case below damages.
    left.write(kRun + std::vector<std::string>{"N2XT4X"});
    const std::string state = left.device->keptState();
    struct Case {
        const char *what;
        std::function<std::string(std::string)> damage;
    };
    // Gives an empty string when the field is not found, which the ASSERT below reports, so a
    // renamed field cannot pass for a refusal. The strings are captured by value because the
    // returned function outlives the arguments.
    const auto replaced = [](const std::string &from, const std::string &to) {
        return [from, to](std::string text) {
            const auto at = text.find(from);
            return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
        };
    };
    const std::vector<Case> cases = {
        {"cut short", [](std::string text) { return text.substr(0, text.size() / 2); }},
        {"a field more at its end", [](std::string text) { return text + "extra 1\n"; }},
        {"a field of another name", replaced("operate ", "operating ")},
        {"a range there is not", replaced("range 0\n", "range 9\n")},
        {"a source voltage that is no number", replaced("volts 0.3\n", "volts nan\n")},
        {"the service request bit in the mask", replaced("mask 0\n", "mask 64\n")},
        {"more readings than the store holds", replaced("stored 2\n", "stored 600\n")},
        {"a reading's status letter it never sends", replaced("status 78\n", "status 81\n")},
        {"bytes counted wrong", replaced("input 0\n", "input 5\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string damaged = c.damage(state);
        ASSERT_FALSE(damaged.empty()) << "the field to damage is not there";
        MeterRig meter(noisy());
        // Moves the target off its initial setup, so that a refusal that reset it would show as
        // well as one that took over part of the state.
        meter.write("R3X");
        const std::string before = meter.device->keptState();
        EXPECT_FALSE(meter.device->restoreState(damaged).ok());
        EXPECT_EQ(meter.device->keptState(), before);
    }
}

}  // namespace
