// SPDX-License-Identifier: MIT
// The picoammeter on the bus: commands in, the bus commands addressed to it, and its state in words.
#include "sim/instruments/picoammeter.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "sim/instruments/picoammeter/command_parser.h"
#include "sim/instruments/picoammeter/command_table.h"
#include "sim/instruments/picoammeter/note_text.h"
#include "sim/instruments/picoammeter/reading_format.h"
#include "sim/instruments/picoammeter/tables.h"

namespace sim {

using picoammeter::appendTo;
using picoammeter::at;
using picoammeter::printf1;

Picoammeter::Picoammeter(const Circuit &circuit, PicoammeterOptions options)
    : meter_(circuit),
      options_(std::move(options))
{
    store_.rearm();
}

// Applies one group, the text before an X, as a whole. applyGroup works on the copies in changes,
// and config_, saved_ and queuedWord_ are assigned only once it has accepted every command. A
// refusal returns before that, having raised its error flag, which can also request service.
Result<std::string> Picoammeter::execute(std::string_view group)
{
    if (!picoammeter::splits(group)) {
        raise(kInvalidCommand);
        return failure("invalid command in \"" + std::string(group) + "X\", nothing changed");
    }
    // Without a transcript nobody reads what the commands did: saying it is left out.
    const bool saying = noting();
    picoammeter::GroupChanges changes;
    changes.config = config_;
    changes.word = queuedWord_;
    if (auto refused = picoammeter::applyGroup(group, changes, meter_, saying)) {
        raise(refused->error);
        return failure(std::move(refused->note));
    }
    // Both values compare against the old settings, so they must be taken before config_ is
    // overwritten. measureAnew needs the old integration time to find when a conversion under way
    // began: one due in 5 ms at S1 (20 ms) began 15 ms ago.
    const bool remeasure = picoammeter::measured(changes.config) != picoammeter::measured(config_);
    const double integrationBefore = at(picoammeter::kIntegrationSeconds, config_.setup.integration);
    config_ = std::move(changes.config);
    if (changes.saved)
        saved_ = *changes.saved;
    queuedWord_ = changes.word;
    if (changes.rearm)
        store_.rearm();
    if (changes.replay)
        store_.playback = 0;
    // Comes before measureAnew, which then finds no due_ left to reschedule.
    if (changes.retrigger)
        stopTriggering();
    // measureAnew stands before saying because && stops at the first false: the other way round,
    // stale readings would survive whenever there is no transcript.
    if (remeasure && measureAnew(integrationBefore) && saying)
        appendTo(changes.note, ", ", "readings start anew");
    checkSource();
    if (!saying)
        return std::string();
    return changes.note.empty() ? "nothing to execute" : changes.note;
}

std::string Picoammeter::listen(std::string_view bytes, bool /*end*/)
{
    // Conversions already due complete under the old settings before these bytes can change them.
    advance();
    if (!renAsserted_) {
        raise(kNoRemote);
        return "in local (REN false): \"" + std::string(bytes) + "\" ignored";
    }
    // Without a transcript nobody reads the note: it stays empty.
    const bool saying = noting();
    std::string note = remote_ || !saying ? "" : "goes to remote";
    remote_ = true;
    // Text waits for its X across writes; each X executes what came before it.
    input_ += bytes;
    // "A1XB2XK0" runs A1, then B2, and leaves K0 in input_ for a later write. A refused group is
    // removed like any other, so it is not retried and the groups after it still run.
    for (std::size_t x; (x = input_.find('X')) != std::string::npos;) {
        const std::string group = input_.substr(0, x);
        input_.erase(0, x + 1);
        const Result<std::string> executed = execute(group);
        // The trigger mode is read after the group has set it, so "T5X" triggers on its own X. A
        // refused group triggers nothing.
        const char *const triggered = executed.ok() ? stimulate(Stimulus::x) : nullptr;
        if (saying) {
            appendTo(note, "; ", executed.ok() ? *executed.value : executed.error);
            if (triggered != nullptr)
                appendTo(note, "; ", "X triggers: " + std::string(triggered));
        }
        // With a conversion still pending, advance() reports ready when it completes.
        if (!busy_)
            occur(kReady);
    }
    if (saying && std::any_of(input_.begin(), input_.end(), [](char c) { return !picoammeter::isSpace(c); }))
        appendTo(note, "; ", "\"" + input_ + "\" waits for X");
    return note;
}

void Picoammeter::clear()
{
    advance();
    // The saved setup comes back; the source stays in operate or standby as it was.
    Config fresh;
    fresh.setup = saved_;
    fresh.operate = config_.operate;
    config_ = fresh;
    input_.clear();
    queuedWord_.reset();
    errors_ = {};
    overflow_ = false;
    readingDone_ = false;
    requesting_ = false;
    frozen_ = 0;
    stopTriggering();
    latest_.reset();
    store_.rearm();
    meter_.window.clear();
    // Reset first, so that a current limit that still holds is latched again and can request
    // service under the restored mask.
    sourceFault_ = false;
    checkSource();
}

// Adds to clear() what a device clear leaves alone: operate, the remote and lockout states, and
// the stored readings.
void Picoammeter::powerCycle()
{
    clear();
    // Power-up leaves the source in standby and the instrument in local, with nothing stored.
    config_.operate = false;
    remote_ = false;
    lockedOut_ = false;
    store_.readings.clear();
    store_.rearm();
    checkSource();
}

// Reads statusByte() rather than serialPoll(), so describing the instrument does not use up a
// pending service request.
std::string Picoammeter::describe()
{
    advance();
    const Setup &s = config_.setup;
    std::string text =
        std::string(remote_ ? "remote" : "local") + "; source " +
        (config_.operate ? printf1("operate at %+.3f V", s.volts) : printf1("standby (set to %+.3f V)", s.volts)) +
        loadNote() + "; " + zeroNote() + "; range " + at(picoammeter::kRangeNames, s.range) + "; trigger " +
        at(picoammeter::kTriggerNames, s.triggerMode) + "; format G" + std::to_string(s.format);
    if (latest_)
        text += "; last reading " + picoammeter::valueText(*latest_);
    if (!store_.readings.empty())
        text += "; " + std::to_string(store_.readings.size()) + " readings stored";
    return text + "; status byte " + std::to_string(statusByte());
}

// Asserting REN does not itself enter remote; the next listen() does. Dropping it also ends
// lockout, but text waiting for its X stays in input_.
void Picoammeter::remote(bool remoteEnabled)
{
    renAsserted_ = remoteEnabled;
    if (!remoteEnabled) {
        remote_ = false;
        lockedOut_ = false;
    }
}

void Picoammeter::lockOut() { lockedOut_ = true; }

// Leaves renAsserted_ and lockedOut_ as they are, so the next bytes bring the instrument back to
// remote.
void Picoammeter::goToLocal() { remote_ = false; }

// listen() appends without checking the limit, so input_ can exceed kInputBuffer; the comparison
// keeps the unsigned subtraction from wrapping to a huge value.
std::size_t Picoammeter::room() { return input_.size() < kInputBuffer ? kInputBuffer - input_.size() : 0; }

std::unique_ptr<Instrument> makePicoammeter(const Circuit &circuit, PicoammeterOptions options)
{
    return std::make_unique<Picoammeter>(circuit, std::move(options));
}

}  // namespace sim
