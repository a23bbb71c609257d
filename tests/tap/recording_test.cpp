// SPDX-License-Identifier: MIT
// The bench file a recording writes, from the calls the tap saw: what each message was answered,
// each time, as the replay will give it back, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "sim/device_files/bench_file.h"
#include "sim/instruments/file_device.h"
#include "support/process.h"
#include "tap/recording.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

// One call the tap saw on the device at 22 (descriptor 16): a write, or a read with or without
// END, or a read that timed out, or a write nobody took.
struct Call {
    enum Kind { write, read, readWithoutEnd, timedOut, nobodyListening } kind;
    std::string bytes = {};
};

const fs::path kFile = fs::path(paths::scratch) / "recording.yaml";

// The program opened the device at 22 and got descriptor 16.
void openedAt22(tap::Recording &recording)
{
    tap::Seen opened;
    opened.op = tap::Op::ibdev;
    opened.kind = tap::Seen::Kind::opened;
    opened.ud = 16;
    opened.pad = 22;
    recording.note(opened);
}

// The whole text of the file the calls leave.
std::string recordedFile(const std::vector<Call> &calls)
{
    tap::Recording recording(kFile.string(), "real", "program");
    openedAt22(recording);
    for (const Call &c : calls) {
        tap::Seen seen;
        seen.ud = 16;
        seen.bytes = c.bytes;
        const bool wrote = c.kind == Call::write || c.kind == Call::nobodyListening;
        seen.op = wrote ? tap::Op::ibwrt : tap::Op::ibrd;
        seen.kind = wrote ? tap::Seen::Kind::wrote : tap::Seen::Kind::read;
        seen.status.sta = c.kind == Call::readWithoutEnd ? CMPL : END | CMPL;
        if (c.kind == Call::timedOut || c.kind == Call::nobodyListening)
            seen.status = {ERR | TIMO | CMPL, c.kind == Call::timedOut ? EABO : ENOL, 0};
        recording.note(seen);
    }
    // What the file holds is what the recording says.
    EXPECT_EQ(testing_support::readFile(kFile.string()), recording.text());
    return recording.text();
}

// The file's text from its devices on.
std::string recorded(const std::vector<Call> &calls)
{
    const std::string text = recordedFile(calls);
    const auto from = text.find("devices:");
    return from == std::string::npos ? text : text.substr(from);
}

std::string device(const std::string &eom, const std::string &dialogues, const char *more = "")
{
    return "devices:\n  \"recorded GPIB0::22::INSTR\":\n" + std::string(more) + "    eom:\n      GPIB INSTR: {q: \"" +
           eom + "\", r: \"\"}\n    dialogues:\n" + dialogues +
           "resources:\n  GPIB0::22::INSTR:\n    device: \"recorded GPIB0::22::INSTR\"\n";
}

