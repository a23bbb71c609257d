// SPDX-License-Identifier: MIT
// Bench files: where they place which device, what they take from other files, and that every
// mistake a user can make comes back as one message with its file and line, never as half a bench.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/device_files/device_files.h"
#include "sim/device_files/resource_name.h"

namespace {

using device_files::deviceAt;

// Reads resource names and bench files and compares the outcome with exact expectations: placed
// devices, skipped resources, notes on duplicate keys, or one error message. The BenchFiles tests
// write YAML into the test's folder, read it back with readBenchFile, and then look at the entries
// or fetch a device with deviceAt and talk to it, listen first and talk after. Refusals are read
// through the fixture's error helper. One test runs a client on the driver's bench instead and
// checks its stderr. Messages carry line numbers, so a line added to a YAML text here moves the
// expected ones.
TEST(ResourceNames, GiveTheAddressesAnIbdevCallTakes)
{
    struct Case {
        const char *name;
        int board, pad, sad;
    };
    // A secondary address is given as 0x60 plus its number, so 5::0 gives 0x60 and 5::30 gives
    // 0x7e, while 0 means that there is none. That keeps secondary address 0 apart from no
    // secondary address. GPIB without a number is board 0, and letter case does not matter.
    for (const Case &c : std::vector<Case>{{"GPIB0::22::INSTR", 0, 22, 0},
                                           {"GPIB::8::INSTR", 0, 8, 0},
                                           {"gpib0::8::instr", 0, 8, 0},
                                           {"GPIB0::5::0::INSTR", 0, 5, 0x60},
                                           {"GPIB0::5::30::INSTR", 0, 5, 0x7e},
                                           {"GPIB1::30::INSTR", 1, 30, 0}}) {
        const auto parsed = sim::parseResourceName(c.name);
        ASSERT_TRUE(parsed.value && parsed.value->address) << c.name << ": " << parsed.error;
        EXPECT_EQ(parsed.value->address->board, c.board) << c.name;
        EXPECT_EQ(parsed.value->address->pad, c.pad) << c.name;
        EXPECT_EQ(parsed.value->address->sad, c.sad) << c.name;
    }
    // There are three outcomes, not two: these names parse without an error but carry no address.
    // A bench file relies on that difference to skip a resource on another interface where it
    // would refuse a misspelt one.
    for (const char *other : {"ASRL1::INSTR", "TCPIP0::localhost::inst0::INSTR", "USB0::0x1111::0x2222::0x1234::INSTR",
                              "GPIB0::INTFC", "GPIB-VXI0::9::INSTR"}) {
        const auto parsed = sim::parseResourceName(other);
        ASSERT_TRUE(parsed.ok()) << other;
        EXPECT_FALSE(parsed.value->address) << other;
    }
    // These are errors because they set out to name a GPIB instrument and get it wrong. Primary 31
    // and secondary 31 lie one past the 30 accepted above, and primary 0 belongs to the board
    // itself. A missing or cut INSTR and a part too many are refused too.
    for (const char *bad :
         {"GPIB0::31::INSTR", "GPIB0::0::INSTR", "GPIB0::x::INSTR", "GPIB0::5::31::INSTR", "GPIB16::5::INSTR",
          "GPIBX::5::INSTR", "GPIB0::5", "GPIB0::5::INST", "GPIB0::1::2::3::INSTR"})
        EXPECT_FALSE(sim::parseResourceName(bad).value) << bad;
}

TEST(ExampleBench, PlacesThePicoammeterAndTheSignalGenerator)
{
    // This reads the example file itself, so the device order, the line number 5 and the circuit
    // values below must follow that file when it is edited.
    const std::string file = device_files::kExamples + "/bench.yaml";
    const auto bench = sim::readBenchFile(file);
    ASSERT_TRUE(bench.ok()) << bench.error;
    ASSERT_EQ(bench.value->devices.size(), 2u);
    const auto &meter = bench.value->devices[0];
    EXPECT_EQ(meter.pad, 22);
    EXPECT_EQ(meter.sad, 0);
    EXPECT_EQ(meter.resource, "GPIB0::22::INSTR");
    EXPECT_EQ(meter.file, file);
    EXPECT_EQ(meter.line, 5);
    ASSERT_TRUE(std::holds_alternative<sim::Circuit>(meter.device));
    EXPECT_EQ(std::get<sim::Circuit>(meter.device).resistance, 1e6);
    // The expected offset is taken from a fresh Circuit, not written as a number, so the check
    // holds when the default changes.
    EXPECT_EQ(std::get<sim::Circuit>(meter.device).offset, sim::Circuit{}.offset);
    const auto generator = deviceAt(*bench.value, 8);
    ASSERT_TRUE(generator);
    // The line feed is part of the exchange in both directions: the query is sent with it and the
    // reply comes back with it.
    generator->listen("?IDN\n");
    EXPECT_EQ(generator->talk().bytes, "LSG Serial #1234\n");
    EXPECT_TRUE(bench.value->skipped.empty());
}

// The empty subclass gives these tests a suite name of their own; write, path and error come from
// the folder fixture.
class BenchFiles : public device_files::Folder {};

TEST_F(BenchFiles, PlaceDevicesAtPrimaryAndSecondaryAddressesAndSkipOtherInterfaces)
{
    write("bench.yaml", R"(spec: "1.0"
devices:
  d:
    dialogues: [{q: "?", r: "d"}]
resources:
  GPIB::5::2::INSTR: {device: d}
  TCPIP0::10.0.0.1::INSTR: {device: d}
  GPIB0::5::3::INSTR: {device: d}
  GPIB1::9::INSTR: {device: d}
  gpib0::22::instr:
    device: picoammeter
    resistance: 2e9
    offset: -1e-12
    noise: 1e-13
    seed: 42
  GPIB0::23::INSTR: {device: picoammeter}
)");
    // The base circuit gets a resistance that neither the defaults nor the file use. The meter at
    // 22 must override it with 2e9, and the one at 23, which names no values, must show 5e8.
    sim::Circuit base;
    base.resistance = 5e8;
    const auto bench = sim::readBenchFile(path("bench.yaml"), base);
    ASSERT_TRUE(bench.ok()) << bench.error;
    const auto &devices = bench.value->devices;
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].pad, 5);
    EXPECT_EQ(devices[0].sad, 0x62);
    EXPECT_EQ(devices[0].line, 6);
    EXPECT_EQ(devices[1].sad, 0x63);
    EXPECT_EQ(devices[1].resource, "GPIB0::5::3::INSTR");
    const auto &set = std::get<sim::Circuit>(devices[2].device);
    EXPECT_EQ(set.resistance, 2e9);
    EXPECT_EQ(set.offset, -1e-12);
    EXPECT_EQ(set.noise, 1e-13);
    EXPECT_EQ(set.seed, 42u);
    const auto &plain = std::get<sim::Circuit>(devices[3].device);
    EXPECT_EQ(plain.resistance, 5e8);  // what the entry does not say comes from the bench's settings
    EXPECT_FALSE(plain.seed);
    // A skipped resource is no error: the file still reads well, and the reason is kept with its
    // file and line, in the order of the file.
    const std::vector<std::string> skipped = {
        path("bench.yaml") + ":7: TCPIP0::10.0.0.1::INSTR skipped: not a GPIB resource",
        path("bench.yaml") + ":9: GPIB1::9::INSTR skipped: the simulated bench has board 0 only"};
    EXPECT_EQ(bench.value->skipped, skipped);
}

