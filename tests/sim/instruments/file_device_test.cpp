// SPDX-License-Identifier: MIT
// Devices from device files, driven from the bus's side of the instrument interface: what they
// answer, how they report errors, where a message ends, what they draw (on a bench of the program's
// own and on the shared bench alike), and that they come back from their saved state as they were.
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

class DeviceFiles : public device_files::Folder {
protected:
    // The device "d" of a file with these lines under it, placed at GPIB0::5::INSTR.
    std::unique_ptr<sim::Instrument> device(const std::string &definition, std::optional<std::uint64_t> seed = 1)
    {
        write("bench.yaml",
              "spec: \"1.1\"\ndevices:\n  d:\n" + definition + "resources:\n  GPIB0::5::INSTR:\n    device: d\n");
        sim::Circuit circuit;
        circuit.seed = seed;
        const auto bench = sim::readBenchFile(path("bench.yaml"), circuit);
        EXPECT_TRUE(bench.ok()) << bench.error;
        return bench.value ? deviceAt(*bench.value, 5) : nullptr;
    }
};

// One write (with "\n", the eom of every case) and what follows it: the reply read after it,
// exactly or as a pattern (neither: no read), and what the transcript must say of the write.
struct Exchange {
    const char *write;
    std::optional<std::string> read;
    const char *pattern = nullptr;
    const char *note = nullptr;
};

struct Behaviour {
    const char *what;
    std::string definition;  // the lines of device d
    std::vector<Exchange> exchanges;
};

const char kErrorsEverywhere[] = R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    error:
      response: {command_error: CMD, query_error: QRY}
      status_register: [{q: "*ESR?", command_error: 32, query_error: 4}]
      error_queue:
        - {q: "A?", default: "a0", command_error: "a1"}
        - {q: "B?", default: "b0", query_error: "b1", strict: true}
)";

