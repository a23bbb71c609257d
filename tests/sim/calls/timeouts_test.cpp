// SPDX-License-Identifier: MIT
// A read that gets nothing ends by its timeout, and only then: the whole period in real time, at
// once in instant time, and never under TNONE, in either time and on a bench of the program's own
// as on the shared bench. A wait under TNONE ends when the instrument has something to send, or
// when another thread stops the descriptor or takes it offline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gpib/api/codes.h"
#include "sim/bench_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kT300ms = 10;  // the timeout code of 300 ms

struct Mode {
    const char *name;
    bool shared;
    bool realTime;
};

// What the instrument has to send when the read begins.
enum class Has {
    reading,      // its reading, done and waiting
    nothing,      // GPIB_SIM_REPLY='': the same reading, replaced by nothing
    nothingYet,   // one-shot on GET, never triggered: no reading at all
    halfMessage,  // its reading without END (K1): the read waits for more
};
const char *nameOf(Has has)
{
    constexpr const char *kNames[] = {"a reading", "nothing (empty reply)", "nothing yet", "a message without END"};
    return kNames[static_cast<int>(has)];
}

struct Case {
    Mode mode;
    int tmo;
    Has has;
    std::string what() const
    {
        return std::string(mode.name) + ", timeout code " + std::to_string(tmo) + ", the instrument has " + nameOf(has);
    }
};

// One program reading on a bench of its own.
struct Reader {
    std::unique_ptr<sim::Driver> face;
    std::filesystem::path folder;  // a shared bench's, removed at the end
    int ud = -1;
    std::thread thread;
    std::atomic<bool> returned{false};
    sim::Status status;
    Clock::duration took{};
};

TEST(Timeouts, AReadThatGetsNothingEndsByItsTimeoutAndUnderTnoneOnlyByAnotherThread)
{
    const Mode modes[] = {{"own bench, real time", false, true},
                          {"own bench, instant time", false, false},
                          {"shared bench, real time", true, true},
                          {"shared bench, instant time", true, false}};
    std::vector<Case> cases;
    for (const Mode &mode : modes)
        // In instant time a long timeout shows that it ended at once.
        for (const int tmo : {mode.realTime ? kT300ms : T10s, TNONE})
            for (const Has has : {Has::reading, Has::nothing, Has::nothingYet, Has::halfMessage})
                cases.push_back({mode, tmo, has});

    // Every case at once, each on a bench of its own: the waits under TNONE are watched together.
    std::vector<std::unique_ptr<Reader>> readers;
    for (const Case &c : cases) {
        auto reader = std::make_unique<Reader>();
        std::vector<std::string> variables = {std::string("GPIB_SIM_REAL_TIME=") + (c.mode.realTime ? "1" : "0")};
        if (c.has == Has::nothing)
            variables.push_back("GPIB_SIM_REPLY=");
        if (c.mode.shared) {
            testbench::Served served = testbench::served("tmo" + std::to_string(readers.size()), variables);
            reader->face = std::move(served.face);
            reader->folder = served.folder;
        } else {
            reader->face = testbench::picoammeter(testbench::settingsOf(variables));
        }
        reader->ud = reader->face->ibdev(0, 22, 0, c.tmo, 1, 0);
        // Continuous on X: the series this X starts has its reading done well before the read.
        const std::string setup = c.has == Has::nothingYet ? "T3X" : c.has == Has::halfMessage ? "K1T4X" : "T4X";
        reader->face->ibwrt(reader->ud, setup.data(), static_cast<GpibCount>(setup.size()));
        readers.push_back(std::move(reader));
    }
    std::this_thread::sleep_for(100ms);
    for (auto &reader : readers) {
        reader->thread = std::thread([r = reader.get()] {
            char buffer[100];
            const auto begin = Clock::now();
            r->face->ibrd(r->ud, buffer, sizeof buffer);
            r->took = Clock::now() - begin;
            r->status = r->face->threadStatus();
            r->returned = true;
        });
    }
    std::this_thread::sleep_for(1500ms);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case &c = cases[k];
        Reader &r = *readers[k];
        if (c.tmo == TNONE && c.has != Has::reading) {
            EXPECT_FALSE(r.returned) << c.what() << ": a read under TNONE returned";
            // What ends it: the instrument's reading, triggered from another descriptor; a stop; going offline.
            if (c.has == Has::nothingYet)
                r.face->ibtrg(r.face->ibdev(0, 22, 0, T10s, 1, 0));
            else if (c.has == Has::nothing)
                r.face->ibstop(r.ud);
            else
                r.face->ibonl(r.ud, 0);
        }
    }
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case &c = cases[k];
        Reader &r = *readers[k];
        r.thread.join();
        SCOPED_TRACE(c.what());
        if (c.has == Has::reading || (c.tmo == TNONE && c.has == Has::nothingYet)) {
            EXPECT_EQ(r.status.sta & (ERR | TIMO | END), END);
            EXPECT_EQ(r.status.cnt, 18);
        } else if (c.tmo == TNONE) {
            EXPECT_EQ(r.status.sta & (ERR | TIMO), ERR) << "ended by another thread, never by a timeout";
            EXPECT_EQ(r.status.err, EABO);
        } else {
            EXPECT_EQ(r.status.sta & (ERR | TIMO | END), ERR | TIMO);
            EXPECT_EQ(r.status.err, EABO);
            EXPECT_EQ(r.status.cnt, c.has == Has::halfMessage ? 18 : 0);
            if (c.mode.realTime)
                EXPECT_GE(r.took, 300ms) << "the timeout lasts its period";
            else
                EXPECT_LT(r.took, 5s) << "in instant time a timeout ends at once";
        }
        r.face.reset();
        if (!r.folder.empty())
            std::filesystem::remove_all(r.folder);
    }
}

}  // namespace
