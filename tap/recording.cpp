// SPDX-License-Identifier: MIT
#include "tap/recording.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "sim/common/quoted.h"
#include "tap/files.h"

namespace tap {
namespace {

// Turns the calls seen in one session into the text of a bench file. note() sorts each call into
// state kept per address: a write ends the turns under way and opens one for its message, reads
// fill that turn, and polls are listed. write() then renders the whole state through text() and,
// when the result differs from the last text written, has replace() put it in place by a rename.
// Descriptors are resolved to addresses first, so two descriptors for one address share a device.
std::string resource(int pad, int sad)
{
    std::string name = "GPIB0::" + std::to_string(pad);
    // Address 5 with secondary 0x61 gives GPIB0::5::1::INSTR; with secondary 0 it gives
    // GPIB0::5::INSTR.
    if (sad >= 0x60)
        name += "::" + std::to_string(sad - 0x60);
    return name + "::INSTR";
}

// A line of the file's heading: whatever the words, one comment line.
std::string commentLine(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return "# " + text + "\n";
}

// The end of message every message to the device ends with, which the file then leaves out of
// each: a line end, as most instruments take; none where messages end with END alone.
std::string commonEnd(const std::vector<std::string> &messages)
{
    // The longer end is tried first: messages ending in CR LF also end in LF, and taking LF would
    // leave a CR on each.
    for (const char *end : {"\r\n", "\n"}) {
        const std::size_t n = std::strlen(end);
        bool all = !messages.empty();
        // The size must exceed the end's, so a message that is nothing but a line end rules that
        // end out; stripping it would leave an empty question.
        for (const std::string &m : messages)
            all = all && m.size() > n && m.compare(m.size() - n, n, end) == 0;
        if (all)
            return end;
    }
    return {};
}

// Whether the bytes hold one above 0x7f. Written \xHH, such a byte is to YAML the character U+00HH,
// which a device file's usual texts send as its UTF-8: the device then says that its texts are
// latin-1, each character the one byte of its value.
bool beyondAscii(const std::string &bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; });
}

std::string turnText(const std::vector<std::string> &turn)
{
    if (turn.empty())
        return "null_response";
    if (turn.size() == 1)
        return sim::quoted(turn.front());
    std::string text = "[";
    for (const std::string &reply : turn)
        text += (text.size() > 1 ? ", " : "") + sim::quoted(reply);
    return text + "]";
}

// The first failure to write the file, said once on stderr and told to the launcher, whose record
// then ends with its own failure status: a recording that is not there passes for none.
void sayCannotWrite(const std::string &path, const std::string &why)
{
    (void)std::fprintf(stderr, "picoamp-bench tap: %s cannot be written: %s\n", path.c_str(), why.c_str());
    tellLauncherRecordingFailed();
}

}  // namespace

#ifdef _WIN32
int processId() { return _getpid(); }
#else
int processId() { return static_cast<int>(::getpid()); }
#endif

Recording::Recording(std::string path, std::string driver, std::string program) : path_(std::move(path))
{
    header_ = commentLine("A GPIB bench recorded by picoamp-bench record: what the real driver " + driver +
                          " and its instruments answered " + program + ".") +
              commentLine("Replay it with: picoamp-bench GPIB_SIM_BENCH=<this file> -- PROGRAM") +
              commentLine("replies: (each time the message came, what was read after it, in turn, the last "
                          "repeated), serial_poll: and encoding: are picoamp-bench's own keys; other simulators "
                          "answer r.");
    const std::lock_guard<std::mutex> guard(lock_);
    if (Result<> written = write(); !written.ok()) {
        failed_ = true;
        sayCannotWrite(path_, written.error);
    }
}