const std::vector<Behaviour> kBehaviours = {
    {"an error queue answers its default, then its errors oldest first",
     R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    error:
      error_queue:
        - {q: "SYST:ERR?", default: "0,No error", command_error: "-100,Command error", query_error: "-400,Query error"}
)",
     {{"SYST:ERR?", "0,No error\n"},
      {"NOPE", std::nullopt},
      {"", ""},  // a read with nothing to send: a query error
      {"NOPE", std::nullopt},
      {"SYST:ERR?", "-100,Command error\n"},
      {"SYST:ERR?", "-400,Query error\n"},
      {"SYST:ERR?", "-100,Command error\n"},
      {"SYST:ERR?", "0,No error\n"}}},
    {"every queue and register sees every error, each queue the kinds it names",
     kErrorsEverywhere,
     {{"NOPE", "CMD\n"},
      {"A?", "a1\n"},
      {"A?", "a0\n"},
      {"B?", "b0\n"},
      {"*ESR?", "32\n"},
      {"", "QRY\n"},
      {"A?", "a0\n"},
      {"B?", "b1\n"},
      {"*ESR?", "4\n"}}},
    {"a refused value is a command error, with and without the setter's own",
     R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    error:
      error_queue: [{q: "ERR?", default: "none", command_error: "bad"}]
    properties:
      v: {default: 1, setter: {q: "!V {:d}"}, specs: {min: 1, max: 5, type: int}}
      w: {default: 1, setter: {q: "!W {:d}", e: W_ERROR}, specs: {min: 1, max: 5, type: int}}
)",
     {{"!V 0", std::nullopt}, {"!W 9", "W_ERROR\n"}, {"ERR?", "bad\n"}, {"ERR?", "bad\n"}, {"ERR?", "none\n"}}},
    {"a dialogue without r takes its message and answers nothing",
     R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    error:
      error_queue: [{q: "ERR?", default: "none", command_error: "bad"}]
    dialogues:
      - q: "*RST"
      - {q: "*CLS", r: null_response}
)",
     {{"*RST", ""}, {"*CLS", ""}, {"ERR?", "none\n"}}},
    {"a query answered twice takes the last, as in Python; a dialogue comes before a register",
     R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    error:
      status_register: [{q: "*ESR?", command_error: 32}]
    dialogues:
      - {q: "?", r: first}
      - {q: "?", r: last}
      - {q: "*ESR?", r: dialogue}
)",
     {{"?", "last\n"}, {"*ESR?", "dialogue\n"}}},
    {"RANDOM draws n values within [min, max], joined by \", \"",
     R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    dialogues:
      - {q: "SCAN?", r: "{RANDOM(2, 3, 1000):.6f}"}
      - {q: "NEG?", r: "{RANDOM(-2.5, -1.5, 3):+.2e}"}
)",
     {{"SCAN?", std::nullopt, "(2\\.\\d{6}|3\\.000000)(, (2\\.\\d{6}|3\\.000000)){999}\n"},
      {"NEG?", std::nullopt,
       "-(2\\.[0-4]\\de\\+00|2\\.50e\\+00|1\\.[5-9]\\de\\+00)(, "
       "-(2\\.[0-4]\\de\\+00|2\\.50e\\+00|1\\.[5-9]\\de\\+00)){2}\n"}}},
    {"RANDOM prints as Python does: the text around the field with each value, str() without a format",
     R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    dialogues:
      - {q: "V?", r: "V={RANDOM(1, 1, 3):.1f}V"}
      - {q: "STR?", r: "{RANDOM(0.5, 0.5, 2)}"}
      - {q: "NONE?", r: "{RANDOM(0, 1, 0):.2f}"}
      - {q: "PLAIN?", r: "{RANDOM is not asked for here}"}
)",
     {{"V?", "V=1.0V, V=1.0V, V=1.0V\n"},
      {"STR?", "0.5, 0.5\n"},
      {"NONE?", "\n"},
      {"PLAIN?", "{RANDOM is not asked for here}\n"}}},
    {"a getter with RANDOM draws its numbers instead of printing its value",
     R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    properties:
      level:
        default: 100
        getter: {q: "LEVEL?", r: "{RANDOM(-1, 1, 2):.1f}"}
        setter: {q: "LEVEL {:d}"}
)",
     {{"LEVEL 7", std::nullopt}, {"LEVEL?", std::nullopt, "-?[01]\\.\\d, -?[01]\\.\\d\n"}}},
    {"a malformed RANDOM is that query's error, in every form the device reports one",
     std::string(kErrorsEverywhere) + R"(    dialogues:
      - {q: "OUT?", r: "RANDOM(0, 10.5, 5){:.2f}"}
      - {q: "IN?", r: "{RANDOM(0, 10.5):.2f}"}
      - {q: "OK?", r: "{RANDOM(0, 1, 1):.0f}"}
)",
     {{"OUT?", "QRY\n", nullptr,
       "bench.yaml:12: RANDOM(...) outside the braces of a field (write {RANDOM(min, max, n):format}); query error; "
       "queues \"QRY\""},
      {"IN?", "QRY\n", nullptr, "bench.yaml:13: RANDOM takes three numbers, min, max and how many to draw"},
      {"*ESR?", "4\n"},
      {"B?", "b1\n"},
      {"B?", "b1\n"},
      {"A?", "a0\n"},
      {"OK?", std::nullopt, "[01]\n"}}},
    {"each malformed RANDOM says why",
     R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    dialogues:
      - {q: "1?", r: "{RANDOM(0, x, 1):.2f}"}
      - {q: "2?", r: "{RANDOM(0, 1, 1.5):.2f}"}
      - {q: "3?", r: "{RANDOM(0, 1, 10001):.2f}"}
      - {q: "4?", r: "{RANDOM(0, 1, 1):d}"}
      - {q: "5?", r: "{RANDOM(0, 1, 1):.2f} {RANDOM(0, 1, 1):.2f}"}
      - {q: "6?", r: "{RANDOM(0, 1, 1:.2f}"}
      - {q: "7?", r: "{RANDOM(0, 1, 1):.2f} {:.2f}"}
)",
     {{"1?", "", nullptr, "bench.yaml:6: RANDOM's min and max must be numbers, not 'x'"},
      {"2?", "", nullptr, "bench.yaml:7: RANDOM's count '1.5' is not a whole number from 0 to 10000"},
      {"3?", "", nullptr, "bench.yaml:8: RANDOM's count '10001' is not a whole number from 0 to 10000"},
      {"4?", "", nullptr, "bench.yaml:9: the reply's format: type 'd' cannot print a float"},
      {"5?", "", nullptr, "bench.yaml:10: more than one RANDOM in one reply"},
      {"6?", "", nullptr, "bench.yaml:11: RANDOM( without its ')'"},
      {"7?", "", nullptr, "bench.yaml:12: the reply's format: two {} fields"}}},
    {"in replies, this bench's own key, a quoted null_response is the text; in r it is silence, as in Python",
     R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    dialogues:
      - {q: "R?", replies: ["null_response", null_response, 'null_response']}
      - {q: "S?", r: "null_response"}
)",
     {{"R?", "null_response\n"}, {"R?", ""}, {"R?", "null_response\n"}, {"R?", "null_response\n"}, {"S?", ""}}},
    {"without an encoding a text is sent as UTF-8, as Python's simulator sends it",
     R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    dialogues:
      - {q: "\xb5A?", r: "\xb0µ"}
)",
     {{"\xc2\xb5" "A?", "\xc2\xb0\xc2\xb5\n"}}},
    {"a latin-1 device sends and takes each character as the byte of its value, in every text it has",
     R"(    encoding: latin-1
    eom: {GPIB INSTR: {q: "\n", r: "\xb6\n"}}
    error:
      response: {command_error: "\xbfQu\xe9?", query_error: "\xa1"}
      error_queue: [{q: "ERR\xb0?", default: "\xf8", command_error: "\xd7"}]
    dialogues:
      - {q: "\xb5A?", r: "1 µA"}
      - {q: "R?", replies: ["\xe9", "\xff\x80"]}
    properties:
      unit:
        default: "µA"
        getter: {q: "U?", r: "[{}]"}
        setter: {q: "U={}", e: "\xac"}
        specs: {type: str, valid: ["\xb5A", "°C"]}
)",
     {{"\xb5" "A?", "1 \xb5" "A\xb6\n"},
      {"R?", "\xe9\xb6\n"},
      {"R?", "\xff\x80\xb6\n"},
      {"NOPE", "\xbf" "Qu\xe9?\xb6\n"},
      {"ERR\xb0?", "\xd7\xb6\n"},
      {"ERR\xb0?", "\xf8\xb6\n"},
      {"U?", "[\xb5" "A]\xb6\n"},
      {"U=\xb0" "C", std::nullopt},
      {"U?", "[\xb0" "C]\xb6\n"},
      {"U=\xc2\xb0" "C", "\xac\xb6\n"},
      {"", "\xa1\xb6\n"}}},
};

