// SPDX-License-Identifier: MIT
// Every exported call enters the bench once: the fault script names exactly the call a program
// made, and nothing a client passes breaks the library.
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
#include "sim/scratch_transcript.h"
#include "support/hostile_calls.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using scratch_transcript::linesOf;
using scratch_transcript::scratch;
using scratch_transcript::transcriptAt;

// OP#1 fails the first call of OP, under the name the program called, and nothing else: neither a
// call it is built on nor its second call.
TEST(Entry, TheFaultScriptFailsTheFirstCallOfEachOperationAndNothingElse)
{
    for (const auto &[name, call] : hostile::operations()) {
        sim::Settings settings = testbench::instant();
        settings.faults = {{name, 1, ESRQ, 0}};
        const std::string log = scratch("fault-" + name + ".log");
        auto bench = testbench::picoammeter(settings, transcriptAt(log));
        hostile::Storage storage(scratch("fault-file"));
        hostile::Seeded choices(1);
        call(*bench, choices, storage);
        EXPECT_EQ(bench->threadStatus().sta, ERR) << name;
        EXPECT_EQ(bench->threadStatus().err, ESRQ) << name;
        // The two calls that answer without touching the status leave the scripted one standing.
        const bool setsStatus = name != "ibvers" && name != "gpib_error_string";
        call(*bench, choices, storage);
        if (setsStatus) {
            EXPECT_NE(bench->threadStatus().err, ESRQ) << name << ": the second call is not scripted";
        }
        const auto lines = linesOf(log);
        ASSERT_EQ(lines.size(), 2u) << name;
        EXPECT_EQ(lines[0].rfind(name + "(", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("iberr 16"), std::string::npos) << lines[0];
    }
}

// A program calling anything with anything: the library returns from every call, with a status
// word of its own kind, and (under the sanitizers) touches no memory it must not.
TEST(Entry, HostileArgumentsNeverBreakTheLibrary)
{
    for (const sim::Dialect dialect : {sim::Dialect::openDriver, sim::Dialect::vendor}) {
        sim::Settings settings = testbench::instant();
        settings.dialect = dialect;
        auto bench = testbench::picoammeter(settings);
        const hostile::Watchdog watchdog(*bench);
        hostile::Storage storage(scratch("hostile-file"));
        hostile::Seeded choices(dialect == sim::Dialect::openDriver ? 7 : 8);
        const auto &operations = hostile::operations();
        for (int k = 0; k < 4000; ++k) {
            const auto &[name, call] = operations[choices.pick(operations.size())];
            call(*bench, choices, storage);
            const sim::Status s = bench->threadStatus();
            ASSERT_EQ(s.sta & ~0xffff, 0) << name << " at call " << k;
        }
    }
}

}  // namespace
