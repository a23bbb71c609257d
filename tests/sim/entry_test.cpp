// SPDX-License-Identifier: MIT
// Every exported call enters the bench once: the fault script names exactly the call a program
// made, nothing a client passes breaks the library, and waits end as a real bus ends them.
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

std::string scratch(const std::string &name) { return std::string(paths::scratch) + "/" + name; }

std::vector<std::string> linesOf(const std::string &path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        if (line.rfind("    ", 0) != 0)
            lines.push_back(line);
    return lines;
}

std::shared_ptr<sim::Transcript> transcriptAt(const std::string &path)
{
    std::remove(path.c_str());
    return *sim::Transcript::open(path).value;
}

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

// What a client passes is checked before anything reaches the bus.
TEST(Arguments, NothingUnsoundReachesTheBus)
{
    const std::string log = scratch("arguments.log");
    auto bench = testbench::picoammeter(testbench::instant(), transcriptAt(log));
    int value = 0;
    // Counts that are not counts, with the way of ending that adds a byte.
    bench->SendDataBytes(0, "R0X", -1, NLend);
    EXPECT_EQ(bench->threadStatus().err, EARG);
    bench->Send(0, 22, "R0X", -1, NLend);
    EXPECT_EQ(bench->threadStatus().err, EARG);
    // Addresses that are not addresses are refused, not sent as the command bytes they look like.
    for (const Addr4882_t address : {Addr4882_t(22 | 0x14 << 8), Addr4882_t(200), Addr4882_t(31)}) {
        bench->ReceiveSetup(0, address);
        EXPECT_EQ(bench->threadStatus().err, EARG) << address;
        bench->DevClear(0, address);
        EXPECT_EQ(bench->threadStatus().err, EARG) << address;
        const Addr4882_t list[] = {22, address, NOADDR};
        bench->SendSetup(0, list);
        EXPECT_EQ(bench->threadStatus().err, EARG) << address;
    }
    std::ifstream file(log);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("DCL"), std::string::npos);
    EXPECT_EQ(text.find("GET"), std::string::npos);
    EXPECT_EQ(text.find("device clear"), std::string::npos);
    // NULL where the value goes is named for what it is.
    bench->ibask(bench->ibdev(0, 22, 0, T10s, 1, 0), IbcTMO, nullptr);
    EXPECT_EQ(bench->threadStatus().err, EARG);
    EXPECT_NE(linesOf(log).empty(), true);
    (void)value;
}

// A lying count is the caller's lie only: the library keeps working on what it really moved.
TEST(Arguments, ALyingCountNeverBreaksTheLibrary)
{
    for (const int lie : {100000, -1, INT_MIN}) {
        sim::Settings settings = testbench::instant();
        settings.miscounts = {{"ibrd", 1, lie}, {"ibrdf", 1, lie}};
        auto bench = testbench::picoammeter(settings);
        const int ud = bench->ibdev(0, 22, 0, T10s, 1, 0);
        const std::string path = scratch("lying.txt");
        bench->ibrdf(ud, path.c_str());
        EXPECT_EQ(bench->threadStatus().cnt, lie);
        std::ifstream file(path);
        std::string reading;
        std::getline(file, reading);
        EXPECT_EQ(reading.substr(0, 4), "CDCA") << "the file holds what was really read";
        char buffer[100];
        bench->ibrd(ud, buffer, sizeof buffer);
        EXPECT_EQ(bench->threadStatus().cnt, lie);
    }
}

// A partial read, a serial poll (or an UNT), then the rest: the device's output is not lost by
// being addressed or polled.
TEST(Bytes, AddressingAndPollingNeverLoseWhatADeviceHasToSend)
{
    auto bench = testbench::picoammeter();
    const int ud = bench->ibdev(0, 22, 0, T10s, 1, 0);
    char buffer[100] = {};
    bench->ibrd(ud, buffer, 5);
    const std::string start(buffer, 5);
    char poll = 0;
    bench->ibrsp(ud, &poll);
    const char unt = static_cast<char>(UNT);
    bench->ibcmd(0, &unt, 1);
    bench->ibrd(ud, buffer, sizeof buffer);
    EXPECT_EQ(bench->threadStatus().sta & (ERR | END), END);
    EXPECT_EQ(start + std::string(buffer, static_cast<std::size_t>(bench->threadStatus().cnt)), "CDCA+4.00000E-12\r\n");
}

