// SPDX-License-Identifier: MIT
// The example device files shipped with the bench and the Python simulator's own example file
// answer as their users expect, and each placement of a device is a device of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sim/device_files/device_files.h"
#include "support/pattern.h"
#include "sim/instruments/device_steps.h"

namespace {

using device_files::deviceAt;
using device_steps::play;
using device_steps::Step;

sim::BenchFile exampleDevices()
{
    const auto bench = sim::readBenchFile(device_files::kExamples + "/devices.yaml");
    EXPECT_TRUE(bench.ok()) << bench.error;
    return bench.value.value_or(sim::BenchFile{});
}

TEST(ExampleDevice, AnswersAsItsUsersExpect)
{
    const auto device = deviceAt(exampleDevices(), 8);
    ASSERT_TRUE(device);
    play(*device, {
                      {"?IDN", "LSG Serial #1234\n"},
                      {"?FREQ", "100.00\n"},
                      {"!FREQ 10.3", "OK\n"},
                      {"?FREQ", "10.30\n"},
                      {"!WVF 23", "ERROR\n"},       // not one of the valid values: the device's error
                      {"!FREQ 0", "FREQ_ERROR\n"},  // below min: the setter's own error
                      {"!FREQ 100001", "FREQ_ERROR\n"},
                      {"?FREQ", "10.30\n"},  // a refused value changes nothing
                      {"!AMP 10", "OK\n"},
                      {"!AMP 10.5", "ERROR\n"},
                      {"?AMP", "10.00\n"},
                      {"!OUT 1", "OK\n"},
                      {"?OUT", "1\n"},
                      {"*IDN?", "ERROR\n"},  // not understood
                      {"", ""},              // nothing queued: the read times out
                  });
}

TEST(ExampleDevice, ReportsErrorsInItsStatusRegisterAndStaysSilent)
{
    const auto device = deviceAt(exampleDevices(), 9);
    ASSERT_TRUE(device);
    play(*device, {
                      {"*IDN?", "SOURCE,MODEL 2,0,1.0\n"},
                      {"*ESR?", "0\n"},
                      {"BAD", std::nullopt},
                      {"*ESR?", "32\n"},  // one bad command
                      {"*ESR?", "0\n"},   // reading the register cleared it
                      {"", ""},           // a read with nothing to send: query error
                      {"*ESR?", "4\n"},
                      {"*RST", std::nullopt},
                      {":VOLT?", "+1.50000000E+00\n"},
                      {":VOLT 20", std::nullopt},  // above max: no error text, so no reply
                      {":VOLT -2.5", std::nullopt},
                      {":VOLT?", "-2.50000000E+00\n"},
                      {"*ESR?", "32\n"},
                  });
}

// The Python simulator's own example file, as its current release has it: every device that
// release takes, including the two replies it ships malformed on purpose.
TEST(PythonSimulatorExample, LoadsAndItsGpibResourcesAnswerAsThere)
{
    const std::string file = device_files::kFixtures + "/python-simulator-example.yaml";
    sim::Circuit seeded;
    seeded.seed = 7;
    const auto loaded = sim::readBenchFile(file, seeded);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    const sim::BenchFile &bench = *loaded.value;
    std::vector<int> pads;
    for (const auto &placement : bench.devices)
        pads.push_back(placement.pad);
    EXPECT_EQ(pads, (std::vector<int>{8, 9, 10, 4, 5}));
    EXPECT_EQ(bench.skipped.size(), 7u);  // serial, USB and TCPIP resources: not on this bus

    const auto generator = deviceAt(bench, 8);
    play(*generator, {{"?IDN", "LSG Serial #1234\n"},
                      {"?FREQ", "100.00\n"},
                      {"!FREQ 10.3", "OK\n"},
                      {"?FREQ", "10.30\n"},
                      {"!WVF 23", "ERROR\n"},
                      {"!FREQ 0", "FREQ_ERROR\n"}});

    const auto source = deviceAt(bench, 4);
    play(*source, {
                      {":SYST:ERR?", "0, No Error\n"},
                      {"FAKE COMMAND", std::nullopt},  // no error text: nothing to read
                      {":SYST:ERR?", "1, Command error\n"},
                      {":SYST:ERR?", "0, No Error\n"},
                      {":VOLT:IMM:AMPL 0", std::nullopt},  // below min
                      {":SYST:ERR?", "1, Command error\n"},
                  });

    const auto scanner = deviceAt(bench, 5);
    const auto reply = [&](const std::string &query) {
        scanner->listen(query + "\n");
        return scanner->talk().bytes;
    };
    EXPECT_TRUE(testing_support::matchesWhole(reply(":READ?"), "(\\d|10)\\.\\d\\d\n"));
    EXPECT_TRUE(testing_support::matchesWhole(reply(":SCAN?"), "((\\d|10)\\.\\d\\d, ){4}(\\d|10)\\.\\d\\d\n"));
    EXPECT_TRUE(testing_support::matchesWhole(reply(":VOLT:IMM:AMPL?"), "-?[0-5]\\.\\d\\d\n"));
    EXPECT_EQ(reply("*RST"), "") << "no r: no reply, and no error";
    for (const auto &[query, line, why] : {std::tuple{":BAD:SCAN:OUTSIDE?", 115, "RANDOM(...) outside the braces"},
                                           std::tuple{":BAD:SCAN:INSIDE?", 117, "RANDOM takes three numbers"}}) {
        const std::string note = scanner->listen(std::string(query) + "\n");
        EXPECT_NE(note.find(file + ":" + std::to_string(line) + ": " + why), std::string::npos) << note;
        EXPECT_EQ(scanner->talk().bytes, "") << query << ": its query error has no text to send";
    }
    EXPECT_EQ(reply(":SYST:ERR?"), "0, No Error\n") << "the queue records command errors only";
    EXPECT_TRUE(testing_support::matchesWhole(reply(":READ?"), "(\\d|10)\\.\\d\\d\n")) << "the device goes on";
}

TEST(FileDevice, EachPlacementHasAStateOfItsOwn)
{
    const auto bench = exampleDevices();
    const auto first = deviceAt(bench, 8);
    const auto second = deviceAt(bench, 8);
    ASSERT_TRUE(first && second);
    play(*first, {{"!FREQ 10.3", "OK\n"}, {"?FREQ", "10.30\n"}});
    play(*second, {{"?FREQ", "100.00\n"}});
}

TEST(FileDevice, KeepsABoundedQueueOfReplies)
{
    const auto device = deviceAt(exampleDevices(), 8);
    ASSERT_TRUE(device);
    std::string queries;
    for (std::size_t k = 0; k < 2 * sim::FileDevice::kMaxQueued; ++k)
        queries += "?IDN\n";
    device->listen(queries);
    std::size_t replies = 0;
    while (!device->talk().bytes.empty())
        ++replies;
    EXPECT_EQ(replies, sim::FileDevice::kMaxQueued);

    // Far fewer replies fill it when each is a long drawn one: bounded in bytes as well.
    auto scanner = std::make_shared<sim::DeviceDefinition>();
    scanner->dialogues.push_back(
        {"SCAN?", std::nullopt,
         sim::DeviceDefinition::Random{sim::parseRandomReply("{RANDOM(0, 1, 10000):>50.2f}"), "x:1"},
         {}});
    const auto drawing = sim::makeFileDevice(scanner, 1);
    ASSERT_TRUE(drawing);
    for (int k = 0; k < 40; ++k)
        drawing->listen("SCAN?");
    std::size_t bytes = 0;
    replies = 0;
    for (std::string reply; !(reply = drawing->talk().bytes).empty(); ++replies)
        bytes += reply.size();
    EXPECT_LT(replies, 40u);
    EXPECT_GT(replies, 0u);
    EXPECT_LE(bytes, sim::FileDevice::kMaxQueuedBytes);
}

}  // namespace