TEST_F(BenchFiles, TakeDevicesFromOtherFilesRelativeToTheFileThatNamesThem)
{
    // Both files lie in lab, and the bench names the other one as plain signal.yaml. It is found
    // only if the name is resolved against the folder of the file that holds it, not against the
    // directory the test runs in.
    write("lab/signal.yaml", R"(spec: "1.1"
devices:
  generator:
    eom: {GPIB INSTR: {q: "\n", r: "\n"}}
    dialogues: [{q: "?IDN", r: "generator"}]
  other:
    dialogues: []
resources:
  GPIB0::1::INSTR: {device: generator}
)");
    write("lab/bench.yaml", R"(spec: "1.1"
resources:
  GPIB0::3::INSTR: {device: generator, filename: signal.yaml}
  GPIB0::4::INSTR: {device: generator, filename: signal.yaml}
)");
    const auto bench = sim::readBenchFile(path("lab/bench.yaml"));
    ASSERT_TRUE(bench.ok()) << bench.error;
    ASSERT_EQ(bench.value->devices.size(), 2u);  // the other file's own resources place nothing
    // std::get throws if the entry holds a Circuit, so this line also proves that the device came
    // from a definition. The comparison below is of pointers: two equal copies would fail it, only
    // one shared object passes.
    const auto at3 = std::get<std::shared_ptr<const sim::DeviceDefinition>>(bench.value->devices[0].device);
    const auto at4 = std::get<std::shared_ptr<const sim::DeviceDefinition>>(bench.value->devices[1].device);
    EXPECT_EQ(at3, at4);  // one definition, read once, shared
    // The origin points at the line where the generator's own key stands in the other file, not at
    // the bench line that uses it.
    EXPECT_EQ(at3->origin, path("lab/signal.yaml") + ":3");
    const auto device = deviceAt(*bench.value, 3);
    device->listen("?IDN\n");
    EXPECT_EQ(device->talk().bytes, "generator\n");
}

