// SPDX-License-Identifier: MIT
#include "sim/panel/panel_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include "sim/instruments/picoammeter/tables.h"

namespace sim::panel {
namespace {

// Turns a board into the JSON events and downloads the page gets, and turns a posted key name into
// a press on the meter. The look copies the stations into a snapshot under the board's lock, and
// the JSON is built later from that copy. History, behind a lock of its own, numbers calls and
// fresh readings in rising order. Building an event moves the caller's two cursors over those
// numbers, so each stream gets only what it has not yet been sent.
Picoammeter *meterOf(Station &station) { return dynamic_cast<Picoammeter *>(station.device.get()); }

// Picks the first picoammeter in station order, as the look does, so a key acts on the meter the
// page shows. The pointer goes into the board's own stations, so the caller holds the board's lock
// while using it.
Station *meterStation(Board &board)
{
    for (Station &s : board.bus.stations())
        if (meterOf(s) != nullptr)
            return &s;
    return nullptr;
}

std::string number(double value)
{
    // JSON has no spelling for NaN or infinity, so either would make the whole event unparsable.
    if (!std::isfinite(value))
        return "null";
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.9g", value);
    return text.data();
}

const char *yes(bool on) { return on ? "true" : "false"; }

// A program is named by its pid, a number; a network client by its address.
bool isPid(const std::string &who)
{
    // Only digits pass, because eventJson writes such a name into the JSON without quotes. An
    // empty name or one with a dot fails and is sent as a quoted client instead.
    return !who.empty() && who.size() <= 19 &&
           std::all_of(who.begin(), who.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A range outside 0 to 7 takes the name of the nearer end, so the table is not indexed out of
// bounds.
std::string rangeName(int range) { return picoammeter::at(picoammeter::kRangeNames, std::clamp(range, 0, 7)); }

std::string meterJson(const Snapshot &s)
{
    if (!s.meter)
        return "null";
    const Picoammeter::Panel &m = *s.meter;
    std::string j = "{\"name\":" + jsonString(s.meterName) + ",\"pad\":" + std::to_string(s.meterPad);
    if (m.reading) {
        // The range sent as "on" is the one the reading was made on; "range" further down is the
        // meter's present one, and the two can differ.
        const Shown shown = shownReading(*m.reading);
        j += ",\"digits\":" + jsonString(shown.digits) + ",\"unit\":" + jsonString(shown.unit) +
             ",\"value\":" + number(m.reading->value) + ",\"overflow\":" + yes(m.reading->overflow) +
             ",\"on\":" + jsonString(rangeName(m.reading->range)) +
             ",\"status\":" + jsonString(std::string(1, m.reading->status));
    } else {
        // Without a reading, unit, value, overflow, on and status are left out altogether; only
        // digits is there, as null.
        j += ",\"digits\":null";
    }
    j += ",\"reply\":" + jsonString(m.reply) + ",\"zeroCheck\":" + yes(m.zeroCheck) + ",\"rel\":" + yes(m.rel) +
         ",\"ohms\":" + yes(m.ohms) + ",\"range\":" + jsonString(rangeName(m.range)) +
         ",\"operate\":" + yes(m.operate) + ",\"volts\":" + number(m.volts) +
         ",\"sourceRange\":" + jsonString(picoammeter::at(picoammeter::kSourceRangeNames, m.sourceRange)) +
         ",\"limit\":" + jsonString(picoammeter::at(picoammeter::kLimitNames, m.limit)) +
         ",\"atLimit\":" + yes(m.atLimit) + ",\"remote\":" + yes(m.remote) + ",\"lockedOut\":" + yes(m.lockedOut) +
         ",\"talk\":" + yes(s.talk) + ",\"listen\":" + yes(s.listen) + ",\"srq\":" + yes(s.srq) +
         ",\"statusByte\":" + std::to_string(m.statusByte) + ",\"display\":" + std::to_string(m.display) +
         ",\"text\":" + (m.displayText ? jsonString(*m.displayText) : std::string("null")) +
         ",\"conversions\":" + std::to_string(m.conversions) + "}";
    return j;
}

}  // namespace

std::string jsonString(std::string_view text)
{
    std::string j = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            j += '\\';
            j += c;
        } else if (u < 0x20 || u >= 0x7f) {
            // Bytes as the bus carries them: each one shown, none taken for UTF-8.
            std::array<char, 8> escaped{};
            (void)std::snprintf(escaped.data(), escaped.size(), "\\u%04x", u);
            j += escaped.data();
        } else {
            j += c;
        }
    }
    return j + "\"";
}

Snapshot look(Board &board)
{
    Snapshot s;
    // Held until the return, so the meter, its annunciators and the other devices all belong to
    // the same moment.
    const std::lock_guard<std::mutex> guard(board.lock);
    s.ren = board.bus.ren();
    for (Station &station : board.bus.stations()) {
        // Only the first picoammeter fills the meter fields; a second one falls through and is
        // listed among the other devices.
        if (Picoammeter *meter = meterOf(station); meter != nullptr && !s.meter) {
            s.meter = meter->panel();
            s.meterName = station.name;
            s.meterPad = station.pad;
            s.talk = station.talking;
            s.listen = station.listening;
            s.srq = meter->requestsService();
            continue;
        }
        DeviceView d;
        d.name = station.name;
        d.pad = station.pad;
        d.sad = station.sad;
        d.state = station.device->describe();
        d.last = station.device->lastExchange();
        // At most the first 64 bytes, so that a long unread output neither prolongs the copy under
        // the lock nor swells each event.
        d.unread = station.output.substr(0, 64);
        d.talking = station.talking;
        d.listening = station.listening;
        s.others.push_back(std::move(d));
    }
    return s;
}

Shown shownReading(const Reading &reading)
{
    // The value is not looked at on overflow; only the unit still follows the reading.
    if (reading.overflow)
        return {"OFLO", reading.ohms ? "ohm" : "A"};
    static constexpr std::array<const char *, 9> kSmall = {"", "m", "u", "n", "p", "f", "a", "z", "y"};
    static constexpr std::array<const char *, 5> kLarge = {"", "k", "M", "G", "T"};
    double scaled = reading.value;
    int power = 0;  // of 1000
    const double magnitude = std::fabs(scaled);
    // Zero has no logarithm, so it skips the scaling and is shown with no prefix, as are values
    // that are not finite.
    if (magnitude > 0 && std::isfinite(magnitude)) {
        // For 3e-10 the logarithm is about -9.52, a third of it -3.17, and the floor -4: prefix
        // "p", scaled 300. With 5 digits, three go before the point and two after, giving
        // "+300.00".
        power = static_cast<int>(std::floor(std::log10(magnitude) / 3));
        // The limits are the ends of the two prefix tables. Anything smaller than 1e-24 stays in
        // "y" as a fraction, and anything from 1e15 up stays in "T" with more digits before the
        // point.
        power = std::clamp(power, -8, 4);
        scaled = reading.value / std::pow(1000.0, power);
        // 999.996 shown to two decimals is 1000.00: one prefix up instead.
        if (std::fabs(scaled) >= 999.5 && power < 4) {
            ++power;
            scaled /= 1000;
        }
    }
    const int whole = std::fabs(scaled) >= 100 ? 3 : std::fabs(scaled) >= 10 ? 2 : 1;
    // Never negative, since printf takes a negative precision as none given and would fall back to
    // six decimals.
    const int decimals = std::max(0, reading.digits - whole);
    std::array<char, 48> text{};
    (void)std::snprintf(text.data(), text.size(), "%+.*f", decimals, scaled);
    const char *prefix = power < 0 ? kSmall[static_cast<std::size_t>(-power)] : kLarge[static_cast<std::size_t>(power)];
    return {text.data(), std::string(prefix) + (reading.ohms ? "ohm" : "A")};
}

std::optional<Picoammeter::Key> keyNamed(std::string_view name)
{
    using Key = Picoammeter::Key;
    static constexpr std::pair<std::string_view, Key> kKeys[] = {
        {"zero-check", Key::zeroCheck}, {"operate", Key::operate},       {"local", Key::local},
        {"rel", Key::rel},              {"range-up", Key::rangeUp},      {"range-down", Key::rangeDown},
        {"auto-range", Key::autoRange}, {"power", Key::power}};
    for (const auto &[word, key] : kKeys)
        if (word == name)
            return key;
    return std::nullopt;
}

Result<std::string> press(Board &board, std::string_view keyName)
{
    const std::optional<Picoammeter::Key> key = keyNamed(keyName);
    // The name comes from the request body, so only its first 32 characters are repeated. An
    // unknown name is answered without taking the board's lock.
    if (!key)
        return failure("no key is named '" + std::string(keyName.substr(0, 32)) + "'");
    std::string said;
    {
        const std::lock_guard<std::mutex> guard(board.lock);
        Station *station = meterStation(board);
        if (station == nullptr)
            return failure("this bench has no picoammeter");
        bool changed = false;
        said = meterOf(*station)->press(*key, changed);
        // Both conditions matter: other keys, and a power press that changed nothing, leave the
        // station's pending output alone.
        if (changed && *key == Picoammeter::Key::power) {
            // Switched off, it forgets what it had sent and nobody read, as the bus does.
            station->output.clear();
            station->outputEnd = true;
            station->polled.clear();
        }
    }
    // Notified after the lock is let go, so a woken thread does not run straight into it. A press
    // that changed nothing notifies too; a refused one has returned earlier.
    board.changed.notify_all();
    return said;
}

History::History() : start_(std::chrono::steady_clock::now()) {}

double History::secondsNow() const
{
    // Needs no lock, because start_ is set once in the constructor. The steady clock keeps the
    // times from jumping when the system's clock is set.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void History::called(std::string who, std::string line)
{
    const double at = secondsNow();
    const std::lock_guard<std::mutex> guard(lock_);
    // Numbers start at 1, so a cursor of 0 means nothing has been seen. They are given under the
    // lock, which keeps the deque in number order.
    calls_.push_back({++callCount_, at, std::move(who), std::move(line)});
    // The oldest go first and their numbers are not used again, so a reader more than 400 calls
    // behind finds a gap in the numbers.
    while (calls_.size() > kCalls)
        calls_.pop_front();
}

void History::observe(const Snapshot &snapshot)
{
    if (!snapshot.meter)
        return;
    const Picoammeter::Panel &m = *snapshot.meter;
    const std::lock_guard<std::mutex> guard(lock_);
    // Any difference counts as new, even a count that went down. If the count goes from 7 to 10
    // between two looks, one point is kept, not three.
    const bool fresh = !conversions_ || *conversions_ != m.conversions;
    // Stored before the reading is checked, so a conversion seen without a reading is spent and a
    // later look at the same count adds nothing.
    conversions_ = m.conversions;
    if (!fresh || !m.reading)
        return;
    const double unix =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    points_.push_back({++pointCount_, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(),
                       unix, m.reading->value, m.reading->ohms, m.reading->overflow, m.reading->status});
    while (points_.size() > kReadings)
        points_.pop_front();
}

std::uint64_t History::lastCall() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return callCount_;
}

std::uint64_t History::lastPoint() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return pointCount_;
}