// A recorded bench (picoamp-bench record) gives each time a message comes what the real device
// answered that time: no reply, one, or several read one after the other; after the last time
// recorded, that time's again. Its serial poll bytes come in turn the same way.
TEST_F(DeviceFiles, RecordedAnswersComeInTurnAndTheLastRepeats)
{
    const std::string definition = R"(    eom: {GPIB INSTR: {q: "", r: ""}}
    dialogues:
      - {q: "READ?", r: "1\r\n", replies: ["1\r\n", null_response, ["2\r\n", "3\r\n"]]}
      - {q: "ID?", r: "me\n"}
    serial_poll: [0, 65]
)";
    const auto device = this->device(definition);
    ASSERT_TRUE(device);
    const auto ask = [&](const char *message) {
        device->listen(message);
        return device->talk().bytes;
    };
    EXPECT_EQ(ask("READ?"), "1\r\n");
    EXPECT_EQ(ask("READ?"), "");  // nothing to send: the read times out, as it did
    EXPECT_EQ(ask("READ?"), "2\r\n");
    EXPECT_EQ(device->talk().bytes, "3\r\n");
    EXPECT_EQ(ask("ID?"), "me\n");
    EXPECT_EQ(device->serialPoll(), 0);

    // Kept as the shared bench keeps a device between programs: it goes on where it was.
    const auto back = this->device(definition);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->restoreState(device->keptState()).ok());
    for (sim::Instrument *each : {device.get(), back.get()}) {
        each->listen("READ?");
        EXPECT_EQ(each->talk().bytes, "2\r\n");
        EXPECT_EQ(each->talk().bytes, "3\r\n");
        EXPECT_EQ(each->serialPoll(), 65);
        EXPECT_EQ(each->serialPoll(), 65);
    }
    // Switched off and on, it starts again from the first time.
    back->powerCycle();
    back->listen("READ?");
    EXPECT_EQ(back->talk().bytes, "1\r\n");
    EXPECT_EQ(back->serialPoll(), 0);
}

