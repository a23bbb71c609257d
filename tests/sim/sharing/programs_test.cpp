// SPDX-License-Identifier: MIT
// Programs on one shared bench: one after the other and at once on one instrument, one of them
// killed in the middle of a call (on Linux and among Windows programs under Wine), children forked
// while a thread is inside the library, the files a program names, and benches of other settings
// or other device files apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/assembly/identity.h"
#include "sim/config/settings.h"
#include "sim/sharing/place.h"
#include "sim/sharing/shared_memory.h"
#include "sim/sharing/wire.h"
#include "support/process.h"
#include "test_paths.h"
#include "sim/sharing/shared_bench.h"

namespace {

using namespace shared_bench;

TEST_F(SharedBench, OneProgramAfterTheOtherFindsTheInstrumentAsTheFirstLeftIt)
{
    // What one program sees when it does both itself, on a bench of its own.
    const Outcome alone = client({"w:C0XO1XV1.000X", "r"}, {{"LD_LIBRARY_PATH", paths::simDriverDir}});
    ASSERT_EQ(alone.exitCode, 0) << alone.out << alone.err;
    const std::string expected = replyIn(alone.out);
    ASSERT_NE(expected, "");

    const Outcome first = client({"w:C0XO1XV1.000X"}, shared());
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const Outcome second = client({"r"}, shared());
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_EQ(replyIn(second.out), expected);

    // A device clear brings back the saved setup and leaves the source as it was, so picoamp
    // prints exactly what it prints on a bench of its own.
    const Env picoampAlone = {{"LD_LIBRARY_PATH", paths::simDriverDir}};
    const Outcome own = testing_support::run({paths::picoamp}, picoampAlone, "\n\n");
    const Outcome onShared = testing_support::run({paths::picoamp}, shared(), "\n\n");
    EXPECT_EQ(onShared.exitCode, 0) << onShared.err;
    EXPECT_EQ(onShared.out, own.out);
    EXPECT_EQ(onShared.err, own.err);
}

TEST_F(SharedBench, TwoProgramsAtOnceDriveOneInstrumentAndMarkTheirLinesInOneTranscript)
{
    const std::string transcript = (runtime_ / "both.transcript").string();
    Running holder({paths::shareClient, "w:C0X", "hold", "r"}, shared({{"GPIB_SIM_TRANSCRIPT", transcript}}));
    ASSERT_NE(holder.until("holding").find("holding"), std::string::npos);
    // The other program switches the source on while the first is still attached.
    const Outcome other = client({"w:O1XV1.000X"}, shared({{"GPIB_SIM_TRANSCRIPT", transcript}}));
    ASSERT_EQ(other.exitCode, 0) << other.err;
    const Outcome status = launcher({"status"});
    EXPECT_NE(status.out.find("pid " + std::to_string(holder.pid())), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("operate at +1.000 V"), std::string::npos) << status.out;
    // Through shared memory with the server where the system has it, unless asked otherwise: the
    // suite runs these tests on each channel, and each must be the one it means.
    const bool memory = sim::sharing::kSharedMemory && !testing_support::socketOnly();
    EXPECT_NE(status.out.find(memory ? "(calls through shared memory)" : "(calls through the socket)"), std::string::npos)
        << status.out;
    holder.say("\n");
    const std::string out = holder.until("ibonl");
    const int holderPid = holder.pid();
    EXPECT_EQ(holder.wait(), 0) << out;
    // 1 V into 1 GOhm, plus nothing: zero check off, no correction, the offset included.
    EXPECT_NE(replyIn(out).find("+1.00400E-09"), std::string::npos) << out;

    const std::string lines = testing_support::readFile(transcript);
    EXPECT_NE(lines.find("[" + std::to_string(holderPid) + "] ibwrt(16, \"C0X\", 3)"), std::string::npos) << lines;
    EXPECT_NE(lines.find("] ibwrt(16, \"O1XV1.000X\", 10)"), std::string::npos) << lines;
    // Each program has descriptors of its own: both were given 16.
    EXPECT_EQ(lines.find("-> 17"), std::string::npos) << lines;
}

// Three programs writing and reading as fast as they can: each reply is whole and each status the
// program's own, as on one bus where calls take turns.
TEST_F(SharedBench, ProgramsAtOnceNeverTearEachOthersReplies)
{
    std::vector<std::unique_ptr<Running>> programs;
    for (int k = 0; k < 3; ++k)
        programs.push_back(
            std::make_unique<Running>(std::vector<std::string>{paths::shareClient, "pairs:300"}, shared()));
    for (auto &program : programs) {
        const std::string out = program->until("ibonl");
        EXPECT_NE(out.find("pairs 300 torn 0"), std::string::npos) << out;
        EXPECT_EQ(program->wait(), 0) << out;
    }
}

TEST_F(SharedBench, AProgramKilledInTheMiddleOfACallLeavesTheBenchWorking)
{
    ASSERT_EQ(client({"w:C0XO1XV1.000X"}, shared()).exitCode, 0);
    struct Case {
        const char *name;
        std::vector<std::string> steps;
        const char *inside;  // printed once the program is in (or about to be in) its call
    };
    const Case cases[] = {
        {"waiting for a service request", {"waitsrq"}, "waiting"},
        {"writing for ever", {"writes"}, "ibdev"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Running victim(
            [&] {
                std::vector<std::string> argv = {paths::shareClient};
                argv.insert(argv.end(), c.steps.begin(), c.steps.end());
                return argv;
            }(),
            shared());
        ASSERT_NE(victim.until(c.inside).find(c.inside), std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int victimPid = victim.pid();
        victim.kill(SIGKILL);
        EXPECT_EQ(victim.wait(), -1);
        // The next program gets its reading at once, from the instrument as it was.
        const auto started = std::chrono::steady_clock::now();
        const Outcome next = client({"w:V1.000X", "r"}, shared());
        EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
        EXPECT_NE(replyIn(next.out).find("+1.00400E-09"), std::string::npos) << next.out;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        // The killed program is no longer attached once the server has seen it go.
        const std::string status = statusWithout("pid " + std::to_string(victimPid));
        EXPECT_NE(status.find("attached: nobody"), std::string::npos) << status;
    }
}

TEST_F(SharedBench, ProgramsWithOtherSettingsHaveBenchesOfTheirOwn)
{
    ASSERT_EQ(client({"w:C0XO1XV1.000X"}, shared({{"GPIB_SIM_RESISTANCE", "2e9"}})).exitCode, 0);
    const Outcome other = client({"w:C0X", "r"}, shared());
    EXPECT_NE(replyIn(other.out).find("+4.00000E-12"), std::string::npos) << other.out;  // standby: the offset
    EXPECT_EQ(sockets().size(), 2U);
    // The fault script is the program's own: it fails its own call, not the next program's.
    const Outcome scripted = client({"w:C0X"}, shared({{"GPIB_SIM_FAIL", "ibwrt#1=6/4000"}}));
    EXPECT_NE(scripted.out.find("w:C0X: sta 0xc000 err 6"), std::string::npos) << scripted.out;
    const Outcome after = client({"w:C0X"}, shared());
    EXPECT_EQ(after.exitCode, 0) << after.out;
}

// A program that closes every descriptor (as a daemon does) and opens a file that takes the number
// of the library's connection: the library's next call never goes into that file. As with a real
// driver whose device file the program closed, its descriptors are gone (EARG); the bench is not.
TEST_F(SharedBench, AConnectionTheProgramClosedIsNeverUsed)
{
    const std::string file = (runtime_ / "log").string();
    const Outcome run = client({"w:C0XO1XV1.000X", "reopen:" + file, "r"}, shared());
    EXPECT_NE(run.out.find("r: sta 0x8100 err 4"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(testing_support::readFile(file), "");
    const Outcome next = client({"r"}, shared());
    EXPECT_NE(replyIn(next.out).find("+1.00400E-09"), std::string::npos) << next.out;
}

// A forked child is a program of its own that starts as its parent was at the fork, whatever the
// parent does next; and a program leaves the bench when its process ends, whatever its children
// keep.
TEST_F(SharedBench, AForkedChildStartsAsItsParentWasAtTheForkAndNeverHoldsItsParent)
{
    ASSERT_EQ(client({"w:C0XO1XV1.000X"}, shared()).exitCode, 0);
    {
        // The daemon pattern: the parent takes its descriptor offline and ends before the child's
        // first call.
        Running daemon({paths::shareClient, "daemon", "r"}, shared());
        const std::string out = daemon.until("r: sta");
        EXPECT_NE(out.find("parent ibonl: sta 0x"), std::string::npos) << out;
        EXPECT_NE(replyIn(out).find("+1.00400E-09"), std::string::npos) << out;
        EXPECT_NE(out.find("r: sta 0x2100 err 0 cnt 18"), std::string::npos) << out;
    }
    {
        // Forked while another thread waits for ever: killing the parent ends its wait and its
        // attachment, though the child lives on (and has made no call).
        Running parent({paths::shareClient, "orphan"}, shared());
        (void)parent.until("forked");
        const std::string out = parent.until("child ");
        ASSERT_NE(out.find("forked"), std::string::npos) << out;
        const auto at = out.find("child ");
        ASSERT_NE(at, std::string::npos) << out;
        const int child = std::stoi(out.substr(at + 6));
        const std::string pid = std::to_string(parent.pid());
        const std::string mine = "    pid " + pid + " ";
        EXPECT_NE(launcher({"status"}).out.find(mine), std::string::npos);
        parent.kill(SIGKILL);
        EXPECT_EQ(parent.wait(), -1);
        const std::string status = statusWithout(mine);
        EXPECT_EQ(status.find(mine), std::string::npos) << status;
        EXPECT_NE(status.find("a child of pid " + pid), std::string::npos) << status;
        ::kill(child, SIGKILL);
    }
}

// The files ibrdf and ibwrtf name: a file ibrdf creates gets the calling program's mode rules,
// wherever the call is made; a FIFO, a socket or a folder is refused at once (EARG), never opened
// where it could hold the bench (a FIFO with no writer once froze every program's calls).
TEST_F(SharedBench, FilesAProgramNamesKeepItsRulesAndNeverHoldTheBench)
{
    const std::string fifo = (runtime_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char *sharing : {"1", "0"}) {
        SCOPED_TRACE(std::string("GPIB_SIM_SHARED=") + sharing);
        Env env = shared();
        env["GPIB_SIM_SHARED"] = sharing;
        // Each run sets the source itself: a private bench starts at power-up.
        const std::string source = "w:C0XO1XV1.000X";
        struct Mask {
            const char *mask;
            fs::perms mode;
        };
        for (const Mask &m : {Mask{"077", fs::perms::owner_read | fs::perms::owner_write},
                              Mask{"022", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read}}) {
            SCOPED_TRACE(m.mask);
            const fs::path file = runtime_ / (std::string("reading-") + m.mask + "-" + sharing);
            const Outcome run = client({source, std::string("umask:") + m.mask, "rdf:" + file.string()}, env);
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_EQ(testing_support::readFile(file.string()), "NDCA+1.00400E-09\r\n");
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, m.mode);
        }
        struct Refused {
            const char *name;
            std::string step;
        };
        const Refused refused[] = {
            {"a FIFO nobody writes", "wrtf:" + fifo},
            {"a FIFO nobody reads", "rdf:" + fifo},
            {"a folder", "rdf:" + runtime_.string()},
        };
        for (const Refused &r : refused) {
            SCOPED_TRACE(r.name);
            const auto started = std::chrono::steady_clock::now();
            const Outcome run = client({source, r.step, "r"}, env);
            EXPECT_NE(run.out.find(r.step + ": sta 0x8"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find(" err 4 "), std::string::npos) << run.out;
            // The program, and the bench, go on at once.
            EXPECT_NE(replyIn(run.out).find("+1.00400E-09"), std::string::npos) << run.out;
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        }
        EXPECT_TRUE(fs::is_directory(runtime_));
    }
}

TEST_F(SharedBench, ThePrivateBenchLeavesNothingBehind)
{
    Env own = shared();
    own["GPIB_SIM_SHARED"] = "0";
    const Outcome alone = client({"w:O1X"}, own);
    EXPECT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_FALSE(fs::exists(runtime_ / "picoamp-bench"));
}

// A bench is named by everything it is read from: after an edit of a device file its bench file
// names, the next program gets a bench with the edited device, not the old bench.
TEST_F(SharedBench, AnEditedDeviceFileMakesAnotherBench)
{
    if (!PICOAMP_SIM_YAML)
        GTEST_SKIP() << "this build reads no bench files";
    const fs::path lab = runtime_ / "lab";
    fs::create_directories(lab);
    const auto device = [&](const std::string &answer) {
        std::ofstream(lab / "meter.yaml") << "spec: \"1.1\"\ndevices:\n  meter:\n"
                                             "    eom: {GPIB INSTR: {q: \"\\n\", r: \"\\n\"}}\n"
                                             "    dialogues: [{q: \"?IDN\", r: \""
                                          << answer << "\"}]\n";
    };
    device("first");
    std::ofstream(lab / "bench.yaml") << "spec: \"1.1\"\nresources:\n"
                                         "  GPIB0::22::INSTR: {device: meter, filename: meter.yaml}\n";
    const Env env = shared({{"GPIB_SIM_BENCH", (lab / "bench.yaml").string()}});
    const Outcome before = client({"w:?IDN\n", "r"}, env);
    EXPECT_EQ(replyIn(before.out), "first") << before.out << before.err;
    device("second");
    const Outcome after = client({"w:?IDN\n", "r"}, env);
    EXPECT_EQ(replyIn(after.out), "second") << after.out << after.err;
    EXPECT_EQ(sockets().size(), 2U);
}

// The same bench among Windows programs, under Wine: a program killed while its call waits for ever
// leaves the bench to the next program at once.
TEST(SharedBenchUnderWine, AProgramKilledInAnEndlessWaitLeavesTheBenchToTheNext)
{
    const std::string folder = std::string(paths::windows64) + "/sim/";
    const std::string client = folder + "picoamp_share_client.exe";
    const std::string windowsLauncher = std::string(paths::windows64) + "/picoamp-bench.exe";
    if (!fs::exists(client) || !fs::exists(folder + "picoamp-bench-server.exe") || !fs::exists(windowsLauncher))
        GTEST_SKIP() << "no 64-bit Windows build here (no MinGW-w64)";
    if (!fs::exists(paths::wine64))
        GTEST_SKIP() << "no Wine here";
    // Settings of this test's own, so that its bench is no other's.
    const std::string seed = std::to_string(::getpid());
    const Env env = {
        {"WINEPREFIX", paths::winePrefix}, {"WINEDEBUG", "-all"}, {"GPIB_SIM_SHARED", "1"}, {"GPIB_SIM_SEED", seed}};
    const auto launcher = [&](const char *command) {
        return testing_support::run({paths::wine64, windowsLauncher, command, "GPIB_SIM_SEED=" + seed}, env, "");
    };
    // Stopped however the test ends: a bench left on would hold the test's output open.
    struct StopAtEnd {
        std::function<Outcome(const char *)> launcher;
        ~StopAtEnd() { (void)launcher("stop"); }
    } stopAtEnd{launcher};

    {
        Running victim({paths::wine64, client, "w:C0XO1XV1.000X", "waitsrq"}, env);
        ASSERT_NE(victim.until("waiting").find("waiting"), std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        victim.kill(SIGKILL);
        EXPECT_EQ(victim.wait(), -1);
    }
    const auto started = std::chrono::steady_clock::now();
    const Outcome next = testing_support::run({paths::wine64, client, "w:V1.000X", "r"}, env, "");
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_NE(replyIn(next.out).find("+1.00400E-09"), std::string::npos) << next.out;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    std::string status;
    for (int k = 0; k < 50; ++k) {
        status = launcher("status").out;
        if (status.find("attached: nobody") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(status.find("attached: nobody"), std::string::npos) << status;
    EXPECT_NE(status.find("source operate at +1.000 V"), std::string::npos) << status;
    const Outcome stop = launcher("stop");
    EXPECT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    EXPECT_NE(stop.out.find(": stopped"), std::string::npos) << stop.out;
}

}  // namespace
