// SPDX-License-Identifier: MIT
// A bench file's devices on one bus: the picoammeter at 22 and a device-file signal generator at 8.
// Addressing reaches only the addressed device, the listener search and the polls see each device,
// a service request says whose it was, and a bad bench file leaves no board rather than half a bench.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "gpib/api/codes.h"
#include "sim/assembly/stations.h"
#include "sim/bench_fixture.h"
#include "test_paths.h"

#if PICOAMP_SIM_YAML

namespace {

const std::string kExamples = PICOAMP_DEVICE_EXAMPLES;

// gtest makes a new object for each test, so each starts with a bench of its own and nothing set
// or asked by another test.
class TwoInstruments : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::Settings settings = testbench::instant();
        settings.benchPath = kExamples + "/bench.yaml";
        auto stations = sim::benchStations(settings);
        // A fatal failure in SetUp keeps gtest from running the test body, which would otherwise
        // use a null bench.
        ASSERT_TRUE(stations.ok()) << stations.error;
        log = std::string(paths::scratch) + "/two-instruments.log";
        // The log's name is the same for each test, so the old file goes first: a line found by
        // transcript() then comes from this run.
        std::remove(log.c_str());
        bench = std::make_unique<sim::Session>(settings, std::move(*stations.value), *sim::Transcript::open(log).value);
        // Board 0, no secondary address, a ten-second timeout, END sent with the last byte of a
        // write, and no end-of-string character.
        meter = bench->ibdev(0, 22, 0, T10s, 1, 0);
        generator = bench->ibdev(0, 8, 0, T10s, 1, 0);
    }
    // Writes, then reads at most 99 bytes. The length comes from the status of the calling
    // thread's last call, which must therefore still be the ibrd; a negative count is raised to 0
    // before it becomes a size.
    std::string ask(int ud, const std::string &query)
    {
        bench->ibwrt(ud, query.data(), static_cast<GpibCount>(query.size()));
        char reply[100] = {};
        bench->ibrd(ud, reply, sizeof reply - 1);
        return std::string(reply, static_cast<std::size_t>(std::max(0L, bench->threadStatus().cnt)));
    }
    std::string transcript() const
    {
        std::ifstream file(log);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::unique_ptr<sim::Session> bench;
    std::string log;
    int meter = -1, generator = -1;
};

TEST_F(TwoInstruments, EachAnswersOnlyAtItsOwnAddress)
{
    EXPECT_EQ(ask(generator, "?IDN\n"), "LSG Serial #1234\n");
    EXPECT_EQ(ask(generator, "!FREQ 10.3\n"), "OK\n");
    EXPECT_EQ(ask(generator, "?FREQ\n"), "10.30\n");
    // These set the picoammeter up for the reading below: 0.300 V across 1 MOhm is 3.00000E-07 A.
    for (const char *command : {"C2X", "C0X", "O1X", "V0.300X"})
        bench->ibwrt(meter, command, static_cast<GpibCount>(std::strlen(command)));
    char reading[100] = {};
    // One byte less than the zeroed buffer, so the reading is still a terminated string.
    bench->ibrd(meter, reading, sizeof reading - 1);
    EXPECT_EQ(std::string(reading), "NDCA+3.00000E-07\r\n") << "1 MOhm under test, from the bench file";
    // The generator heard none of the picoammeter's commands: its frequency is still its own.
    EXPECT_EQ(ask(generator, "?FREQ\n"), "10.30\n");
    const std::string text = transcript();
    EXPECT_NE(text.find("GPIB0::8::INSTR: "), std::string::npos) << text;
    EXPECT_NE(text.find("GPIB0::22::INSTR: "), std::string::npos) << text;
}