// One file that must be refused, with the full message it must give. A row that leaves out the
// last member gets null for it, and then no other.yaml exists while that case runs.
struct Mistake {
    const char *what;
    const char *bench;
    const char *expected;         // the whole message, file names relative to the test's folder
    const char *other = nullptr;  // other.yaml, for the cases that take a device from it
};

const char kOther[] = R"(spec: "1.1"
devices:
  gen:
    properties:
      f:
        getter: {q: "?F", r: "{:.2f}"}
        specs: {type: float, min: 5, max: 1}
)";

const std::vector<Mistake> kMistakes = {
    {"YAML syntax error", "spec: \"1.1\"\nresources:\n  GPIB0::8::INSTR: {device: [d\n",
     "bench.yaml:4: YAML syntax error: did not find expected ',' or ']', while parsing a flow sequence that starts at "
     "line 3"},
    {"no format version", "resources:\n  GPIB0::8::INSTR: {device: picoammeter}\n",
     "bench.yaml:1: no spec: a device file names its format version (spec: \"1.1\")"},
    {"unknown format version", "spec: \"2.0\"\nresources: {}\n",
     "bench.yaml:1: spec \"2.0\" is not a format version this bench reads (1.0, 1.1)"},
    {"no resources", "spec: \"1.1\"\n",
     "bench.yaml:1: no resources: a bench file places its devices there (GPIB0::22::INSTR: {device: picoammeter})"},
    {"unknown device", "spec: \"1.1\"\nresources:\n  GPIB0::8::INSTR:\n    device: scope\n",
     "bench.yaml:4: unknown device 'scope' (this file defines: none; picoammeter is built in)"},
    {"two devices at one address",
     "spec: \"1.1\"\nresources:\n  GPIB0::22::INSTR: {device: picoammeter}\n  GPIB::22::INSTR: {device: picoammeter}\n",
     "bench.yaml:4: two devices at GPIB::22::INSTR (first at line 3, GPIB0::22::INSTR)"},
    {"a device with and one without a secondary address",
     "spec: \"1.1\"\nresources:\n  GPIB0::5::2::INSTR: {device: picoammeter}\n  GPIB0::5::INSTR: {device: "
     "picoammeter}\n",
     "bench.yaml:4: two devices at GPIB0::5::INSTR (first at line 3, GPIB0::5::2::INSTR)"},
    {"bad address", "spec: \"1.1\"\nresources:\n  GPIB0::31::INSTR: {device: picoammeter}\n",
     "bench.yaml:3: 'GPIB0::31::INSTR': the primary address must be 1 to 30"},
    {"the board's own address", "spec: \"1.1\"\nresources:\n  GPIB0::0::INSTR: {device: picoammeter}\n",
     "bench.yaml:3: 'GPIB0::0::INSTR': address 0 is the board's own"},
    {"bad format spec",
     "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      f:\n        default: 1.0\n        getter: {q: \"?F\", r: "
     "\"{:.2q}\"}\n"
     "resources: {}\n",
     "bench.yaml:7: bad format in property 'f' getter r: the field '{:.2q}': unknown type 'q'"},
    {"a format Python refuses for the value's type",
     "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      f:\n        default: 1.5\n        getter: {q: \"?F\", r: "
     "\"{:d}\"}\n"
     "resources: {}\n",
     "bench.yaml:7: bad format in property 'f' getter r for its float value: type 'd' cannot print a float"},
    {"a setter without a field",
     "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      f:\n        setter: {q: \"!F\"}\nresources: {}\n",
     "bench.yaml:6: property 'f' setter q must hold exactly one field for the value, such as {:.2f}"},
    {"unknown type",
     "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      f:\n        specs: {type: double}\nresources: {}\n",
     "bench.yaml:6: property 'f': type 'double' is not float, int or str"},
    {"a default not of the type",
     "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      f:\n        default: fast\n        specs: {type: float}\n"
     "resources: {}\n",
     "bench.yaml:6: property 'f': the default 'fast' is not a float"},
    {"a min that is no number",
     "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      f:\n        specs:\n          type: int\n          min: "
     "low\n"
     "resources: {}\n",
     "bench.yaml:8: property 'f': min 'low' is not a number"},
    {"a valid value not of the type",
     "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      f:\n        specs: {type: int, valid: [0, "
     "1.5]}\nresources: {}\n",
     "bench.yaml:6: property 'f': the valid value '1.5' is not an int"},
    {"a recorded message with no replies",
     "spec: \"1.1\"\ndevices:\n  d:\n    dialogues:\n      - {q: \"READ?\", replies: []}\nresources: {}\n",
     "bench.yaml:5: a dialogue's replies must be a list of one reply or more"},
    {"an encoding neither utf-8 nor latin-1", "spec: \"1.1\"\ndevices:\n  d:\n    encoding: koi8\nresources: {}\n",
     "bench.yaml:4: device 'd': encoding 'koi8' is neither utf-8 nor latin-1"},
    {"a character above U+00FF in a latin-1 device (a UTF-8 device before it may hold one)",
     "spec: \"1.1\"\ndevices:\n  a:\n    encoding: latin-1\n    dialogues: [{q: \"\\xff\", r: \"\\xb5\"}]\n  b:\n"
     "    dialogues: [{q: \"E?\", r: \"5 \\u20ac\"}]\n  c:\n    encoding: latin-1\n    dialogues:\n      - q: \"E?\"\n"
     "        r: \"5 \\u20ac\"\nresources: {}\n",
     "bench.yaml:12: a dialogue's r holds U+20AC, which is no byte: the texts of a latin-1 device are characters "
     "U+0000 to U+00FF, each the byte of its value"},
    {"the first character above U+00FF, in an end of message",
     "spec: \"1.1\"\ndevices:\n  d:\n    encoding: latin-1\n    eom:\n      GPIB INSTR: {q: \"\\n\", r: "
     "\"\\u0100\"}\nresources: {}\n",
     "bench.yaml:6: eom r holds U+0100, which is no byte: the texts of a latin-1 device are characters U+0000 to "
     "U+00FF, each the byte of its value"},
    {"a serial poll byte out of range",
     "spec: \"1.1\"\ndevices:\n  d:\n    serial_poll: [0, 256]\nresources: {}\n",
     "bench.yaml:4: device 'd' serial_poll: a status byte is a whole number from 0 to 255"},
    {"channels",
     "spec: \"1.1\"\ndevices:\n  d:\n    dialogues: []\n    channels:\n      ch: {ids: [1, 2]}\nresources: {}\n",
     "bench.yaml:5: device 'd': channels are not supported by this bench (give each channel's dialogues and properties "
     "to the device itself)"},
    {"a misspelt key", "spec: \"1.1\"\nresources:\n  GPIB0::22::INSTR:\n    device: picoammeter\n    resistence: 1e6\n",
     "bench.yaml:5: unknown key 'resistence' in GPIB0::22::INSTR (it takes device, filename, and for the picoammeter "
     "resistance, offset, noise, seed)"},
    {"a picoammeter setting on another device",
     "spec: \"1.1\"\ndevices:\n  d: {}\nresources:\n  GPIB0::8::INSTR:\n    device: d\n    noise: 1e-13\n",
     "bench.yaml:7: noise is a setting of the built-in picoammeter, not of 'd'"},
    {"a resistance of 0", "spec: \"1.1\"\nresources:\n  GPIB0::22::INSTR: {device: picoammeter, resistance: 0}\n",
     "bench.yaml:3: resistance '0' is not a number of ohms above 0"},
    {"a device file that is not there",
     "spec: \"1.1\"\nresources:\n  GPIB0::8::INSTR: {device: gen, filename: gone.yaml}\n",
     "bench.yaml:3: gone.yaml: no such file"},
    {"a device the other file lacks",
     "spec: \"1.1\"\nresources:\n  GPIB0::8::INSTR:\n    filename: other.yaml\n    device: generator\n",
     "bench.yaml:5: no device 'generator' in other.yaml (it has: gen)", "spec: \"1.1\"\ndevices:\n  gen: {}\n"},
    {"a mistake in the other file",
     "spec: \"1.1\"\nresources:\n  GPIB0::8::INSTR: {device: gen, filename: other.yaml}\n",
     "other.yaml:7: property 'f': min is above max", kOther},
    {"a bundled file",
     "spec: \"1.1\"\nresources:\n  GPIB0::8::INSTR: {device: d, filename: default.yaml, bundled: true}\n",
     "bench.yaml:3: bundled: the Python simulator's own files are not part of this bench (copy the device into a file "
     "of yours and name it with filename:)"},
};