// An endless file meets the instrument's full input buffer and the timeout, as on a real bus.
TEST(Bytes, AnEndlessFileEndsByTheTimeout)
{
    auto bench = testbench::picoammeter();
    const int ud = bench->ibdev(0, 22, 0, T10s, 1, 0);
    bench->ibwrtf(ud, "/dev/zero");
    EXPECT_EQ(bench->threadStatus().sta & (ERR | TIMO), ERR | TIMO);
    EXPECT_EQ(bench->threadStatus().err, EABO);
    EXPECT_EQ(bench->threadStatus().cnt, static_cast<long>(sim::Picoammeter::kInputBuffer));
}

// Whatever locale the program chose, the instrument writes and the bench reads its own numbers.
TEST(Locale, TheProgramsLocaleNeverReachesTheInstrument)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "no German locale on this machine";
    auto bench = testbench::picoammeter();
    const int ud = bench->ibdev(0, 22, 0, T10s, 1, 0);
    for (const char *command : {"R0X", "C2X", "C0X", "O1X", "V0.300X"})
        bench->ibwrt(ud, command, static_cast<GpibCount>(std::strlen(command)));
    char buffer[100] = {};
    bench->ibrd(ud, buffer, sizeof buffer);
    const std::string text(buffer, static_cast<std::size_t>(bench->threadStatus().cnt));
    bench->ibwrt(ud, "G7X", 3);
    unsigned char binary[16] = {};
    bench->ibrd(ud, binary, sizeof binary);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(text, "NDCA+3.00000E-10\r\n");
    // G7: the status letter, counts (24 bits, big-endian, signed) and a power of ten.
    std::int32_t counts = static_cast<std::int32_t>(binary[1]) << 16 | binary[2] << 8 | binary[3];
    if (counts & 0x800000)
        counts -= 0x1000000;
    const auto exponent = static_cast<signed char>(binary[4]);
    EXPECT_DOUBLE_EQ(counts * std::pow(10.0, exponent), 3e-10);
}

TEST(Transcript, AFifoNobodyReadsIsRefusedNotWaitedOn)
{
    const std::string fifo = scratch("transcript.fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto begin = Clock::now();
    const auto opened = sim::Transcript::open(fifo);
    EXPECT_FALSE(opened.value);
    EXPECT_NE(opened.error.find("FIFO"), std::string::npos) << opened.error;
    EXPECT_LT(Clock::now() - begin, 1s);
    std::remove(fifo.c_str());
}

// The descriptor a transcript opened, found by the file it names.
int descriptorOf(const std::string &path)
{
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return -1;
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat open {};
        if (::fstat(fd, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
            return fd;
    }
    return -1;
}

// A program that closes the transcript's descriptor (as a daemon closes every one) never gets the
// lines in a file of its own that took the number; they go on into the transcript, named as it was
// first (a relative name, in the folder it was opened in, wherever the program went since).
TEST(Transcript, WritesOnlyIntoTheFileItOpened)
{
    const std::string folder = scratch("transcript-reopened");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    const auto opened = sim::Transcript::open("run.log");
    ASSERT_EQ(::chdir("/"), 0);
    ASSERT_TRUE(opened.value) << opened.error;
    const std::shared_ptr<sim::Transcript> transcript = *opened.value;
    transcript->write("first\n");
    const std::string log = folder + "/run.log";

    // Closed, and its number taken by the program's own data file.
    const int fd = descriptorOf(log);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::close(fd), 0);
    const std::string data = folder + "/data";
    const int taken = ::open(data.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_EQ(taken, fd);
    transcript->write("second\n");
    EXPECT_EQ(testing_support::readFile(data), "");
    // Closed again, and the number left free.
    const int again = descriptorOf(log);
    ASSERT_GE(again, 0);
    ASSERT_EQ(::close(again), 0);
    transcript->write("third\n");
    ASSERT_EQ(::chdir(before), 0);

    EXPECT_EQ(testing_support::readFile(log), "first\nsecond\nthird\n");
    ASSERT_EQ(::close(taken), 0);
}

// Two writers of one transcript (two programs on one bench) never tear each other's lines.
TEST(Transcript, LinesFromSeveralWritersArriveWhole)
{
    const std::string path = scratch("shared.log");
    std::remove(path.c_str());
    const std::string lines[] = {std::string(3000, 'a') + "\n", std::string(5000, 'b') + "\n"};
    std::vector<std::thread> writers;
    for (const std::string &line : lines) {
        writers.emplace_back([&path, &line] {
            const auto transcript = *sim::Transcript::open(path).value;
            for (int k = 0; k < 200; ++k)
                transcript->write(line);
        });
    }
    for (std::thread &writer : writers)
        writer.join();
    std::ifstream file(path);
    int count = 0;
    for (std::string line; std::getline(file, line); ++count)
        ASSERT_TRUE(line == lines[0].substr(0, 3000) || line == lines[1].substr(0, 5000)) << "line " << count;
    EXPECT_EQ(count, 400);
}

}  // namespace