TEST(Recording, WritesWhatEachMessageWasAnsweredEachTime)
{
    using C = Call;
    struct Case {
        const char *what;
        std::vector<Call> calls;
        std::string expected;
    };
    const Case cases[] = {
        {"the same answer every time: r alone",
         {{C::write, "R?"}, {C::read, "1\r\n"}, {C::write, "R?"}, {C::read, "1\r\n"}, {C::write, "SET"}},
         device("", "      - q: \"R?\"\n        r: \"1\\r\\n\"\n      - q: \"SET\"\n")},
        {"answers that differ, in turn; the last one's repeats are left out",
         {{C::write, "R?"}, {C::read, "1"}, {C::write, "R?"}, {C::read, "2"}, {C::write, "R?"}, {C::read, "2"},
          {C::write, "R?"}, {C::read, "3"}, {C::write, "R?"}, {C::read, "3"}},
         device("", "      - q: \"R?\"\n        r: \"1\"\n        replies: [\"1\", \"2\", \"2\", \"3\"]\n")},
        {"a read that timed out, last",
         {{C::write, "R?"}, {C::read, "1"}, {C::write, "R?"}, {C::timedOut}},
         device("", "      - q: \"R?\"\n        r: \"1\"\n        replies: [\"1\", null_response]\n")},
        {"two replies read after one message, each to its END; a reply read in pieces",
         {{C::write, "R?"}, {C::readWithoutEnd, "A"}, {C::read, "B"}, {C::read, "C"}},
         device("", "      - q: \"R?\"\n        r: \"AB\"\n        replies: [[\"AB\", \"C\"]]\n")},
        {"messages that all end with a line end: the device's end of message",
         {{C::write, "*IDN?\n"}, {C::read, "me\n"}, {C::write, "*RST\n"}},
         device("\\n", "      - q: \"*IDN?\"\n        r: \"me\\n\"\n      - q: \"*RST\"\n")},
        {"nobody listening: no device there", {{C::nobodyListening, "R?"}}, "devices: {}\nresources: {}\n"},
        {"a reply that was the text null_response: replies, where quoted it is no silence",
         {{C::write, "R?"}, {C::read, "null_response"}},
         device("", "      - q: \"R?\"\n        r: \"null_response\"\n        replies: [\"null_response\"]\n")},
        {"replies with bytes 0x80 to 0xff: the device's texts are latin-1",
         {{C::write, "T?\n"}, {C::read, "\x80\xb0" "C\xff\r\n"}, {C::write, "R?\n"}},
         device("\\n", "      - q: \"T?\"\n        r: \"\\x80\\xb0C\\xff\\r\\n\"\n      - q: \"R?\"\n",
                "    encoding: latin-1\n")},
        {"a message with such a byte",
         {{C::write, "U=\xb5" "A"}},
         device("", "      - q: \"U=\\xb5A\"\n", "    encoding: latin-1\n")},
        {"control bytes and 0x7f: no encoding, as before",
         {{C::write, "\x1b?"}, {C::read, "\x7f"}},
         device("", "      - q: \"\\x1b?\"\n        r: \"\\x7f\"\n")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recorded(c.calls), c.expected) << c.what;
}

// Read back by the bench's own reader, a recording gives every byte as it came: each of the 256
// byte values in a message and in its reply, and a reply that was the text null_response, alone
// and beside a read that found nothing.
TEST(Recording, ReplaysEachMessageAndReplyByteForByte)
{
    std::string every;
    for (int byte = 0; byte < 256; ++byte)
        every += static_cast<char>(byte);
    using C = Call;
    (void)recordedFile({{C::write, every},
                        {C::read, every},
                        {C::write, "M?"},
                        {C::read, "null_response"},
                        {C::write, "N?"},
                        {C::read, "null_response"},
                        {C::write, "N?"},
                        {C::timedOut}});
    const auto bench = sim::readBenchFile(kFile.string());
    ASSERT_TRUE(bench.ok()) << bench.error;
    ASSERT_EQ(bench.value->devices.size(), 1u);
    const auto *definition = std::get_if<std::shared_ptr<const sim::DeviceDefinition>>(&bench.value->devices[0].device);
    ASSERT_TRUE(definition);
    const auto replay = sim::makeFileDevice(*definition);
    replay->listen(every);
    EXPECT_EQ(replay->talk().bytes, every);
    for (const char *message : {"M?", "N?"}) {
        replay->listen(message);
        EXPECT_EQ(replay->talk().bytes, "null_response") << message;
    }
    replay->listen("N?");
    EXPECT_EQ(replay->talk().bytes, "") << "nothing was read that time: nothing to read again";
}

// The file is written beside its target under a name nobody can foresee, and never opened when
// something is there: another user of a shared folder who plants a FIFO (which would hang the open;
// the test's timeout then ends it) or a file of their own (which would get the recording) at the name
// the file beside it once had changes nothing.
TEST(Recording, WritesBesideItsFileUnderANameNobodyCanForesee)
{
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO planted" : "a file planted");
        const fs::path folder = fs::path(paths::scratch) / "recording-planted";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path file = folder / "bench.yaml";
        const std::string planted = file.string() + ".part-" + std::to_string(::getpid());
        if (fifo) {
            ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
        } else {
            std::ofstream(planted) << "someone else's\n";
        }

        tap::Recording recording(file.string(), "real", "program");
        openedAt22(recording);
        tap::Seen wrote;
        wrote.op = tap::Op::ibwrt;
        wrote.kind = tap::Seen::Kind::wrote;
        wrote.ud = 16;
        wrote.bytes = "R?";
        wrote.status.sta = END | CMPL;
        recording.note(wrote);

        EXPECT_EQ(testing_support::readFile(file.string()), recording.text());
        EXPECT_NE(recording.text().find("- q: \"R?\""), std::string::npos) << recording.text();
        if (!fifo) {
            EXPECT_EQ(testing_support::readFile(planted), "someone else's\n");
        }
        // Nothing is left beside it but what was planted.
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"bench.yaml", fs::path(planted).filename().string()}));
    }
}

}  // namespace