TEST_F(BenchFiles, RefuseEachMistakeWholeWithItsFileAndLine)
{
    for (const Mistake &m : kMistakes) {
        write("bench.yaml", m.bench);
        // The cases share one folder, so an other.yaml from an earlier case would still be there
        // for the next. Removing a file that does not exist is no error.
        std::filesystem::remove(path("other.yaml"));
        if (m.other)
            write("other.yaml", m.other);
        // The whole text is compared, so a second message, a changed word or a shifted line number
        // fails the case.
        EXPECT_EQ(error("bench.yaml"), m.expected) << m.what;
    }
}

// A key written twice in one map: the Python simulator's YAML reader takes the last value, in
// the place of the first, and so does the bench, saying so once for each such key.
TEST_F(BenchFiles, TakeTheLastOfAKeyWrittenTwiceAndSaySo)
{
    // The tail opens with the closing bracket because each expected line in the table stops right
    // after the number of the first line. Folder, line and tail are joined below into the full
    // note.
    const char kTail[] = "): the last is taken, as the Python simulator takes it";
    // Each case leaves exactly one device, and it must answer with the later value. A repeated map
    // replaces the first one whole and is not merged with it: with resources written twice, the
    // device at 3 is gone and only the one at 4 remains. The note names the line of the second key
    // and, in brackets, that of the first. A duplicate in a file the bench names is reported under
    // that file's name.
    const struct {
        const char *what;
        const char *bench;
        int pad;                                                       // where the device that answers is
        std::vector<std::pair<const char *, const char *>> exchanges;  // a write, its reply
        std::vector<std::string> duplicates;                           // relative to the test's folder, without kTail
        const char *other = nullptr;                                   // other.yaml
    } cases[] = {
        {"resources twice at the top",
         "spec: \"1.1\"\ndevices:\n  d: {dialogues: [{q: \"?\", r: d}]}\n"
         "resources:\n  GPIB0::3::INSTR: {device: d}\nresources:\n  GPIB0::4::INSTR: {device: d}\n",
         4,
         {{"?", "d"}},
         {"bench.yaml:6: 'resources' written twice in one map (first at line 4"}},
        {"a resource twice, another device each time",
         "spec: \"1.1\"\ndevices:\n  a: {dialogues: [{q: \"?\", r: a}]}\n  b: {dialogues: [{q: \"?\", r: b}]}\n"
         "resources:\n  GPIB0::5::INSTR: {device: a}\n  GPIB0::5::INSTR: {device: b}\n",
         5,
         {{"?", "b"}},
         {"bench.yaml:7: 'GPIB0::5::INSTR' written twice in one map (first at line 6"}},
        {"a device twice in one resource",
         "spec: \"1.1\"\ndevices:\n  a: {dialogues: [{q: \"?\", r: a}]}\n  b: {dialogues: [{q: \"?\", r: b}]}\n"
         "resources:\n  GPIB0::5::INSTR: {device: a, device: b}\n",
         5,
         {{"?", "b"}},
         {"bench.yaml:6: 'device' written twice in one map (first at line 6"}},
        {"a device defined twice",
         "spec: \"1.1\"\ndevices:\n  d:\n    dialogues: [{q: \"?\", r: first}]\n  d:\n    dialogues: [{q: \"?\", r: "
         "last}]\n"
         "resources:\n  GPIB0::5::INSTR: {device: d}\n",
         5,
         {{"?", "last"}},
         {"bench.yaml:5: 'd' written twice in one map (first at line 3"}},
        {"a reply twice in one dialogue, a default twice in one property",
         "spec: \"1.1\"\ndevices:\n  d:\n    dialogues:\n      - q: \"?\"\n        r: first\n        r: last\n"
         "    properties:\n      p:\n        default: 1\n        default: 2\n        getter: {q: \"?P\", r: \"{:d}\"}\n"
         "resources:\n  GPIB0::5::INSTR: {device: d}\n",
         5,
         {{"?", "last"}, {"?P", "2"}},
         {"bench.yaml:7: 'r' written twice in one map (first at line 6",
          "bench.yaml:11: 'default' written twice in one map (first at line 10"}},
        {"an eom twice, in a file the bench names",
         "spec: \"1.1\"\nresources:\n  GPIB0::7::INSTR: {device: d, filename: other.yaml}\n",
         7,
         {{"?\n", "d\n"}},
         {"other.yaml:6: 'GPIB INSTR' written twice in one map (first at line 5"},
         "spec: \"1.1\"\ndevices:\n  d:\n    eom:\n      GPIB INSTR: {q: \"\\r\\n\", r: \"\\r\\n\"}\n"
         "      GPIB INSTR: {q: \"\\n\", r: \"\\n\"}\n    dialogues: [{q: \"?\", r: d}]\n"},
    };
    for (const auto &c : cases) {
        write("bench.yaml", c.bench);
        std::filesystem::remove(path("other.yaml"));
        if (c.other)
            write("other.yaml", c.other);
        const auto bench = sim::readBenchFile(path("bench.yaml"));
        ASSERT_TRUE(bench.ok()) << c.what << ": " << bench.error;
        // This count is what tells replacing from merging: had both resources maps been kept,
        // there would be two devices.
        ASSERT_EQ(bench.value->devices.size(), 1u) << c.what;
        const auto device = deviceAt(*bench.value, c.pad);
        ASSERT_TRUE(device) << c.what;
        // The queries carry their line feed only in the case whose device sets an end of message.
        // There the reply ends in a bare line feed, which shows that the second eom was taken and
        // not the one with a carriage return.
        for (const auto &[query, reply] : c.exchanges) {
            device->listen(query);
            EXPECT_EQ(device->talk().bytes, reply) << c.what << ": " << query;
        }
        std::vector<std::string> expected;
        for (const std::string &line : c.duplicates)
            expected.push_back(path("") + line + kTail);
        EXPECT_EQ(bench.value->duplicates, expected) << c.what;
    }
}

