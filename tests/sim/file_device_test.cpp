// SPDX-License-Identifier: MIT
// Devices from device files, driven from the bus's side of the instrument interface: what they
// answer, how they report errors, where a message ends, and that each placement is a device of its
// own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device_files.h"

namespace {

using device_files::deviceAt;

// One write and, when a reply is expected, the read after it (nothing: no read, so a command that
// answers nothing does not count as a read with nothing to send).
struct Step {
    const char *write;
    std::optional<std::string> read;
};

void play(sim::Instrument &device, const std::vector<Step> &steps)
{
    for (const Step &step : steps) {
        if (step.write[0] != '\0')
            device.listen(std::string(step.write) + "\n");
        if (step.read) {
            EXPECT_EQ(device.talk().bytes, *step.read) << "after \"" << step.write << "\"";
        }
    }
}

sim::BenchFile exampleDevices()
{
    const auto bench = sim::readBenchFile(device_files::kExamples + "/devices.yaml");
    EXPECT_TRUE(bench.value) << bench.error;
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
                      {"!WVF 23", "ERROR\n"},     // not one of the valid values: the device's error
                      {"!FREQ 0", "FREQ_ERROR\n"},  // below min: the setter's own error
                      {"!FREQ 100001", "FREQ_ERROR\n"},
                      {"?FREQ", "10.30\n"},       // a refused value changes nothing
                      {"!AMP 10", "OK\n"},
                      {"!AMP 10.5", "ERROR\n"},
                      {"?AMP", "10.00\n"},
                      {"!OUT 1", "OK\n"},
                      {"?OUT", "1\n"},
                      {"*IDN?", "ERROR\n"},       // not understood
                      {"", ""},                   // nothing queued: the read times out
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

class DeviceFiles : public device_files::Folder {
protected:
    // The device "d" of a file with these lines under it, placed at GPIB0::5::INSTR.
    std::unique_ptr<sim::Instrument> device(const std::string &definition)
    {
        write("bench.yaml", "spec: \"1.1\"\ndevices:\n  d:\n" + definition +
                                "resources:\n  GPIB0::5::INSTR:\n    device: d\n");
        const auto bench = sim::readBenchFile(path("bench.yaml"));
        EXPECT_TRUE(bench.value) << bench.error;
        return bench.value ? deviceAt(*bench.value, 5) : nullptr;
    }
};

TEST_F(DeviceFiles, AnswerErrorTextsAndSetEveryRegistersBits)
{
    const auto device = this->device(R"(    eom:
      GPIB INSTR: {q: "\r\n", r: "\r\n"}
    error:
      response: {command_error: CMD_ERR, query_error: QRY_ERR}
      status_register:
        - {q: "*ESR?", command_error: 32, query_error: 4}
        - {q: "STB?", query_error: 1}
    dialogues:
      - {q: "*RST"}
      - {q: "PING", r: null_response}
)");
    ASSERT_TRUE(device);
    device->listen("NOPE\r\n");
    device->listen("*RST\r\nPING\r\n");
    EXPECT_EQ(device->talk().bytes, "CMD_ERR\r\n");
    EXPECT_EQ(device->talk().bytes, "QRY_ERR\r\n");
    device->listen("*ESR?\r\nSTB?\r\n*ESR?\r\n");
    EXPECT_EQ(device->talk().bytes, "36\r\n");
    EXPECT_EQ(device->talk().bytes, "1\r\n");
    EXPECT_EQ(device->talk().bytes, "0\r\n");
}

TEST_F(DeviceFiles, EndAMessageAtTheirEndOfMessageOrAtEnd)
{
    const auto device = this->device(R"(    eom:
      GPIB INSTR: {q: "\r\n", r: "\n"}
    error: ERROR
    dialogues:
      - {q: "?A", r: "a"}
      - {q: "?B", r: "b"}
)");
    ASSERT_TRUE(device);
    auto &file = dynamic_cast<sim::FileDevice &>(*device);
    const auto read = [&] { return device->talk().bytes; };

    device->listen("?A\r\n?B\r\n");  // two messages in one write, answered in order
    EXPECT_EQ(read(), "a\n");
    EXPECT_EQ(read(), "b\n");

    file.receive("?", false);  // a message across writes without END
    file.receive("B\r", false);
    EXPECT_EQ(read(), "");
    file.receive("\n?A", true);  // its end of message, then one that END completes
    EXPECT_EQ(read(), "b\n");
    EXPECT_EQ(read(), "a\n");

    device->listen("?A\n");  // a lone \n is not this device's end of message
    EXPECT_EQ(read(), "ERROR\n");

    // Device clear forgets a half-received message and every reply not yet read.
    device->listen("?A\r\n");
    file.receive("?B", false);
    device->clear();
    file.receive("\r\n", true);
    EXPECT_EQ(read(), "");
}

TEST_F(DeviceFiles, WithoutAGpibEndOfMessageEndOnlyAtEndAndReplyBare)
{
    const auto device = this->device(R"(    eom:
      ASRL INSTR: {q: "\r\n", r: "\n"}
    dialogues:
      - {q: "?A", r: "a"}
)");
    ASSERT_TRUE(device);
    device->listen("?A");
    EXPECT_EQ(device->talk().bytes, "a");
}

TEST_F(DeviceFiles, TakeTheTypeOfAPropertyFromItsDefaultWhenTheSpecsNameNone)
{
    const auto device = this->device(R"(    eom: {GPIB INSTR: {q: "\n", r: ""}}
    properties:
      count: {default: 5, getter: {q: "?N", r: "{:d}"}, setter: {q: "!N {}"}}
      level: {default: 0.5, getter: {q: "?L", r: "{}"}, setter: {q: "!L {}"}}
      name: {default: "5", getter: {q: "?S", r: "[{:>3}]"}, setter: {q: "!S {}"}}
)");
    ASSERT_TRUE(device);
    play(*device, {{"?N", "5"}, {"?L", "0.5"}, {"?S", "[  5]"}, {"!N 7", std::nullopt}, {"!L 2", std::nullopt},
                   {"!S ab", std::nullopt}, {"?N", "7"}, {"?L", "2.0"}, {"?S", "[ ab]"}});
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
}

}  // namespace
