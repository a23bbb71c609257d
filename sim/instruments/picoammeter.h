// SPDX-License-Identifier: MIT
#pragma once
// The picoammeter with voltage source: device-dependent commands in; readings, status words, the
// serial-poll status byte and service requests out.
//
// Commands are a letter and a number; several may share one write, and none takes effect before
// the execute character X. Text before an X waits, across writes, for the X that executes it. A
// group with an unknown letter or an option out of range changes nothing and raises its error
// flag. The README's command table says what each command does.
//
// The parts are in sim/instruments/picoammeter/: the command table, the meter (conversion, ranges,
// filter), the data store and the reading formats; this class ties them to the bus, with the
// triggers and their timing, the replies and the status words, each in a file of its own (the
// kept state's in kept_state.cpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sim/common/circuit.h"
#include "sim/instruments/instrument.h"
#include "sim/instruments/picoammeter/data_store.h"
#include "sim/instruments/picoammeter/meter.h"
#include "sim/instruments/picoammeter/settings.h"

namespace sim {

class Picoammeter final : public Instrument {
public:
    // The serial-poll status byte.
    static constexpr int kOverflow = 0x01;
    static constexpr int kStoreFull = 0x02;
    static constexpr int kStoreHalfFull = 0x04;
    static constexpr int kReadingDone = 0x08;
    static constexpr int kReady = 0x10;
    static constexpr int kError = 0x20;
    static constexpr int kRequestService = 0x40;
    static constexpr int kSourceError = 0x80;

    // The error word's flags, left to right as U1 sends them.
    enum Error : std::size_t {
        kCalConstants,
        kStoredDefaults,
        kCalibration,
        kZeroCheck,
        kNoRemote,
        kSelfTest,
        kTriggerOverrun,
        kConflict,
        kCalLocked,
        kInterlock,
        kSourceConflict,
        kInvalidCommand,
        kInvalidOption,
        kErrorCount
    };

    static constexpr std::size_t kStoreCapacity = picoammeter::DataStore::kCapacity;

    explicit Picoammeter(const Circuit &circuit, PicoammeterOptions options = {});

    // END or not, text waits for its X.
    std::string listen(std::string_view bytes, bool end) override;
    using Instrument::listen;
    Message talk() override;
    void clear() override;
    std::string trigger() override;
    int serialPoll() override;
    bool requestsService() override;
    void remote(bool remoteEnabled) override;
    void goToLocal() override;
    void lockOut() override;
    std::optional<Time> nextEvent() override;
    std::size_t room() override;
    void powerCycle() override;
    std::string describe() override;
    // A conversion under way keeps the time it still needs; one due is not completed here.
    std::string keptState() const override;
    Result<> restoreState(std::string_view text) override;

    // Command text waiting for its X; more is held off (ours: the manual gives no size).
    static constexpr std::size_t kInputBuffer = 2048;

    // The front panel as a person at the bench sees it (picoammeter/front_panel.cpp).
    struct Panel {
        std::optional<Reading> reading;  // what the display shows: the latest conversion, if any
        std::string reply;               // what a talk would send of that reading, as formatted now
        bool zeroCheck = true;
        bool rel = false;
        bool ohms = false;
        int range = 0;  // the range setting: 0 auto, 1..7 the fixed ranges
        bool operate = false;
        double volts = 0.0;
        int sourceRange = 0;
        int limit = 1;
        bool atLimit = false;
        bool remote = false;
        bool lockedOut = false;  // LLO: not even LOCAL answers
        int statusByte = 0;
        int display = 0;  // A0 normal, A1 dim, A2 off
        std::optional<std::string> displayText;
        std::uint64_t conversions = 0;  // how many conversions it has made since it was switched on
    };
    Panel panel();

    // The keys of the front panel.
    enum class Key { zeroCheck, operate, local, rel, rangeUp, rangeDown, autoRange, power };
    // A key pressed, as the front panel takes it: in remote only LOCAL answers (and the power
    // switch), and under local lockout not even LOCAL. Returns what it did, in words; changed says
    // whether it did anything.
    std::string press(Key key, bool &changed);

private:
    enum class Stimulus { talk, get, x };

    // Commands (picoammeter.cpp).
    // Applies one group of commands that came before an X, or changes nothing and says why.
    // What it did, or why it was refused (the instrument's error raised, nothing changed).
    Result<std::string> execute(std::string_view group);

    // Triggers and their timing (triggering.cpp).
    // Starts what the trigger mode says this stimulus starts. Returns what happened, or null when
    // the mode waits for another stimulus.
    const char *stimulate(Stimulus stimulus);
    // Completes every conversion whose time has come.
    void advance();
    Time now() const;
    // One conversion with the present settings: the reading, the status byte, the store.
    void convert();
    void stopTriggering();
    // The settings a reading depends on have changed (the integration time was that before).
    // Returns whether a reading or a conversion under way was dropped.
    bool measureAnew(double integrationBefore);

    // The status byte, service requests and status words (status_words.cpp).
    void raise(Error error);
    // Status byte conditions have come about: request service if the mask names one of them.
    void occur(int condition);
    int statusByte() const;
    void checkSource();
    std::string statusWord(int word);

    // What a talk sends (replies.cpp).
    // What a talk starts in a trigger mode on talk, and the note it begins with. False when the
    // talk waits for the conversion it started: message says until when.
    bool triggerOnTalk(Message &message, std::string &note);
    // The readings the reading source sends, where they are kept: nothing is copied on the way.
    std::pair<const Reading *, std::size_t> readingsToSend();
    // What the transcript says of the readings a talk sends.
    std::string sentNote(const Reading &first, std::size_t count) const;
    // Zero check, zero correction and rel, in words.
    std::string zeroNote() const;
    // The current limit and the circuit's resistor, in words.
    std::string loadNote() const;

    picoammeter::Meter meter_;
    PicoammeterOptions options_;
    Setup saved_;  // what power-up and a device clear restore
    Config config_;
    std::string input_;              // commands waiting for their X
    std::optional<int> queuedWord_;  // the U word the next talk sends
    bool renAsserted_ = true;
    bool remote_ = false;
    bool lockedOut_ = false;  // LLO received since REN was last asserted
    std::uint64_t conversions_ = 0;

    std::array<bool, kErrorCount> errors_{};
    bool overflow_ = false;
    bool readingDone_ = false;
    bool sourceFault_ = false;  // latched until U9 is read with the fault gone
    bool requesting_ = false;   // SRQ asserted, status byte frozen
    int frozen_ = 0;

    bool running_ = false;                      // a continuous series has started
    bool busy_ = false;                         // a trigger is being processed (only with real time)
    std::optional<std::string> talkTriggered_;  // a talk started the conversion under way; its note
    std::optional<Time> due_;                   // when the next conversion completes
    std::optional<Reading> latest_;

    picoammeter::DataStore store_;
};

}  // namespace sim