TEST_F(TwoInstruments, TheBoardFindsAndPollsEachDevice)
{
    // NOADDR ends the list. Of the six addresses before it, two have a device.
    const Addr4882_t everyone[] = {1, 5, 8, 9, 22, 30, NOADDR};
    Addr4882_t found[4] = {};
    bench->FindLstn(0, everyone, found, 4);
    // Fatal, since found holds addresses just as far as this count says.
    ASSERT_EQ(bench->threadStatus().cnt, 2);
    EXPECT_EQ(found[0], 8);
    EXPECT_EQ(found[1], 22);
    for (int pad = 0; pad <= 30; ++pad) {
        short listener = 0;
        bench->ibln(0, pad, 0, &listener);
        EXPECT_EQ(listener, pad == 8 || pad == 22 ? 1 : 0) << pad;
    }

    // The picoammeter asks for service; the serial polls say it was the picoammeter.
    bench->ibconfig(0, IbcAUTOPOLL, 0);
    bench->ibwrt(meter, "M8X", 3);
    char reading[100];
    bench->ibrd(meter, reading, sizeof reading);
    // TIMO in the mask lets the wait end even if no request comes; the result is then reduced to
    // SRQI, so a timeout fails the check.
    EXPECT_EQ(bench->ibwait(0, SRQI | TIMO) & SRQI, SRQI);
    const Addr4882_t both[] = {8, 22, NOADDR};
    short whose = 0;
    // FindRQS polls in list order and stops at the first device whose status byte has the request
    // bit, 0x40. It leaves that byte in whose and the device's place in the list, counted from 0,
    // in the count.
    bench->FindRQS(0, both, &whose);
    EXPECT_EQ(bench->threadStatus().sta & ERR, 0);
    EXPECT_EQ(bench->threadStatus().cnt, 1) << "the second in the list, at 22";
    EXPECT_EQ(whose & 0x40, 0x40);
    // Starting at -1 tells a polled status of 0 from an entry that was never written.
    short results[2] = {-1, -1};
    bench->AllSpoll(0, both, results);
    EXPECT_EQ(results[0], 0) << "a device-file device never asks for service";
    EXPECT_EQ(bench->threadStatus().cnt, 2);
}

TEST_F(TwoInstruments, ADeviceClearOfOneLeavesTheOtherAlone)
{
    // The answer is left unread on purpose: it has to survive the clear addressed to the
    // picoammeter.
    bench->ibwrt(generator, "?IDN\n", 5);
    bench->ibclr(meter);
    char reply[100] = {};
    bench->ibrd(generator, reply, sizeof reply - 1);
    EXPECT_EQ(std::string(reply), "LSG Serial #1234\n");
    // A universal clear (DCL) reaches both.
    bench->ibwrt(generator, "?IDN\n", 5);
    bench->DevClear(0, NOADDR);
    bench->ibrd(generator, reply, sizeof reply - 1);
    EXPECT_EQ(bench->threadStatus().err, EABO) << "its reply was cleared";
}

TEST(BenchOfFiles, AFileThatCannotBeUsedIsRefusedWhole)
{
    const std::string path = std::string(paths::scratch) + "/two-at-22.yaml";
    {
        std::ofstream file(path);
        file << "spec: \"1.1\"\nresources:\n  GPIB0::22::INSTR:\n    device: picoammeter\n"
                "  GPIB::22::INSTR:\n    device: picoammeter\n";
    }
    sim::Settings settings = testbench::instant();
    settings.benchPath = path;
    const auto stations = sim::benchStations(settings);
    ASSERT_FALSE(stations.ok());
    EXPECT_NE(stations.error.find("two-at-22.yaml:5"), std::string::npos) << stations.error;
    // The driver's own bench then has no board: every ibdev fails, never half a bench.
    const auto refused = sim::readSettings([&](const char *name) -> const char * {
        return std::string(name) == "GPIB_SIM_BENCH" ? path.c_str() : nullptr;
    });
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(refused.value->benchPath, path);
    const auto both = sim::readSettings([&](const char *name) -> const char * {
        const std::string n = name;
        return n == "GPIB_SIM_BENCH" ? path.c_str() : n == "GPIB_SIM_ADDRESS" ? "9" : nullptr;
    });
    EXPECT_FALSE(both.ok()) << "an address beside a bench file is refused";
}

}  // namespace

#endif