void Recording::note(const Seen &seen)
{
    const std::lock_guard<std::mutex> guard(lock_);
    if (seen.kind == Seen::Kind::opened) {
        descriptors_[seen.ud] = {seen.pad, seen.sad};
        return;
    }
    if (seen.kind == Seen::Kind::other)
        return;
    Address address{seen.pad, seen.sad};
    if (seen.ud >= 0) {
        const auto known = descriptors_.find(seen.ud);
        if (known == descriptors_.end())
            return;  // a board, or a device opened before the tap saw it
        address = known->second;
    }
    const bool failed = (seen.status.sta & ERR) != 0;
    switch (seen.kind) {
    case Seen::Kind::wrote: {
        if (failed || seen.bytes.empty())
            return;  // nobody listening, or a timeout: what a bench without such a device does
        Device &device = devices_[address];
        std::size_t k = 0;
        while (k < device.dialogues.size() && device.dialogues[k].message != seen.bytes)
            ++k;
        if (k == device.dialogues.size())
            device.dialogues.push_back({std::string(seen.bytes), {}, {}, false, false});
        for (Dialogue &each : device.dialogues) {
            if (!each.isOpen)
                continue;
            addTurn(each.runs, std::move(each.open));
            each.open.clear();
            each.isOpen = false;
            each.read = false;
        }
        device.dialogues[k].isOpen = true;
        device.current = k;
        device.replyOpen = false;
        break;
    }
    case Seen::Kind::read: {
        const auto found = devices_.find(address);
        if (found == devices_.end() || found->second.current >= found->second.dialogues.size())
            return;  // nothing asked yet
        Device &device = found->second;
        Dialogue &dialogue = device.dialogues[device.current];
        dialogue.read = true;
        if (seen.bytes.empty())
            break;  // nothing came: the replay's read times out alike
        Turn &turn = dialogue.open;
        if (!device.replyOpen)
            turn.emplace_back();
        turn.back() += seen.bytes;
        device.replyOpen = (seen.status.sta & END) == 0;
        break;
    }
    case Seen::Kind::polled:
        if (failed)
            return;
        devices_[address].polls.push_back(seen.byte);
        break;
    default:
        return;
    }
    if (Result<> written = write(); !written.ok() && !failed_) {
        failed_ = true;
        sayCannotWrite(path_, written.error);
    }
}

std::string Recording::text() const
{
    std::string devices;
    std::string resources;
    for (const auto &[address, device] : devices_) {
        const std::string name = resource(address.first, address.second);
        const std::string key = sim::quoted("recorded " + name);
        std::vector<std::string> messages;
        for (const Dialogue &dialogue : device.dialogues)
            messages.push_back(dialogue.message);
        const std::string end = commonEnd(messages);
        bool latin1 = false;
        std::string dialogues;
        for (const Dialogue &dialogue : device.dialogues) {
            latin1 = latin1 || beyondAscii(dialogue.message);
            dialogues +=
                "      - q: " + sim::quoted(dialogue.message.substr(0, dialogue.message.size() - end.size())) + "\n";
            const std::vector<Run> turns = turnsOf(dialogue);
            // A reply that was the text null_response would be silence in r, to any reader: replies
            // holds it quoted, which this bench takes as the text.
            bool saidNullResponse = false;
            for (const Run &run : turns)
                for (const std::string &reply : run.turn) {
                    latin1 = latin1 || beyondAscii(reply);
                    saidNullResponse = saidNullResponse || reply == "null_response";
                }
            const Turn &first = turns.front().turn;
            if (!first.empty())
                dialogues += "        r: " + sim::quoted(first.front()) + "\n";
            if (turns.size() > 1 || first.size() > 1 || saidNullResponse) {
                dialogues += "        replies: [";
                const char *comma = "";
                for (const Run &run : turns)
                    for (std::size_t k = 0; k < run.times; ++k, comma = ", ")
                        dialogues += comma + turnText(run.turn);
                dialogues += "]\n";
            }
        }
        devices += "  " + key + ":\n" + (latin1 ? "    encoding: latin-1\n" : "") +
                   "    eom:\n      GPIB INSTR: {q: " + sim::quoted(end) + ", r: \"\"}\n" +
                   (dialogues.empty() ? "" : "    dialogues:\n" + dialogues);
        if (!device.polls.empty()) {
            devices += "    serial_poll: [";
            for (std::size_t k = 0; k < device.polls.size(); ++k)
                devices += (k == 0 ? "" : ", ") + std::to_string(device.polls[k]);
            devices += "]\n";
        }
        resources += "  " + name + ":\n    device: " + key + "\n";
    }
    return header_ + "spec: \"1.1\"\n" + (devices.empty() ? "devices: {}\n" : "devices:\n" + devices) +
           (resources.empty() ? "resources: {}\n" : "resources:\n" + resources);
}

void Recording::addTurn(std::vector<Run> &runs, Turn turn)
{
    if (!runs.empty() && runs.back().turn == turn)
        ++runs.back().times;
    else
        runs.push_back({std::move(turn), 1});
}

std::vector<Recording::Run> Recording::turnsOf(const Dialogue &dialogue)
{
    // A copy, so that cutting the last count below leaves the recorded one as it is.
    std::vector<Run> turns = dialogue.runs;
    // A turn under way with no read yet says nothing yet: the program may read next.
    if (dialogue.isOpen && (dialogue.read || turns.empty()))
        addTurn(turns, dialogue.open);
    // There is a last turn here: a dialogue is opened as soon as it is created, and closing it
    // adds a run. A once and B three times become A, B.
    turns.back().times = 1;
    return turns;
}

Result<> Recording::write()
{
    std::string text = this->text();
    if (text == written_)
        return {};
    Result<> written = replaceWhole(path_, text);
    if (written.ok())
        written_ = std::move(text);
    return written;
}

}  // namespace tap