// The driver fixture adds client, which runs the given steps on a bench of its own or on the
// shared one and returns exit code, output and stderr.
class OnTheDriversBench : public device_files::DriverBench {};

// The program's own stderr is where its user looks: one line for the key, whichever bench the
// program is on (the shared bench's server reads the file again, and has no stderr of the user's).
TEST_F(OnTheDriversBench, AKeyWrittenTwiceIsNamedOnceOnStderr)
{
    write("bench.yaml", "spec: \"1.1\"\ndevices:\n  d:\n    dialogues:\n      - {q: \"?\", r: first, r: last}\n"
                        "resources:\n  GPIB0::22::INSTR: {device: d}\n");
    for (const bool shared : {false, true}) {
        const auto outcome = client({"w:?", "r"}, shared);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
        EXPECT_NE(outcome.out.find("reply last\n"), std::string::npos) << outcome.out;
        // Stderr is split and compared as a complete list of lines. A search for the text would
        // also pass if the note came twice, once from the program and once from the shared bench's
        // server.
        std::istringstream lines(outcome.err);
        std::vector<std::string> said;
        for (std::string line; std::getline(lines, line);)
            said.push_back(line);
        const std::vector<std::string> expected = {"simulated GPIB driver: GPIB_SIM_BENCH: " + path("bench.yaml") +
                                                   ":5: 'r' written twice in one map (first at line 5): the last is "
                                                   "taken, as the Python simulator takes it"};
        EXPECT_EQ(said, expected) << (shared ? "shared bench" : "a bench of its own");
    }
}

