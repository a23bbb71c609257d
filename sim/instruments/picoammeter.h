// SPDX-License-Identifier: MIT
#pragma once
// The picoammeter with voltage source: device-dependent commands in; readings, status words, the
// serial-poll status byte and service requests out.
//
// Commands are a letter and a number; several may share one write, and none takes effect before
// the execute character X. Text before an X waits, across writes, for the X that executes it. A
// group with an unknown letter or an option out of range changes nothing and raises its error
// flag. The README's command table says what each command does.
#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/instruments/circuit.h"
#include "sim/instruments/instrument.h"

namespace sim {

// The settings a user saves with L1 and a device clear brings back. These values are the factory
// setup, which power-up and L0 give.
struct Setup {
    int display = 0;        // A0 normal, A1 dim, A2 off
    int readingSource = 0;  // B0 latest conversion, B1 next stored, B2 whole store, B3 largest, B4 smallest
    bool zeroCheck = true;  // C1: input shunted, the reading is the input offset alone
    int function = 0;       // F0 amperes, F1 V/I ohms
    int format = 0;         // G0..G3 text with or without prefix and location suffix; G4..G7 binary
    int eoi = 0;            // K0..K3: EOI with the last byte unless K1 or K3
    int mask = 0;           // M: the status byte conditions that request service
    int storeSize = 0;      // N0 wrap-around store, N1..N512 that many readings then stop
    bool filter = false;    // P1: the mean of the last four conversions
    double interval = 0.0;  // Q seconds between the conversions of a continuous series
    int range = 0;          // R0 auto, R1..R7 fixed ranges 2 nA .. 2 mA
    int integration = 1;    // S0 fast, 4 1/2 digits; S1 line cycle, 5 1/2 digits
    int triggerMode = 0;    // T0..T7: talk, GET, X, external; continuous or one-shot
    double volts = 0.0;     // V
    int sourceRange = 0;    // 0: 50 V, 1: 500 V
    int limit = 1;          // 0: 25 uA, 1: 2.5 mA
    double delay = 0.0;     // W seconds from trigger to conversion
    int terminator = 0;     // Y0 CR LF, Y1 LF CR, Y2 CR, Y3 LF, Y4 none
};

// Everything commands set: the setup plus what no saved setup brings back.
struct Config {
    Setup setup;
    bool operate = false;                  // O1; in standby the output carries no voltage
    std::optional<double> zeroCorrection;  // stored by C2 and subtracted from every later reading
    bool rel = false;                      // Z1
    double relCurrent = 0.0;               // baselines Z1 took from the reading at that moment
    double relOhms = 0.0;
    std::optional<std::string> displayText;  // D<text>
};

// One conversion as the instrument keeps it: formatted when it is sent, in the format then in force.
struct Reading {
    double value = 0.0;  // amperes or ohms, at the resolution it was taken with
    char status = 'N';   // N normal, Z rel, O overflow, C zero check, L source at its current limit
    bool ohms = false;
    bool overflow = false;
    int digits = 5;    // significant digits: 5 for 4 1/2, 6 for 5 1/2
    int location = 0;  // place in the data store, 0 for a live reading
    int range = 1;     // the current range it was taken on
};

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

    static constexpr std::size_t kStoreCapacity = 512;

    explicit Picoammeter(const Circuit &circuit, PicoammeterOptions options = {});

    std::string listen(std::string_view bytes) override;
    Message talk() override;
    void clear() override;
    std::string trigger() override;
    int serialPoll() override;
    bool requestsService() override;
    void remote(bool remoteEnabled) override;
    void goToLocal() override;
    std::optional<Time> nextEvent() override;
    std::size_t room() override;
    void powerCycle() override;
    std::string describe() override;
    // A conversion under way keeps the time it still needs; one due is not completed here.
    std::string saveState() const override;
    bool restoreState(std::string_view text) override;

    // Command text waiting for its X; more is held off (ours: the manual gives no size).
    static constexpr std::size_t kInputBuffer = 2048;

private:
    enum class Stimulus { talk, get, x };

    // Applies one group of commands that came before an X, or changes nothing and says why.
    // Returns whether it was executed, and what it did.
    std::pair<bool, std::string> execute(std::string_view group);
    // Starts what the trigger mode says this stimulus starts. Returns what happened, or null when
    // the mode waits for another stimulus.
    const char *stimulate(Stimulus stimulus);
    // Completes every conversion whose time has come.
    void advance();
    Time now() const;
    // One conversion with the present settings: the reading, the status byte, the store.
    void convert();
    Reading measure(const Config &config);
    // The current into the meter input from the source, before the meter's own offset.
    double sourceCurrent(const Config &config) const;
    bool atCurrentLimit(const Config &config) const;
    double noiseSample();
    // Keeps the reading when the store is collecting. Returns the conditions that came about.
    int store(Reading reading);
    void rearmStore();
    void stopTriggering();
    // The settings a reading depends on have changed (the integration time was that before).
    // Returns whether a reading or a conversion under way was dropped.
    bool measureAnew(double integrationBefore);
    void raise(Error error);
    // Status byte conditions have come about: request service if the mask names one of them.
    void occur(int condition);
    int statusByte() const;
    void checkSource();
    std::string statusWord(int word);
    // The message that sends these readings, in the format in force.
    std::string format(const Reading *readings, std::size_t count) const;

    Circuit circuit_;
    PicoammeterOptions options_;
    Setup saved_;  // what power-up and a device clear restore
    Config config_;
    std::string input_;              // commands waiting for their X
    std::optional<int> queuedWord_;  // the U word the next talk sends
    bool renAsserted_ = true;
    bool remote_ = false;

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

    std::vector<Reading> store_;  // by location - 1
    std::size_t storeNext_ = 0;   // where the next stored reading goes
    bool storeStarted_ = false;   // storage begins at the first trigger after arming
    bool storeFull_ = false;
    bool storeHalfFull_ = false;
    std::size_t playback_ = 0;  // B1: the next stored reading a talk sends

    std::deque<double> window_;  // the filter's last conversions
    std::mt19937_64 random_;
    std::normal_distribution<double> normal_{0.0, 1.0};
};

}  // namespace sim