TEST_F(DeviceFiles, BehaveAsTheirFilesSay)
{
    for (const Behaviour &b : kBehaviours) {
        const auto device = this->device(b.definition);
        ASSERT_TRUE(device) << b.what;
        for (const Exchange &e : b.exchanges) {
            const std::string note = e.write[0] != '\0' ? device->listen(std::string(e.write) + "\n") : std::string();
            if (e.note) {
                EXPECT_NE(note.find(e.note), std::string::npos) << b.what << ": " << e.write << ": " << note;
            }
            if (e.read) {
                EXPECT_EQ(device->talk().bytes, *e.read) << b.what << ": " << e.write;
            } else if (e.pattern) {
                const std::string reply = device->talk().bytes;
                EXPECT_TRUE(testing_support::matchesWhole(reply, e.pattern))
                    << b.what << ": " << e.write << ": " << reply;
            }
        }
    }
}

// A seed makes every draw repeat: the same file, seed and address draw the same numbers; another
// address or another seed draws others, and without a seed each run draws its own.
TEST_F(DeviceFiles, DrawTheSameNumbersOnlyForTheSameSeedAndAddress)
{
    write("bench.yaml", R"(spec: "1.1"
devices:
  d:
    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    dialogues: [{q: "?", r: "{RANDOM(0, 1, 4):.6f}"}]
resources:
  GPIB0::5::INSTR: {device: d}
  GPIB0::6::INSTR: {device: d}
)");
    const auto draws = [&](std::optional<std::uint64_t> seed, int pad) {
        sim::Circuit circuit;
        circuit.seed = seed;
        const auto bench = sim::readBenchFile(path("bench.yaml"), circuit);
        EXPECT_TRUE(bench.ok()) << bench.error;
        const auto device = deviceAt(*bench.value, pad);
        std::string replies;
        for (int k = 0; k < 2; ++k) {
            device->listen("?\n");
            replies += device->talk().bytes;
        }
        return replies;
    };
    const std::string first = draws(42, 5);
    EXPECT_NE(first.substr(0, first.size() / 2), first.substr(first.size() / 2)) << "each query draws anew";
    EXPECT_EQ(draws(42, 5), first);
    EXPECT_NE(draws(42, 6), first);
    EXPECT_NE(draws(43, 5), first);
    EXPECT_NE(draws(std::nullopt, 5), draws(std::nullopt, 5));
}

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

    file.listen("?", false);  // a message across writes without END
    file.listen("B\r", false);
    EXPECT_EQ(read(), "");
    file.listen("\n?A", true);  // its end of message, then one that END completes
    EXPECT_EQ(read(), "b\n");
    EXPECT_EQ(read(), "a\n");

    device->listen("?A\n");  // a lone \n is not this device's end of message
    EXPECT_EQ(read(), "ERROR\n");

    // Device clear forgets a half-received message and every reply not yet read.
    device->listen("?A\r\n");
    file.listen("?B", false);
    device->clear();
    file.listen("\r\n", true);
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
    play(*device, {{"?N", "5"},
                   {"?L", "0.5"},
                   {"?S", "[  5]"},
                   {"!N 7", std::nullopt},
                   {"!L 2", std::nullopt},
                   {"!S ab", std::nullopt},
                   {"?N", "7"},
                   {"?L", "2.0"},
                   {"?S", "[ ab]"}});
}

class DrawnOnTheDriversBench : public device_files::DriverBench {};