TEST_F(BenchFiles, ShareWhatAnchorsAndAliasesName)
{
    // The second device is an alias of the whole first definition, and the property other takes
    // its specs from an alias inside that definition. Neither device sets an end of message, so
    // the queries and replies below have no line feed.
    write("bench.yaml", R"(spec: "1.1"
devices:
  first: &device
    properties:
      level:
        default: 1
        getter: {q: "?L", r: "{:d}"}
        setter: {q: "!L {:d}"}
        specs: &levels {type: int, min: 0, max: 9}
      other:
        default: 2
        getter: {q: "?O", r: "{:d}"}
        specs: *levels
  second: *device
resources:
  GPIB0::1::INSTR: {device: first}
  GPIB0::2::INSTR: {device: second}
)");
    const auto bench = sim::readBenchFile(path("bench.yaml"));
    ASSERT_TRUE(bench.ok()) << bench.error;
    const auto first = deviceAt(*bench.value, 1);
    const auto second = deviceAt(*bench.value, 2);
    // Only the first device is set to 7. If the two kept their values in the shared definition,
    // the second would answer 7 as well and not its default 1.
    first->listen("!L 7");
    first->listen("?L");
    EXPECT_EQ(first->talk().bytes, "7");
    second->listen("?L");
    EXPECT_EQ(second->talk().bytes, "1");  // the same definition, a device of its own
    second->listen("?O");
    EXPECT_EQ(second->talk().bytes, "2");
}

