// SPDX-License-Identifier: MIT
#pragma once
// What the front panel page shows of a bench, and what its keys do. A look takes the board's lock
// for a moment, copies what the page shows and lets go; everything the page is sent is made from
// that copy, outside the lock, so the bench's calls wait for no page.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bus/board.h"
#include "sim/common/result.h"
#include "sim/instruments/picoammeter.h"

namespace sim::panel {

// A device on the bus as the page lists it.
struct DeviceView {
    std::string name;
    int pad = 0;
    int sad = 0;
    std::string state;  // its properties and their values, in words
    std::string last;   // its last exchange
    std::string unread;
    bool talking = false;
    bool listening = false;
};

// The bench at one moment.
struct Snapshot {
    std::optional<Picoammeter::Panel> meter;  // none on a bench without the picoammeter
    std::string meterName;
    int meterPad = 0;
    bool talk = false;  // the meter's annunciators
    bool listen = false;
    bool srq = false;
    bool ren = false;
    std::vector<DeviceView> others;
};

// Looks at the bench under its lock.
Snapshot look(Board &board);

// The display's text as the meter shows a reading: "+300.00" with "pA", "OFLO" on overflow (units
// in ASCII, "uA", "Mohm": the page draws the symbols).
struct Shown {
    std::string digits;
    std::string unit;
};
Shown shownReading(const Reading &reading);

// The keys by the names the page posts.
std::optional<Picoammeter::Key> keyNamed(std::string_view name);

// A key pressed on the picoammeter's front panel, under the board's lock: what it did, or why there
// is no such key or no picoammeter. Calls waiting on the bench see the change at once.
Result<std::string> press(Board &board, std::string_view keyName);

// What the page keeps of the bench's history: the last calls, and the readings with their times.
class History {
public:
    static constexpr std::size_t kCalls = 400;
    static constexpr std::size_t kReadings = 5000;

    struct Call {
        std::uint64_t number;
        double seconds;  // since the page was first served
        std::string who;  // the program's pid, or a network client's address
        std::string line;
    };
    struct Point {
        std::uint64_t number;
        double seconds;
        double unixSeconds;
        double value;
        bool ohms;
        bool overflow;
        char status;
    };

    History();
    void called(std::string who, std::string line);
    // The snapshot's reading, kept when it is a new one (the meter made another conversion).
    void observe(const Snapshot &snapshot);

    std::uint64_t lastCall() const;
    std::uint64_t lastPoint() const;
    std::vector<Call> callsAfter(std::uint64_t number) const;
    std::vector<Point> pointsAfter(std::uint64_t number) const;
    // The downloads: the calls as transcript lines, the readings as CSV.
    std::string transcript() const;
    std::string csv() const;
    double secondsNow() const;

private:
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex lock_;
    std::deque<Call> calls_;
    std::deque<Point> points_;
    std::uint64_t callCount_ = 0;
    std::uint64_t pointCount_ = 0;
    std::optional<std::uint64_t> conversions_;
};

// The page's event: the snapshot and the calls and readings after those numbers, as JSON; the
// numbers move on to the last ones it carries.
std::string eventJson(const Snapshot &snapshot, const History &history, std::uint64_t &callsAfter,
                      std::uint64_t &pointsAfter);

// Text as a JSON string literal.
std::string jsonString(std::string_view text);

}  // namespace sim::panel