std::vector<History::Call> History::callsAfter(std::uint64_t number) const
{
    const std::lock_guard<std::mutex> guard(lock_);
    // Copies are handed out, so the caller can format them without holding up threads that are
    // adding calls.
    std::vector<Call> after;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(after),
                 [number](const Call &c) { return c.number > number; });
    return after;
}

std::vector<History::Point> History::pointsAfter(std::uint64_t number) const
{
    const std::lock_guard<std::mutex> guard(lock_);
    std::vector<Point> after;
    std::copy_if(points_.begin(), points_.end(), std::back_inserter(after),
                 [number](const Point &p) { return p.number > number; });
    return after;
}

std::string History::transcript() const
{
    std::string text;
    // Covers just the calls still kept, 400 at most, oldest first.
    for (const Call &c : callsAfter(0))
        text += "[" + c.who + "] " + c.line + "\n";
    return text;
}

std::string History::csv() const
{
    std::string text = "seconds,unix_time,value,unit,status\n";
    std::array<char, 128> row{};
    // Each row carries both the time since the start and the wall clock time. A value of 3e-10 is
    // written as 3.000000E-10.
    for (const Point &p : pointsAfter(0)) {
        (void)std::snprintf(row.data(), row.size(), "%.3f,%.3f,%.6E,%s,%c\n", p.seconds, p.unixSeconds, p.value,
                            p.ohms ? "ohm" : "A", p.status);
        text += row.data();
    }
    return text;
}