// Files built to exhaust a reader: each is refused with one message, before anything is built
// from it.
TEST_F(BenchFiles, RefuseHostileYamlWithOneMessage)
{
    std::string laughs = "spec: \"1.1\"\nl0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level < 9; ++level) {
        laughs += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
        for (int k = 0; k < 10; ++k)
            laughs += (k ? ", *l" : "*l") + std::to_string(level - 1);
        laughs += "]\n";
    }
    std::string anchors = "spec: \"1.1\"\nvalues:\n";
    for (int k = 0; k <= 1000; ++k)
        anchors += "  - &a" + std::to_string(k) + " 1\n";
    std::string aliases = "spec: \"1.1\"\nvalue: &a 1\nvalues:\n";
    for (int k = 0; k <= 10000; ++k)
        aliases += "  - *a\n";
    std::string blocks = "spec: \"1.1\"\n";
    for (int level = 0; level < 100; ++level)
        blocks += std::string(2 * static_cast<std::size_t>(level), ' ') + "a:\n";
    // A plain list of 1000001 values without a single alias meets the same limit as the nested
    // aliases above.
    std::string wide = "spec: \"1.1\"\nvalues: [";
    for (int k = 0; k <= 1000000; ++k)
        wide += "1,";
    wide += "]\n";
    // The deep flow case opens 3145728 brackets and closes none. The answer must be the nesting
    // limit and not a syntax error at the end of the file, so the reader has to stop while it is
    // still going down. An alias must follow its anchor and may not stand inside it, and an anchor
    // name may be used only once.
    const struct {
        const char *what;
        std::string file;
        std::string expected;
    } cases[] = {
        {"a billion laughs", laughs,
         "bench.yaml:7: more than 1000000 values with every alias expanded, more than a device file holds"},
        {"a value that contains itself", "spec: \"1.1\"\nresources: &r\n  GPIB0::1::INSTR: *r\n",
         "bench.yaml:3: alias *r inside the node of its own anchor (line 2): a value that contains itself"},
        {"an alias of nothing", "spec: *version\n", "bench.yaml:1: alias *version names no anchor &version before it"},
        {"an anchor twice", "spec: &s \"1.1\"\nresources: &s {}\n",
         "bench.yaml:2: anchor &s is defined twice (first at line 1)"},
        {"many anchors", anchors, "bench.yaml:1003: more than 1000 anchors (&name), more than a device file has"},
        {"many aliases", aliases, "bench.yaml:10004: more than 10000 aliases (*name), more than a device file has"},
        {"deep flow nesting", "spec: \"1.1\"\nresources: " + std::string(3u << 20, '['),
         "bench.yaml:2: nested more than 64 levels deep, more than a device file is"},
        {"deep block nesting", blocks, "bench.yaml:66: nested more than 64 levels deep, more than a device file is"},
        {"a million values", wide,
         "bench.yaml:2: more than 1000000 values with every alias expanded, more than a device file holds"},
        {"control characters", "spec: \"1.1\"\nresources: \x01\n",
         "bench.yaml:2: YAML syntax error: control characters are not allowed"},
        {"no UTF-8", "spec: \"1.1\"\n\nresources: \xff\n",
         "bench.yaml:3: YAML syntax error: invalid leading UTF-8 octet"},
    };
    for (const auto &c : cases) {
        write("bench.yaml", c.file);
        EXPECT_EQ(error("bench.yaml"), c.expected) << c.what;
    }
}

TEST_F(BenchFiles, RefuseWhatIsNoDeviceFile)
{
    // A folder exists but cannot be read as a file, so it gets a message of its own, apart from
    // that for a missing name.
    std::filesystem::create_directories(path("folder.yaml"));
    EXPECT_EQ(error("folder.yaml"), "folder.yaml: not a regular file");
    EXPECT_EQ(error("missing.yaml"), "missing.yaml: no such file");
    write("list.yaml", "- a\n- b\n");
    EXPECT_EQ(error("list.yaml"), "list.yaml:1: a device file is a map with spec, devices and resources");
    write("empty.yaml", "");
    EXPECT_EQ(error("empty.yaml"), "empty.yaml: a device file is a map with spec, devices and resources");
}

}  // namespace
