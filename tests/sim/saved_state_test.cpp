// SPDX-License-Identifier: MIT
// What a bench switched off for want of anyone attached keeps: the picoammeter's state and the
// bus's, taken back whole (the instrument answers every question as the one it was saved from) or
// not at all; and the file it is kept in, which is read only when it is whole, this bench's, of
// this format and the user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "meter_rig.h"
#include "sim/bus/bus.h"
#include "sim/sharing/kept_state.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

using namespace meter_test;

// Noise makes successive readings differ, and the fixed seed lets two rigs built here be compared
// answer by answer: equal readings then show that whatever the noise depends on came back too.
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
    std::vector<std::string> answers;
    // The request line is looked at before the poll, since a serial poll clears a pending service
    // request and would hide it.
    answers.push_back("srq " + std::to_string(bench.srq()));
    answers.push_back("poll " + std::to_string(bench.poll()));
    // Time passes before the readings, so that a conversion under way when the state was kept can
    // move on in both rigs.
    bench.wait(2s);
    answers.push_back(bench.read());
    answers.push_back(bench.read());
    // A bare X executes command text still waiting, such as the R3 of the fifth case, so that the
    // U0 word asked for below shows whether that text was kept.
    answers.push_back(bench.ask("X"));
    answers.push_back(bench.ask("U1X"));
    answers.push_back(bench.ask("U0X"));
    // B2 turns reading to the store; B0 turns it back, so that the later reading comes from the
    // instrument and not from the store.
    answers.push_back(bench.ask("B2X"));
    answers.push_back(bench.ask("B0X"));
    // The clear comes near the end because it replaces the present setup with the one saved with
    // L1; U0 and the reading after it then show which setup was saved.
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
        // The case's text doubles as a switch: if it is reworded in the table alone, remote(false)
        // is silently skipped and the row tests no more than C0X. The std::string makes this a
        // comparison of text, not of pointers.
        if (std::string(c.what) == "in local with REN false")
            left.device->remote(false);
        MeterRig back(noisy(), c.realTime);
        ASSERT_TRUE(back.device->restoreState(left.device->keptState()).ok());
        // Compared before the questions, which change both instruments by polling, executing
        // commands and clearing.
        EXPECT_EQ(back.device->describe(), left.device->describe());
        EXPECT_EQ(questions(back), questions(left));
    }
}

TEST(PicoammeterState, RefusesAStateItCouldNotHaveBeenInAndChangesNothing)
{
    MeterRig left(noisy());
    // These commands must leave the fields that the rows below search for, for example the two
    // readings of N2 as "stored 2" and a source voltage of "volts 0.3".
    left.write(kRun + std::vector<std::string>{"N2XT4X"});
    const std::string state = left.device->keptState();
    struct Case {
        const char *what;
        std::function<std::string(std::string)> damage;
    };
    // Gives a function that changes the first match. When the field is absent it returns an empty
    // string, which the ASSERT in the loop turns into a failure; otherwise a renamed field would
    // leave the row testing nothing.
    const auto replaced = [](const std::string &from, const std::string &to) {
        return [from, to](std::string text) {
            const auto at = text.find(from);
            return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
        };
    };
    // Most rows keep the form right and make one value impossible. 64 is bit 6, the request bit of
    // a serial poll byte; 78 is the character code of N, which a normal reading starts with, and
    // 81 that of Q.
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
        // Moves the meter off its power-up range, so that a refusal that reset it, or took over
        // some fields first, would show in the comparison below.
        meter.write("R3X");
        const std::string before = meter.device->keptState();
        EXPECT_FALSE(meter.device->restoreState(damaged).ok());
        EXPECT_EQ(meter.device->keptState(), before);
    }
}

// Builds the same two stations at each call, at addresses 22 and 23 with the names "meter 0" and
// "meter 1", so that the state of one bus fits another.
sim::Bus twoMeters()
{
    std::vector<sim::Station> stations(2);
    for (std::size_t k = 0; k < stations.size(); ++k) {
        stations[k].pad = 22 + static_cast<int>(k);
        stations[k].name = "meter " + std::to_string(k);
        stations[k].device = sim::makePicoammeter(noisy());
    }
    return sim::Bus(std::move(stations), true);
}

// A bench's devices come back together or not at all: a state the second refuses leaves the first
// as it was, not half restored.
TEST(BusState, ComesBackWholeOrNotAtAll)
{
    sim::Bus left = twoMeters();
    left.stations()[0].device->listen("O1XV1X");
    left.stations()[1].device->listen("R2X");
    // Set on the station itself, not on the device: a reply still unread belongs to the bus's
    // state and must come back with it.
    left.stations()[1].output = "unread";
    left.setRen(false);
    const std::string state = left.keptState();

    sim::Bus back = twoMeters();
    ASSERT_TRUE(back.restoreState(state).ok());
    EXPECT_EQ(back.keptState(), state);
    EXPECT_FALSE(back.ren());
    EXPECT_EQ(back.stations()[1].output, "unread");

    sim::Bus other = twoMeters();
    // Gives the first meter a range that differs from the kept one, so that restoring it before
    // the second refuses would be seen.
    other.stations()[0].device->listen("R5X");
    const std::string before = other.keptState();
    std::string damaged = state;
    // The search runs from the end to reach the second meter's range, set by R2X, and leaves the
    // first meter's part valid. The 8 counts "range 2" and its newline; if the text were missing,
    // replace would throw.
    damaged.replace(damaged.rfind("range 2\n"), 8, "range 9\n");
    EXPECT_FALSE(other.restoreState(damaged).ok());
    EXPECT_EQ(other.keptState(), before);
    // The undamaged state is now refused for the station's name alone.
    other.stations()[1].name = "another meter";
    EXPECT_FALSE(other.restoreState(state).ok()) << "the state of other devices";
}