// The shared bench's server makes its devices from the same file and seed: a program there draws
// what it draws on a bench of its own, and the next program finds the sequence where the first
// left it.
TEST_F(DrawnOnTheDriversBench, TheSharedBenchDrawsAsTheProgramsOwn)
{
    write("bench.yaml", "spec: \"1.1\"\ndevices:\n  meter:\n    eom: {GPIB INSTR: {q: \"\\n\", r: \"\\n\"}}\n"
                        "    dialogues: [{q: \":READ?\", r: \"{RANDOM(0, 100, 3):.4f}\"}]\n"
                        "resources:\n  GPIB0::22::INSTR: {device: meter}\n");
    const std::map<std::string, std::string> seeded = {{"GPIB_SIM_SEED", "12345"}};
    const auto own = client({"w::READ?", "r", "w::READ?", "r"}, false, seeded);
    ASSERT_EQ(own.exitCode, 0) << own.out << own.err;
    const auto first = client({"w::READ?", "r"}, true, seeded);
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const auto second = client({"w::READ?", "r"}, true, seeded);
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    const std::string reply = "reply ((\\d{1,2}|100)\\.\\d{4}, ){2}(\\d{1,2}|100)\\.\\d{4}\n";
    std::vector<std::string> replies;
    for (const std::string &out : {own.out, first.out, second.out})
        for (const std::string &found : testing_support::matchesOf(out, reply))
            replies.push_back(found);
    ASSERT_EQ(replies.size(), 4u) << own.out << first.out << second.out;
    EXPECT_EQ(replies[2], replies[0]);
    EXPECT_EQ(replies[3], replies[1]);
    EXPECT_NE(replies[0], replies[1]);
}

// A device switched off with its bench and on again is the device it was: its properties, the
// replies and errors nobody has read yet, what it has half received, and where its drawn numbers
// stand. The same questions put to it and to the device it was saved from get the same answers.
TEST_F(DeviceFiles, ComesBackFromItsSavedStateAsItWasLeft)
{
    const std::string definition = std::string(R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    error:
      response: {command_error: CMD}
      status_register: [{q: "*ESR?", command_error: 32, query_error: 4}]
      error_queue: [{q: "ERR?", default: "none", command_error: "bad"}]
    dialogues: [{q: "DRAW?", r: "{RANDOM(0, 100, 2):.4f}"}]
    properties:
      level: {default: 1.5, getter: {q: "LEVEL?", r: "{:.3f}"}, setter: {q: "LEVEL {:f}"}, specs: {type: float}}
      count: {default: 3, getter: {q: "COUNT?", r: "{:d}"}, setter: {q: "COUNT {:d}"}, specs: {type: int}}
      name: {default: "a", getter: {q: "NAME?", r: "{:s}"}, setter: {q: "NAME {:s}"}, specs: {type: str}}
)");
    const auto left = device(definition, std::nullopt);
    ASSERT_TRUE(left);
    for (const char *message : {"LEVEL 2.25\n", "COUNT 7\n", "NAME two words\n", "NOPE\n", "DRAW?\n", "COUNT?\n"})
        left->listen(message);
    (void)left->talk();  // the error text of NOPE; the drawn reply and the count stay unread
    left->listen("LEV", false);

    const std::string state = left->keptState();
    const auto back = device(definition, std::nullopt);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->restoreState(state).ok());
    const std::vector<std::string> questions = {"",        "",       "EL?\n",  "COUNT?\n", "NAME?\n",
                                                "*ESR?\n", "ERR?\n", "ERR?\n", "DRAW?\n"};
    for (const std::string &question : questions) {
        if (!question.empty()) {
            left->listen(question, true);
            back->listen(question, true);
        }
        EXPECT_EQ(back->talk().bytes, left->talk().bytes) << "after \"" << question << "\"";
    }
    EXPECT_EQ(back->describe(), left->describe());

    // The state of a device of another definition is refused whole, and changes nothing.
    const auto other = device(R"(    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    properties:
      level: {default: 1, getter: {q: "LEVEL?", r: "{:d}"}, setter: {q: "LEVEL {:d}"}, specs: {type: int}}
)");
    ASSERT_TRUE(other);
    const std::string before = other->keptState();
    EXPECT_FALSE(other->restoreState(state).ok());
    EXPECT_FALSE(other->restoreState(state.substr(0, state.size() / 2)).ok());
    EXPECT_EQ(other->keptState(), before);
}

}  // namespace