std::string eventJson(const Snapshot &snapshot, const History &history, std::uint64_t &callsAfter,
                      std::uint64_t &pointsAfter)
{
    std::string j = "{\"ren\":" + std::string(yes(snapshot.ren)) + ",\"meter\":" + meterJson(snapshot) + ",\"devices\":[";
    bool first = true;
    for (const DeviceView &d : snapshot.others) {
        j += std::string(first ? "" : ",") + "{\"name\":" + jsonString(d.name) + ",\"pad\":" + std::to_string(d.pad) +
             ",\"sad\":" + std::to_string(d.sad) + ",\"state\":" + jsonString(d.state) +
             ",\"last\":" + jsonString(d.last) + ",\"unread\":" + jsonString(d.unread) +
             ",\"talk\":" + yes(d.talking) + ",\"listen\":" + yes(d.listening) + "}";
        first = false;
    }
    j += "],\"calls\":[";
    first = true;
    // The cursor is read once, before the loop, so moving it inside does not change what is
    // listed. Calls are fetched now, not at the look, and may be newer than the snapshot. A cursor
    // of 0 gets everything kept.
    for (const History::Call &c : history.callsAfter(callsAfter)) {
        j += std::string(first ? "" : ",") + "{\"n\":" + std::to_string(c.number) + ",\"t\":" + number(c.seconds) +
             (isPid(c.who) ? ",\"pid\":" + c.who : ",\"client\":" + jsonString(c.who)) +
             ",\"line\":" + jsonString(c.line) + "}";
        first = false;
        callsAfter = c.number;
    }
    j += "],\"readings\":[";
    first = true;
    for (const History::Point &p : history.pointsAfter(pointsAfter)) {
        j += std::string(first ? "" : ",") + "{\"n\":" + std::to_string(p.number) + ",\"t\":" + number(p.seconds) +
             ",\"v\":" + number(p.value) + ",\"ohms\":" + yes(p.ohms) + ",\"over\":" + yes(p.overflow) + "}";
        first = false;
        // Stays where it was when there is no new reading, so the next event asks from the same
        // number.
        pointsAfter = p.number;
    }
    // Counted from the same start as each "t", so the page can tell how old an entry is without
    // using its own clock.
    return j + "],\"now\":" + number(history.secondsNow()) + "}";
}

}  // namespace sim::panel
