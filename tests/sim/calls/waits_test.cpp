// SPDX-License-Identifier: MIT
// Waits end as a real bus ends them: by their timeout, by the event another thread causes, or when
// another thread takes the descriptor offline or stops it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "sim/bench_fixture.h"
#include "sim/common/numbers.h"
#include "sim/instruments/picoammeter.h"
#include "support/hostile_calls.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits end as on a real bus: by their timeout, by the event, or when another thread takes the
// descriptor offline or stops it (the Stop button of a lab program).
class Waits : public ::testing::Test {
protected:
    void start(sim::Settings settings = {})
    {
        bench = testbench::picoammeter(settings);
        ud = bench->ibdev(0, 22, 0, T10s, 1, 0);
    }
    void write(const std::string &text) { bench->ibwrt(ud, text.data(), static_cast<GpibCount>(text.size())); }
    std::unique_ptr<sim::Session> bench;
    int ud = -1;
};

TEST_F(Waits, AnotherThreadEndsAWaitByOfflineOrStop)
{
    struct Case {
        const char *what;
        std::function<int(sim::Session &, int)> wait;
        std::function<void(sim::Session &, int)> end;
    };
    char buffer[32];
    const Case cases[] = {
        {"a read, taken offline", [&](sim::Session &b, int d) { return b.ibrd(d, buffer, sizeof buffer); },
         [](sim::Session &b, int d) { b.ibonl(d, 0); }},
        {"a wait for RQS, taken offline", [](sim::Session &b, int d) { return b.ibwait(d, RQS | TIMO); },
         [](sim::Session &b, int d) { b.ibonl(d, 0); }},
        {"a read, stopped", [&](sim::Session &b, int d) { return b.ibrd(d, buffer, sizeof buffer); },
         [](sim::Session &b, int d) { b.ibstop(d); }},
        {"a wait without TIMO, stopped", [](sim::Session &b, int d) { return b.ibwait(d, RQS); },
         [](sim::Session &b, int d) { b.ibstop(d); }},
        {"an endless file without a timeout to a device that takes everything, stopped",
         [](sim::Session &b, int d) {
             b.EnableLocal(0, nullptr);
             b.ibtmo(d, TNONE);
             return b.ibwrtf(d, "/dev/zero");
         },
         [](sim::Session &b, int d) { b.ibstop(d); }},
    };
    for (const Case &c : cases) {
        sim::Settings settings;
        settings.reply = "";  // nothing ever to send
        start(settings);
        const auto begin = Clock::now();
        int sta = 0;
        sim::Status status;
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
        std::thread waiter([&] {
            started = true;
            sta = c.wait(*bench, ud);
            status = bench->threadStatus();
            ended = true;
        });
        // The end must come once the call waits: a stop made before it began is not the call's. On
        // a loaded machine the thread may take a while to get there, so the end is made again
        // until the call has ended (a second offline or stop changes nothing).
        while (!started)
            std::this_thread::yield();
        while (!ended) {
            std::this_thread::sleep_for(100ms);
            if (!ended)
                c.end(*bench, ud);
        }
        waiter.join();
        EXPECT_LT(Clock::now() - begin, 5s) << c.what;
        EXPECT_EQ(sta & (ERR | TIMO), ERR) << c.what;
        EXPECT_EQ(status.err, EABO) << c.what;
    }
}

TEST_F(Waits, NoTimeoutWaitsForTheEventAnotherThreadCauses)
{
    start();
    write("T3M8X");  // one conversion per GET; ask for service when a reading is done
    bench->ibtmo(ud, TNONE);
    // A read with nothing to send waits for ever, until the trigger's conversion is done.
    char buffer[32] = {};
    std::thread trigger([&] {
        std::this_thread::sleep_for(30ms);
        const int other = bench->ibdev(0, 22, 0, T10s, 1, 0);
        bench->ibtrg(other);
    });
    bench->ibrd(ud, buffer, sizeof buffer);
    trigger.join();
    EXPECT_EQ(bench->threadStatus().sta & (ERR | END), END);
    EXPECT_EQ(std::string(buffer + 1, 3), "DCA");

    // ibwait on RQS without TIMO blocks until RQS, here from a trigger in another thread.
    char poll = 0;
    bench->ibrsp(ud, &poll);
    std::thread again([&] {
        std::this_thread::sleep_for(30ms);
        bench->ibtrg(ud);
    });
    const auto begin = Clock::now();
    EXPECT_EQ(bench->ibwait(ud, RQS) & (RQS | TIMO | ERR), RQS);
    EXPECT_GE(Clock::now() - begin, 30ms);
    again.join();
}

TEST_F(Waits, ATriggerThenAReadGetsTheReadingWhenItsConversionEnds)
{
    start();
    write("T3X");
    bench->ibtmo(ud, 9);  // T100ms, far longer than the conversion
    const auto begin = Clock::now();
    bench->ibtrg(ud);
    char buffer[32] = {};
    bench->ibrd(ud, buffer, sizeof buffer);
    const auto took = Clock::now() - begin;
    EXPECT_EQ(bench->threadStatus().sta & (ERR | END), END);
    EXPECT_GE(took, 20ms) << "the line-cycle integration takes its time";
    EXPECT_LT(took, 100ms) << "the read did not wait for its timeout";
}

// A service request from a conversion reaches a thread waiting for it, well inside the timeout.
TEST_F(Waits, AWaitInOneThreadSeesTheRequestAnotherThreadCauses)
{
    start();
    write("T3M8X");
    bench->ibtmo(ud, 11);  // T1s
    sim::Status seen;
    std::thread waiter([&] {
        bench->ibwait(ud, RQS | TIMO);
        seen = bench->threadStatus();
    });
    std::this_thread::sleep_for(20ms);
    bench->ibtrg(ud);
    waiter.join();
    EXPECT_EQ(seen.sta & (RQS | TIMO), RQS);
}

}  // namespace
