// SPDX-License-Identifier: MIT
// What a client passes is checked before anything reaches the bus, a lying count is the caller's
// lie only, no byte a device has to send is lost, and the program's locale never reaches the
// instrument's numbers.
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
#include <iterator>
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

// A device that takes bytes without end (in local it ignores what it is sent) takes them no faster
// than the bus carries them, about a megabyte a second: the endless file still ends by the
// timeout, and the transcript's line for it stays a line.
TEST(Bytes, AnEndlessFileToADeviceThatTakesEverythingEndsByTheTimeout)
{
    const std::string path = scratch("endless-file.txt");
    auto bench = testbench::picoammeter(testbench::instant(), transcriptAt(path));
    const int ud = bench->ibdev(0, 22, 0, 11, 1, 0);  // T1s
    bench->EnableLocal(0, nullptr);
    bench->ibwrtf(ud, "/dev/zero");
    EXPECT_EQ(bench->threadStatus().sta & (ERR | TIMO), ERR | TIMO);
    EXPECT_EQ(bench->threadStatus().err, EABO);
    EXPECT_GE(bench->threadStatus().cnt, 1000000L);
    EXPECT_LT(bench->threadStatus().cnt, 1000000L + 4096);
    std::ifstream file(path);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_NE(text.find("ibwrtf("), std::string::npos);
    EXPECT_LT(text.size() - text.find("ibwrtf("), 20000U);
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

}  // namespace
