// SPDX-License-Identifier: MIT
// What the picoammeter sends when addressed to talk: a status word, or the readings its reading
// source picks, and what the transcript says of them.
#include <algorithm>
#include <string>
#include <utility>

#include "sim/instruments/picoammeter.h"
#include "sim/instruments/picoammeter/note_text.h"
#include "sim/instruments/picoammeter/reading_format.h"
#include "sim/instruments/picoammeter/tables.h"

namespace sim {

using picoammeter::amperes;
using picoammeter::at;
using picoammeter::kRangeNames;
using picoammeter::kSourceNames;
using picoammeter::printf1;

// Answers a talk with bytes to send or, while a conversion is pending, an empty message whose
// readyAt says when it is due. After advance() brings the state up to the present, a queued status
// word goes ahead of readings, so it neither triggers a conversion nor uses up a stored reading.
// Otherwise triggerOnTalk() may start a conversion, readingsToSend() picks from latest_ or the
// store, and formatReadings() makes the bytes. A talk that triggered and had to wait is completed
// by a later one, linked through talkTriggered_.
Instrument::Message Picoammeter::talk()
{
    advance();
    const Setup &s = config_.setup;
    Message message;
    message.eoi = s.eoi == 0 || s.eoi == 2;
    if (queuedWord_) {
        // Emptying the queue makes the word go out once; the next talk returns to readings.
        const int word = *std::exchange(queuedWord_, std::nullopt);
        message.bytes = statusWord(word);
        message.note = "status word U" + std::to_string(word);
        return message;
    }

    // A conversion under way holds the handshake until it is done: its reading is what goes out.
    if (busy_) {
        message.readyAt = due_;
        message.note = "conversion under way";
        return message;
    }
    std::string note;
    if (!triggerOnTalk(message, note))
        return message;
    const auto [readings, count] = readingsToSend();
    if (count == 0) {
        if (s.readingSource == 0 && due_) {
            // The first reading of the present settings is coming: the talk holds off until then.
            message.readyAt = due_;
            message.note = note + "waits for the first reading of the present settings";
            return message;
        }
        message.note = note +
                       (s.readingSource == 0 ? "no reading of the present settings taken yet" : "the store is empty") +
                       ", nothing to send";
        return message;
    }
    message.bytes = picoammeter::formatReadings(s, readings, count);
    if (noting())
        message.note = note + sentNote(readings[0], count);
    return message;
}

bool Picoammeter::triggerOnTalk(Message &message, std::string &note)
{
    // Taken before stimulate(), which sets running_ itself: a series started by this talk has
    // already converted without real time and must not convert again below.
    const bool wasRunning = running_;
    if (talkTriggered_) {
        // The conversion an earlier talk started is done: this talk sends it.
        note = std::exchange(*talkTriggered_, std::string());
        talkTriggered_.reset();
    } else if (const char *const triggered = stimulate(Stimulus::talk); triggered != nullptr && !wasRunning) {
        note = "talk triggers: " + std::string(triggered) + "; ";
        if (busy_) {
            // Kept for the talk that follows completion; without it a one-shot on talk would
            // trigger afresh each time and never send its reading.
            talkTriggered_ = note;
            message.readyAt = due_;
            message.note = "talk triggers: " + std::string(triggered);
            return false;
        }
    } else if (wasRunning && !options_.realTime) {
        convert();  // a continuous series without real time has a new reading for every talk
    }
    return true;
}

// The pointer leads into latest_ or the store itself, so it must be used before another conversion
// changes them.
std::pair<const Reading *, std::size_t> Picoammeter::readingsToSend()
{
    std::vector<Reading> &stored = store_.readings;
    switch (config_.setup.readingSource) {
    case 0:
        if (!latest_)
            return {nullptr, 0};
        // Sending clears the reading-done status bit but keeps latest_, so a further talk can send
        // the same reading again.
        readingDone_ = false;
        return {&*latest_, 1};
    case 1:
        if (stored.empty())
            return {nullptr, 0};
        // Wraps at the time of use, after the empty check that prevents a modulo by zero: with 3
        // stored, playback 3 becomes 0, but if a fourth has arrived, index 3 is sent.
        store_.playback %= stored.size();
        return {&stored[store_.playback++], 1};
    case 2: return {stored.data(), stored.size()};
    default: {
        if (stored.empty())
            return {nullptr, 0};
        // Compares signed values, so -5e-9 counts as smaller than 1e-9; among equals the earliest
        // in the store wins.
        const auto byValue = [](const Reading &a, const Reading &b) { return a.value < b.value; };
        return {&*(config_.setup.readingSource == 3 ? std::max_element(stored.begin(), stored.end(), byValue)
                                                    : std::min_element(stored.begin(), stored.end(), byValue)),
                1};
    }
    }
}

std::string Picoammeter::sentNote(const Reading &first, std::size_t count) const
{
    const Setup &s = config_.setup;
    if (s.readingSource != 0)
        return at(kSourceNames, s.readingSource) + (count == 1 ? ", location " + std::to_string(first.location)
                                                               : ", " + std::to_string(count) + " readings");
    // The range comes from the reading, since the setting is 0 under auto: a reading taken on
    // range 3 gives "200 nA range (auto)".
    return (first.ohms ? "V/I ohms " : "reading ") + picoammeter::valueText(first) + " on the " +
           at(kRangeNames, first.range) + " range" + (s.range == 0 ? " (auto)" : "") +
           (first.overflow ? ", overflow" : "") + "; " + zeroNote() + "; source " +
           (config_.operate ? printf1("operate at %+.3f V", s.volts) : "standby") + loadNote();
}

std::string Picoammeter::zeroNote() const
{
    // A stored correction of zero still reads as corrected, because the test is whether one
    // exists.
    return (config_.setup.zeroCheck ? "zero check on" : "zero check off") + std::string(", ") +
           (config_.zeroCorrection ? "corrected by " + amperes(*config_.zeroCorrection) : "not zero corrected") +
           (config_.rel ? ", rel" : "");
}

std::string Picoammeter::loadNote() const
{
    // Asks the meter for the present condition; sourceFault_ would stay set after the limit has
    // ended, until its status word is read.
    return (meter_.atCurrentLimit(config_) ? " in current limit" : "") +
           printf1(" into %.4g ohm", meter_.circuit().resistance);
}

}  // namespace sim