// Gives each test an empty folder and a place in it derived from kIdentity, with helpers to read
// the kept file and to replace it by hand.
class KeptStateFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder for each test: ctest runs the tests of one fixture at once.
        folder_ = std::filesystem::path(paths::scratch) /
                  (std::string("kept-state-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before its TearDown may have left.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        place_ = sim::sharing::placeOf(folder_.string(), kIdentity);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string file() const { return sim::sharing::stateOf(place_); }
    std::string text() const { return testing_support::readFile(file()); }
    void rewrite(const std::string &text) const
    {
        // Removed first, so that a new file is made instead of writing through a link or keeping
        // the old file's mode.
        std::filesystem::remove(file());
        std::ofstream(file(), std::ios::binary) << text;
        // Sets mode 0600 whatever the umask, since otherwise the file could be refused for its
        // permissions and not for the damage under test. The stream above is a temporary, already
        // closed here.
        std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
    }

    static constexpr const char *kIdentity = "address=22\nresistance=1e+06\n";
    static constexpr const char *kState = "ren 1\nstations 0\n";
    std::filesystem::path folder_;
    sim::sharing::Place place_;
};

TEST_F(KeptStateFile, IsTheUsersOwnAndReadBackWhole)
{
    ASSERT_EQ(sim::sharing::keepState(place_, kIdentity, kState).error, "");
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto kept = sim::sharing::readState(place_, kIdentity);
    ASSERT_TRUE(kept.ok()) << kept.error;
    // Two levels: ok() says that reading did not fail, and the optional inside says whether a
    // state was kept.
    ASSERT_TRUE(kept.value->has_value()) << "none kept";
    EXPECT_EQ((*kept.value)->state, kState);
    EXPECT_EQ((*kept.value)->identity, kIdentity);
    ASSERT_EQ(sim::sharing::keptIn(folder_.string()).size(), 1u);
    EXPECT_EQ(sim::sharing::keptIn(folder_.string())[0].key, place_.key);
}

TEST_F(KeptStateFile, OneThatCannotBeTrustedIsNeverRead)
{
    ASSERT_EQ(sim::sharing::keepState(place_, kIdentity, kState).error, "");
    const std::string good = text();
    struct Case {
        const char *what;
        std::function<void()> spoil;
        const char *problem;
    };
    // Each edit starts from the good text, copied into the lambda, so damage does not add up from
    // row to row. A text that is not found makes replace throw, which fails the test.
    const auto edited = [this, good](const std::string &from, const std::string &to) {
        return [this, good, from, to] {
            std::string spoilt = good;
            spoilt.replace(spoilt.find(from), from.size(), to);
            rewrite(spoilt);
        };
    };
    const std::vector<Case> cases = {
        {"a byte of the state changed", edited("stations 0", "stations 1"), "damaged"},
        {"cut short", [this, good] { rewrite(good.substr(0, good.size() - 3)); }, "damaged"},
        {"of another version", edited("picoamp-bench state 1", "picoamp-bench state 2"), "another version's format (2"},
        {"of another bench",
         [this] {
             sim::sharing::Place other = sim::sharing::placeOf(folder_.string(), "address=9\n");
             ASSERT_EQ(sim::sharing::keepState(other, "address=9\n", kState).error, "");
             // The other bench's file is sound and has the right mode; moved to this bench's name,
             // it can be told apart only by the identity inside.
             std::filesystem::rename(sim::sharing::stateOf(other), file());
         },
         "the state of another bench"},
        {"no bench's state at all", [this] { rewrite("ren 1\n"); }, "no bench's state"},
        {"readable by others",
         [this, good] {
             rewrite(good);
             std::filesystem::permissions(file(), std::filesystem::perms::others_read,
                                          std::filesystem::perm_options::add);
         },
         "other users may read or write it"},
        {"a link to a good one",
         [this, good] {
             rewrite(good);
             // The link leads to a good file with mode 0600, so the link itself is the one ground
             // for refusal.
             std::filesystem::rename(file(), folder_ / "elsewhere");
             std::filesystem::create_symlink(folder_ / "elsewhere", file());
         },
         "it is a link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the name for the next row; removing a file that is not there is no error.
        std::filesystem::remove(file());
        c.spoil();
        const auto kept = sim::sharing::readState(place_, kIdentity);
        EXPECT_FALSE(kept.ok());
        EXPECT_NE(kept.error.find(c.problem), std::string::npos) << kept.error;
        sim::sharing::setStateAside(place_);
        // symlink_status looks at the name itself; a plain exists would follow the link of the
        // last row.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file())));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file() + ".bad")));
    }
}

}  // namespace
