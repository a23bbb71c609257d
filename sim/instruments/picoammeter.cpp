// SPDX-License-Identifier: MIT
#include "sim/instruments/picoammeter.h"

#include "sim/common/numbers.h"
#include "sim/instruments/saved_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <tuple>
#include <type_traits>
#include <utility>

namespace sim {
namespace {

// Models a picoammeter with a voltage source as state driven by bus calls: listen gathers text and
// runs a group of commands at each X, and talk sends a queued status word or readings. A group is
// worked out on a copy of the settings and takes effect whole or not at all. A trigger goes
// through stimulate to convert and measure, at once or, in real time, when advance finds the due
// time passed, so listen, talk, trigger and the polls call advance first. Conditions pass through
// occur, which freezes a status byte for serialPoll. saveState and restoreState share one fixed
// order of fields.
constexpr std::array<double, 8> kFullScale = {0, 2e-9, 2e-8, 2e-7, 2e-6, 2e-5, 2e-4, 2e-3};
// Indexed by the range setting, as the full scales are. Entry 0 is autorange: its full scale of 0
// is not used for a reading, because measure replaces range 0 by one of 1 to 7 before it looks the
// scale up.
constexpr std::array<const char *, 8> kRangeNames = {"auto", "2 nA",  "20 nA",  "200 nA",
                                                     "2 uA", "20 uA", "200 uA", "2 mA"};
// Volts allowed on each source range, either sign. The larger one also bounds what the V command
// accepts as a number at all, before the chosen range is checked.
constexpr std::array<double, 2> kSourceMax = {50.5, 505.0};
constexpr std::array<const char *, 2> kSourceRangeNames = {"50 V", "500 V"};
// Amperes at which the source stops following Ohm's law, by the limit setting; sourceCurrent
// applies it to both signs.
constexpr std::array<double, 2> kLimit = {25e-6, 2.5e-3};
constexpr std::array<const char *, 2> kLimitNames = {"25 uA", "2.5 mA"};
constexpr std::array<const char *, 5> kTerminators = {"\r\n", "\n\r", "\r", "\n", ""};
constexpr std::array<const char *, 5> kTerminatorNames = {"CR LF", "LF CR", "CR", "LF", "none"};
// The order is part of the logic in stimulate: even modes are continuous and odd ones one-shot,
// and each pair belongs to one stimulus (talk, GET, X, external). Moving an entry would make the
// names disagree with what the modes do.
constexpr std::array<const char *, 8> kTriggerNames = {"continuous on talk",
                                                       "one-shot on talk",
                                                       "continuous on GET",
                                                       "one-shot on GET",
                                                       "continuous on X",
                                                       "one-shot on X",
                                                       "continuous on external trigger",
                                                       "one-shot on external trigger"};
constexpr std::array<const char *, 2> kFunctionNames = {"amperes", "V/I ohms"};
// By the B setting; the switch in talk picks readings in this same order.
constexpr std::array<const char *, 5> kSourceNames = {"latest reading", "one stored reading per talk", "whole store",
                                                      "largest stored reading", "smallest stored reading"};
// Counts per range: 4 1/2 digits show 1.9999 of full scale, 5 1/2 digits 1.99999.
constexpr std::array<double, 2> kCountsPerRange = {20000, 200000};
// A conversion's integration time, by S setting: our choice, as no figure was found (fast; one
// line cycle at 50 Hz).
constexpr std::array<double, 2> kIntegrationSeconds = {0.003, 0.020};
constexpr double kLongestWait = 999.999;  // W and Q
// What an infinite reading is written as. The text is also parsed for the integer binary formats,
// where +9.9999E+99 becomes 99999 counts with exponent 95.
constexpr std::string_view kPlusOverflow = "+9.9999E+99";
constexpr std::string_view kMinusOverflow = "-9.9999E+99";
// The filter is a moving average over up to this many conversions.
constexpr std::size_t kFilterLength = 4;
constexpr std::size_t kErrorFlags = Picoammeter::kErrorCount;

// Looks a setting up in its table. The index is not checked here: it has to lie within the table
// already, which execute and getSetup see to by the ranges they accept.
template <typename T, std::size_t N>
constexpr const T &at(const std::array<T, N> &table, int index)
{
    return table[static_cast<std::size_t>(index)];
}

// One letter and its argument. The argument is a view into the group's text, so the group has to
// outlive the command; what is kept longer, such as the display text, is copied.
struct Command {
    char letter;
    std::string_view argument;
};

// Readings side by side (the live one, one from the store or the whole store), for a range-for.
struct Readings {
    // Not owned: it points at latest_ or into store_, so neither may change while the readings are
    // being formatted.
    const Reading *first;
    std::size_t count;
    const Reading *begin() const { return first; }
    const Reading *end() const { return first + count; }
};

// CR and LF count as space, so the line ending a program sends after its X neither starts a
// command nor shows up as text waiting for the next X.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether c can be part of the number after that command letter. The source value takes a
// signed, decimal or exponent number and two more fields; the times take decimals.
bool takes(char letter, char c)
{
    if (c >= '0' && c <= '9')
        return true;
    // After V an E belongs to the number, so V1E1 asks for 10 volts. In W1E1 the E ends the
    // argument and is split off as a command of its own, which execute then refuses.
    if (letter == 'V')
        return c == '+' || c == '-' || c == '.' || c == ',' || c == 'E';
    return (letter == 'W' || letter == 'Q') && c == '.';
}

// Reads the command at k, past any space before it, and moves k past it. False at the end of the
// group, or at a character no command can start with. D takes the rest of the group as its text.
bool nextCommand(std::string_view group, std::size_t &k, Command &command)
{
    while (k < group.size() && isSpace(group[k]))
        ++k;
    if (k == group.size())
        return false;
    const char letter = group[k];
    // Leaves k on the character that stopped it. That is how splits tells a bad character from the
    // end of the group, since both return false.
    if (letter < 'A' || letter > 'Z')
        return false;
    ++k;
    if (letter == 'D') {
        // Whatever follows D in the group becomes text, including letters that would be commands
        // elsewhere, so D has to come last. The text cannot hold an X, because listen has already
        // cut the group there.
        command = {letter, group.substr(k)};
        k = group.size();
        return true;
    }
    const std::size_t start = k;
    while (k < group.size() && takes(letter, group[k]))
        ++k;
    // The argument may be empty, and a space ends it: in "V 10" the V gets no argument and the 1
    // is then a character no command can start with.
    command = {letter, group.substr(start, k - start)};
    return true;
}

// Whether the group splits into commands to its end: one that holds a character no command can
// start with is refused whole, before any of it takes effect.
bool splits(std::string_view group)
{
    std::size_t k = 0;
    Command command{};
    while (nextCommand(group, k, command)) {
    }
    // The loop ends either at the end of the group or on a bad character, and only the first
    // leaves k at the size. "R2 5" stops at the 5 and is refused; an empty group passes.
    return k == group.size();
}

std::optional<int> integer(std::string_view text, int low, int high) { return wholeNumber<int>(text, low, high); }

// The source's and the settings' values may carry a sign, as the instrument's own number format does.
std::optional<double> decimal(std::string_view text, double low, double high)
{
    return realNumber(text, low, high, true);
}

// Every number the instrument writes is in its own format, whatever the program's locale.
std::string printf1(const char *pattern, double value) { return realText(pattern, value); }

std::string amperes(double value) { return printf1("%+.4E A", value); }

std::string seconds(double value) { return printf1("%g s", value); }

// Adds an item to a transcript note, after a separator when the note already says something.
void appendTo(std::string &note, const char *separator, const std::string &item)
{
    note += (note.empty() ? "" : separator) + item;
}

std::chrono::steady_clock::duration duration(double secondsValue)
{
    // Rounds to the nearest clock tick, so a double just under a whole tick does not lose one.
    // Equal seconds give equal ticks, which lets measureAnew subtract exactly the integration time
    // that was added before.
    return std::chrono::round<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secondsValue));
}

// A continuous series converts back to back, or at the interval when that is longer.
std::chrono::steady_clock::duration seriesPeriod(const Setup &setup)
{
    // With an interval of 0.01 s and a 0.020 s integration the period is 0.020 s; with 0.5 s it is
    // 0.5 s. The integration time keeps it above zero, which advance needs because it divides by
    // the period.
    return duration(std::max(setup.interval, at(kIntegrationSeconds, setup.integration)));
}

// What a reading depends on among the settings: a command that changes any of it leaves the
// reading on hand one of another state.
auto measured(const Config &config)
{
    const Setup &s = config.setup;
    // A tuple of references, so both configurations must still be intact when two of them are
    // compared. Trigger delay, interval, format and mask are left out: changing those keeps the
    // reading on hand. A new setting that affects measure has to be added here.
    return std::tie(s.function, s.range, s.integration, s.zeroCheck, config.zeroCorrection, s.filter, s.volts, s.limit,
                    config.operate, config.rel, config.relCurrent, config.relOhms);
}

// The mantissa and exponent of a reading's text, "+3.00000E-10", as whole counts and a power of ten.
std::pair<std::int32_t, int> countsAndExponent(std::string_view text)
{
    // Worked through for +3.00000E-10: the digits give 300000 counts with 5 decimals, the text's
    // exponent is -10, so the result is 300000 and -15.
    std::int32_t counts = 0;
    int exponent = 0;
    int decimals = 0;
    bool fraction = false;
    // Starts past the sign, which the number always carries; it is applied to the counts at the
    // end.
    std::size_t k = 1;
    for (; k < text.size() && text[k] != 'E'; ++k) {
        if (text[k] == '.') {
            fraction = true;
            continue;
        }
        counts = counts * 10 + (text[k] - '0');
        decimals += fraction ? 1 : 0;
    }
    // from_chars reads a minus sign but not a plus, so a plus is stepped over and a minus left in
    // place.
    std::from_chars(text.data() + k + (text[k + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    return {text[0] == '-' ? -counts : counts, exponent - decimals};
}

void appendBytes(std::string &bytes, const unsigned char *data, std::size_t n, bool reversed)
{
    // Data comes in most significant byte first; reversed sends it last to first.
    for (std::size_t k = 0; k < n; ++k)
        bytes += static_cast<char>(data[reversed ? n - 1 - k : k]);
}

// The number as the instrument writes it: sign, mantissa of that many digits, E, sign, two digits.
// The text lives in buffer (or is a constant).
std::string_view valueChars(RealBuffer &buffer, const Reading &reading)
{
    // The overflow value is a sign on infinity, which has no digits to write, so a constant stands
    // in and the buffer stays unused.
    if (std::isinf(reading.value))
        return reading.value < 0 ? kMinusOverflow : kPlusOverflow;
    // One digit stands before the point, so 5 digits mean 4 decimals. The view is good until the
    // buffer is written again or goes away.
    return realChars(buffer, reading.value, 'E', reading.digits - 1, true);
}

// Copies the characters into a string, because the view would point into a buffer that ends with
// this call.
std::string valueText(const Reading &reading)
{
    RealBuffer buffer;
    return std::string(valueChars(buffer, reading));
}

const char *errorName(Picoammeter::Error error)
{
    // In the order of the Error values, which is also the order of the digits in the error status
    // word. The array is sized by the error count, so a new error needs a name here in the same
    // place.
    constexpr std::array<const char *, kErrorFlags> kNames = {"calibration constants",
                                                              "stored defaults",
                                                              "calibration",
                                                              "zero check",
                                                              "no remote",
                                                              "self-test",
                                                              "trigger overrun",
                                                              "conflict",
                                                              "calibration locked",
                                                              "interlock",
                                                              "V-source conflict",
                                                              "invalid command",
                                                              "invalid option"};
    return kNames.at(static_cast<std::size_t>(error));
}

}  // namespace

// A seed in the circuit makes the noise repeat from run to run; without one the generator is
// seeded from the system's random device. The store starts empty and waits for a trigger.
Picoammeter::Picoammeter(const Circuit &circuit, PicoammeterOptions options)
    : circuit_(circuit),
      options_(std::move(options)),
      random_(circuit.seed ? *circuit.seed : std::random_device{}())
{
    rearmStore();
}

// Without real time every moment is the same fixed one and the clock is left alone; stimulate then
// sets no due time, as its conversions are done at once.
Time Picoammeter::now() const { return options_.realTime ? options_.clock() : Time{}; }

// Without noise nothing is drawn, so the generator's state does not move.
double Picoammeter::noiseSample() { return circuit_.noise > 0 ? circuit_.noise * normal_(random_) : 0.0; }

double Picoammeter::sourceCurrent(const Config &config) const
{
    if (!config.operate)
        return 0.0;
    const double limit = at(kLimit, config.setup.limit);
    // Ohm's law, held to the limit in either direction: 100 V across 1 megohm would be 100 uA, but
    // with the 25 uA limit 25 uA flows. In standby the source adds nothing.
    return std::clamp(config.setup.volts / circuit_.resistance, -limit, limit);
}

bool Picoammeter::atCurrentLimit(const Config &config) const
{
    // Judged on the current the voltage would drive without a limit, since the clamped one could
    // not exceed it. A current exactly at the limit does not count as limited.
    return config.operate && std::fabs(config.setup.volts / circuit_.resistance) > at(kLimit, config.setup.limit);
}

// Makes one reading under the given settings, which need not be the committed ones: execute
// measures with a trial copy for R8 and Z1. Each call is a conversion of its own, drawing noise
// and, with the filter on, adding to window_.
Reading Picoammeter::measure(const Config &config)
{
    const Setup &s = config.setup;
    // Zero check takes the source's current out and leaves the circuit's offset and noise. That is
    // what C2 stores, so with a steady offset of 1 pA the correction subtracts 1 pA from later
    // conversions.
    double current = (s.zeroCheck ? 0.0 : sourceCurrent(config)) + circuit_.offset + noiseSample();
    if (config.zeroCorrection)
        current -= *config.zeroCorrection;
    // The average runs over what the window holds, so the first conversion after it was emptied
    // stands alone, the second is a mean of two, and from the fourth on it is a mean of four.
    if (s.filter) {
        window_.push_back(current);
        if (window_.size() > kFilterLength)
            window_.pop_front();
        current = std::accumulate(window_.begin(), window_.end(), 0.0) / static_cast<double>(window_.size());
    }

    std::size_t range = static_cast<std::size_t>(s.range);
    // Autorange takes the smallest range whose full scale holds the current: 3 nA does not fit 2
    // nA, so it gets range 2, 20 nA. The search stops before the last entry, so whatever fits no
    // smaller range lands on 2 mA and may overflow there.
    if (range == 0)
        range = static_cast<std::size_t>(std::find_if(kFullScale.begin() + 1, kFullScale.end() - 1,
                                                      [&](double fs) { return std::fabs(current) <= fs; }) -
                                         kFullScale.begin());
    // The value of one count: on the 2 nA range 0.1 pA at 20000 counts and 0.01 pA at 200000.
    const double resolution = kFullScale[range] / at(kCountsPerRange, s.integration);
    const auto round = [resolution](double value) {
        const double rounded = std::round(value / resolution) * resolution;
        return rounded == 0.0 ? 0.0 : rounded;  // never "-0.0000E+00"
    };

    Reading reading;
    reading.range = static_cast<int>(range);
    // Significant digits in the written number, matching the counts per range chosen by the same
    // setting.
    reading.digits = s.integration == 0 ? 5 : 6;
    reading.ohms = s.function == 1;
    // Compared before rounding, so a current just over full scale overflows even if it would round
    // back to it.
    const bool currentOverflow = std::fabs(current) > kFullScale[range];
    const double amps = round(current);
    // An overflow keeps only its sign, as an infinite value: it is the largest or smallest reading
    // there is, and no number of digits can show it.
    if (!reading.ohms) {
        reading.overflow = currentOverflow;
        // With rel on, the difference is rounded a second time, which removes the floating-point
        // residue of the subtraction and leaves whole counts.
        reading.value = currentOverflow ? std::copysign(HUGE_VAL, current)
                        : config.rel    ? round(amps - config.relCurrent)
                                        : amps;
    } else if (currentOverflow) {
        // So much current that the resistance is below anything the meter resolves.
        reading.overflow = true;
        reading.value = 0.0;
    } else if (amps == 0.0) {
        reading.overflow = true;
        // A current that rounds to zero would mean dividing by zero; the resistance counts as too
        // large instead, with the sign of the set voltage.
        reading.value = std::copysign(HUGE_VAL, s.volts);
    } else {
        // In standby no voltage is applied, so a current that comes from the offset alone gives 0
        // ohms before any baseline is taken off.
        const double volts = config.operate ? s.volts : 0.0;
        reading.value = volts / amps - (config.rel ? config.relOhms : 0.0);
    }
    // One letter for the first condition that holds, so an overflow hides zero check, zero check
    // hides the current limit, and the limit hides rel. getReading accepts just these five
    // letters.
    reading.status = reading.overflow ? 'O' : s.zeroCheck ? 'C' : atCurrentLimit(config) ? 'L' : config.rel ? 'Z' : 'N';
    return reading;
}

// Turns readings into the bytes of one message, shaped by the G setting: 0 to 3 are text, with a
// prefix for 0 and 2 and a store location for 2 and 3; 4 and 5 send a 32-bit float, 6 and 7 counts
// with an exponent. Under G2 a stored reading looks like NDCA+3.00000E-10,001 followed by the
// terminator.
std::string Picoammeter::format(const Reading *readings, std::size_t count) const
{
    const Setup &s = config_.setup;
    std::string bytes;
    RealBuffer buffer;
    if (s.format >= 4) {
        // Binary: a byte with the reading's status letter, then four bytes, G4 and G6 least
        // significant first; no terminator.
        for (const Reading &reading : Readings{readings, count}) {
            bytes += reading.status;
            unsigned char data[4];
            if (s.format <= 5) {
                const auto value = static_cast<float>(reading.value);
                std::uint32_t bits = 0;
                // The float's bits are copied into an integer so that the shifts below lay them
                // out most significant first, whatever the byte order of the machine.
                std::memcpy(&bits, &value, sizeof bits);
                for (std::size_t k = 0; k < 4; ++k)
                    data[k] = static_cast<unsigned char>(bits >> (24 - 8 * k));
            } else {
                const auto [counts, exponent] = countsAndExponent(valueChars(buffer, reading));
                // The three low bytes hold the signed counts: six digits are at most 999999, which
                // fits in 24 bits with sign. For +3.00000E-10 the 300000 counts become 04 93 E0,
                // and the exponent -15 follows as F1.
                const auto raw = static_cast<std::uint32_t>(counts);
                for (std::size_t k = 0; k < 3; ++k)
                    data[k] = static_cast<unsigned char>(raw >> (16 - 8 * k));
                data[3] = static_cast<unsigned char>(static_cast<std::int8_t>(exponent));
            }
            appendBytes(bytes, data, 4, s.format == 4 || s.format == 6);
        }
        return bytes;
    }
    const bool prefix = s.format == 0 || s.format == 2;
    const bool suffix = s.format >= 2;
    const std::string_view terminator = at(kTerminators, s.terminator);
    if (count > 1)
        bytes.reserve(count * 24 + terminator.size());
    for (std::size_t k = 0; k < count; ++k) {
        const Reading &reading = readings[k];
        // Each reading is put together here and added whole: a message of one reading, the usual
        // one, takes a single allocation of its own size.
        char item[128];
        char *end = item;
        // Commas stand between readings and the terminator follows the last one alone, so a whole
        // store goes out as a single message.
        if (k > 0)
            *end++ = ',';
        if (prefix) {
            *end++ = reading.status;
            end = std::copy_n(reading.ohms ? "OHM" : "DCA", 3, end);
        }
        const std::string_view value = valueChars(buffer, reading);
        end = std::copy(value.begin(), value.end(), end);
        if (suffix) {
            char location[8];
            (void)std::snprintf(location, sizeof location, ",%03d", reading.location);
            end = std::copy_n(location, std::strlen(location), end);
        }
        if (k + 1 == count)
            end = std::copy(terminator.begin(), terminator.end(), end);
        const auto size = static_cast<std::size_t>(end - item);
        if (count == 1)
            return std::string(item, size);
        bytes.append(item, size);
    }
    return bytes;
}

// Builds the byte from the flags as they are now and changes nothing. The request bit is not among
// them; occur adds it to the frozen copy.
int Picoammeter::statusByte() const
{
    const bool error = std::any_of(errors_.begin(), errors_.end(), [](bool flag) { return flag; });
    return (overflow_ ? kOverflow : 0) | (storeFull_ ? kStoreFull : 0) | (storeHalfFull_ ? kStoreHalfFull : 0) |
           (readingDone_ ? kReadingDone : 0) | (busy_ ? 0 : kReady) | (error ? kError : 0) |
           (sourceFault_ ? kSourceError : 0);
}

// Takes one or more condition bits and requests service if the mask enables any of them. The byte
// is read from the flags, so a caller must set its flag before calling. While a request is
// pending, further conditions leave the frozen byte alone.
void Picoammeter::occur(int condition)
{
    // The byte freezes as it is when the request is made, until a serial poll takes it.
    if ((config_.setup.mask & condition) != 0 && !requesting_) {
        requesting_ = true;
        frozen_ = statusByte() | kRequestService;
    }
}

// Sets the flag first so that a byte frozen by occur already shows the error. The flag then stays
// until the error status word is sent or the device is cleared.
void Picoammeter::raise(Error error)
{
    errors_[error] = true;
    occur(kError);
}

void Picoammeter::checkSource()
{
    // Reports the fault once, when the limit is first seen: sourceFault_ latches it, so later
    // conversions in the same state do not request service again.
    if (atCurrentLimit(config_) && !sourceFault_) {
        sourceFault_ = true;
        occur(kSourceError);
    }
}

// Empties the store and leaves it armed but not started: store drops conversions until stimulate
// accepts a trigger and sets storeStarted_.
void Picoammeter::rearmStore()
{
    store_.clear();
    storeNext_ = 0;
    storeStarted_ = false;
    storeFull_ = false;
    storeHalfFull_ = false;
    playback_ = 0;
}

// Keeps a reading if the store is started and not full, and returns the status conditions this
// brings, so that convert can report them together with its own.
int Picoammeter::store(Reading reading)
{
    const int size = config_.setup.storeSize;
    if (!storeStarted_ || storeFull_)
        return 0;
    // Locations count from 1. The number goes on the store's own copy, as the reading is passed by
    // value.
    reading.location = static_cast<int>(storeNext_) + 1;
    // Below the current size the store has wrapped around and the oldest place is written over;
    // otherwise it is still growing.
    if (storeNext_ < store_.size())
        store_[storeNext_] = reading;
    else
        store_.push_back(reading);
    storeNext_ = (storeNext_ + 1) % kStoreCapacity;  // N0 wraps around; Nn stops at n
    // A wrap-around store has no size to reach, so it reports neither half full nor full.
    if (size == 0)
        return 0;
    int occurred = 0;
    const auto count = static_cast<int>(store_.size());
    // Odd sizes round up: a store of 5 is half full at 3 readings, since 2 * 2 is less than 5 and
    // 2 * 3 is not. A store of 1 becomes half full and full with the same reading.
    if (!storeHalfFull_ && 2 * count >= size) {
        storeHalfFull_ = true;
        occurred |= kStoreHalfFull;
    }
    if (count == size) {
        storeFull_ = true;
        occurred |= kStoreFull;
    }
    return occurred;
}

// Carries out one conversion under the committed settings: the reading becomes the latest, goes to
// the store, and its conditions are reported. overflow_ follows this reading alone, so the next
// one in range takes the bit away.
void Picoammeter::convert()
{
    const Reading reading = measure(config_);
    overflow_ = reading.overflow;
    latest_ = reading;
    readingDone_ = true;
    // Every condition this conversion brings is in the byte before a request freezes it.
    occur(kReadingDone | (overflow_ ? kOverflow : 0) | store(reading));
    checkSource();
}

// Ends a series and drops a conversion still under way, along with the note a waiting talk had
// left. The latest reading and the store stay.
void Picoammeter::stopTriggering()
{
    running_ = false;
    busy_ = false;
    talkTriggered_.reset();
    due_.reset();
}

// Called once the new settings are in config_, which is why the old integration time comes in as
// an argument. Returns whether a reading or a conversion was dropped, so that execute can say so.
bool Picoammeter::measureAnew(double integrationBefore)
{
    // Has to be taken before the reset below, which would hide that a reading was there.
    const bool dropped = latest_.has_value() || due_.has_value();
    // The reading on hand, and the conversions the filter averages, were made under the settings
    // before: none of them answers a program that has just changed them.
    latest_.reset();
    readingDone_ = false;
    window_.clear();
    // A conversion under way starts again under the new settings; one still in its delay (or in a
    // series' interval) is made under them when it begins.
    if (due_) {
        // Goes back from the due time to the start of the integration. Due at 100 ms after a 3 ms
        // integration means it begins at 97 ms: at 90 ms a change to 20 ms moves the end to 117
        // ms, while at 98 ms the conversion is already running and starts over, ending at 118 ms.
        const Time began = *due_ - duration(integrationBefore);
        *due_ = std::max(began, now()) + duration(at(kIntegrationSeconds, config_.setup.integration));
    }
    return dropped;
}

// Catches up with the clock by doing each conversion that has come due since the last call.
// Callers run it before they read or change state, so that a conversion finished in the meantime
// is made under the settings in force then.
void Picoammeter::advance()
{
    if (!options_.realTime)
        return;
    const Time time = now();
    while (due_ && *due_ <= time) {
        Time completed = *due_;
        if (running_) {
            // A series left alone for long: only the conversions the store and status can still show matter.
            const auto period = seriesPeriod(config_.setup);
            const auto missed = (time - completed) / period;
            const auto kept = static_cast<std::chrono::steady_clock::rep>(kStoreCapacity + 1);
            // After an hour at a 20 ms period some 180000 conversions are missed. Whole periods
            // are skipped until about a store's worth is left, which keeps the loop short and the
            // series on its own beat.
            if (missed > kept)
                completed += (missed - kept) * period;
            // Counted from the time this conversion was due, not from now, so late calls do not
            // make the series drift.
            due_ = completed + period;
        } else {
            due_.reset();
        }
        // The trigger is processed once its conversion is done.
        const bool triggered = std::exchange(busy_, false);
        convert();
        // Ready is reported for the conversion a trigger was waiting on; later ones in a series
        // find busy_ already false.
        if (triggered)
            occur(kReady);
    }
}

// Lets an event trigger if the mode listens for it. Returns nullptr when it does not, and
// otherwise words for the transcript, which also cover a series already running and an overrun.
const char *Picoammeter::stimulate(Stimulus stimulus)
{
    const int mode = config_.setup.triggerMode;
    // Modes 0 and 1 answer to talk, 2 and 3 to GET, 4 and 5 to X. T3, for example, wants GET and
    // is odd, so it is one-shot. Modes 6 and 7 wait for an external trigger, which none of these
    // stimuli is.
    const Stimulus wanted = mode < 2 ? Stimulus::talk : mode < 4 ? Stimulus::get : Stimulus::x;
    if (mode >= 6 || stimulus != wanted)
        return nullptr;
    const bool continuous = mode % 2 == 0;
    // Tested before busy_, so that repeating the stimulus of a running series is harmless, even
    // during its first conversion, and not an overrun.
    if (continuous && running_)
        return "series already running";
    if (busy_) {
        raise(kTriggerOverrun);
        return "trigger overrun: the last conversion is not done";
    }
    // From here on the armed store takes readings. It is set before any conversion, or store would
    // drop the first one.
    storeStarted_ = true;
    running_ = continuous;
    if (options_.realTime) {
        // A talk that triggers holds the bus until its conversion is done, and then sends it.
        busy_ = true;
        // The first conversion waits for the delay and then integrates; those after it in a series
        // follow at seriesPeriod, without the delay. Without real time neither wait takes place.
        due_ = now() + duration(config_.setup.delay) + duration(at(kIntegrationSeconds, config_.setup.integration));
        return continuous ? "series starts" : "conversion starts";
    }
    convert();
    if (continuous) {
        // Without real time a series is as fast as anyone can look: a store it feeds fills at once.
        while (config_.setup.storeSize > 0 && !storeFull_)
            convert();
    }
    return continuous ? "series started" : "one conversion";
}

// Executes one group, without its X, and returns whether it was carried out along with a note of
// what it did. Settings, the saved setup and the queued status word are gathered in locals, and
// the three marks put off their effects on store, playback and triggering, so an error in a later
// command leaves them as they were.
std::pair<bool, std::string> Picoammeter::execute(std::string_view group)
{
    if (!splits(group)) {
        raise(kInvalidCommand);
        return {false, "invalid command in \"" + std::string(group) + "X\", nothing changed"};
    }
    // Commands work on this copy and see what earlier ones in the group did: in R2Z1 the baseline
    // is measured on range 2 although nothing has been committed yet.
    Config config = config_;
    std::optional<Setup> saved;
    // Starts from the word already queued, so a group without a U keeps it. With several U
    // commands the last one counts.
    std::optional<int> word = queuedWord_;
    bool rearm = false;
    bool retrigger = false;
    bool replay = false;
    std::string note;
    std::optional<Error> error;
    // Without a transcript nobody reads what the commands did: saying it is left out.
    const bool saying = noting();
    std::size_t next = 0;
    for (Command command{}; nextCommand(group, next, command);) {
        const std::string_view arg = command.argument;
        Setup &s = config.setup;
        // Filled in by the command for the transcript; the helpers below write into it or set
        // error, and the check after the switch deals with both.
        std::string effect;
        // The simple options: a letter, its setting, the numbers it takes and what they mean.
        // names, when given, says what each value means.
        const auto option = [&](int &field, int high, const char *what, const char *const *names = nullptr) {
            // When names are given, the table needs an entry for each value from 0 to high,
            // because the accepted value indexes it directly.
            if (const auto value = integer(arg, 0, high)) {
                field = *value;
                if (saying)
                    effect = std::string(what) + " " + (names ? names[*value] : std::to_string(*value));
            } else {
                error = kInvalidOption;
            }
        };
        const auto flag = [&](bool &field, const char *off, const char *on) {
            if (const auto value = integer(arg, 0, 1)) {
                field = *value == 1;
                if (saying)
                    effect = *value == 1 ? on : off;
            } else {
                error = kInvalidOption;
            }
        };
        const auto time = [&](double &field, const char *what) {
            if (const auto value = decimal(arg, 0.0, kLongestWait)) {
                field = *value;
                if (saying)
                    effect = std::string(what) + " " + seconds(*value);
            } else {
                error = kInvalidOption;
            }
        };
        switch (command.letter) {
        case 'A': option(s.display, 2, "display intensity"); break;
        case 'B':
            option(s.readingSource, 4, "talks send the", kSourceNames.data());
            // Playback returns to the first stored reading once the group is committed, even if
            // the setting is the one already in force.
            replay = true;
            break;
        case 'C':
            // C1 and C0 leave a stored correction in place; C2 replaces it. The correction is part
            // of what measured compares, so a new value also drops the reading on hand.
            if (const auto c = integer(arg, 0, 2)) {
                s.zeroCheck = *c != 0;
                if (saying)
                    effect = *c == 0 ? "zero check off" : "zero check on";
                if (*c == 2) {
                    // The meter stores what its shunted input shows now.
                    config.zeroCorrection = circuit_.offset + noiseSample();
                    if (saying)
                        effect += ", zero correction stores " + amperes(*config.zeroCorrection);
                }
            } else {
                error = kInvalidOption;
            }
            break;
        case 'D':
            // D without text goes back to showing readings. The text is copied, since the argument
            // is a view into the group.
            config.displayText = arg.empty() ? std::nullopt : std::optional<std::string>(arg);
            if (saying)
                effect = arg.empty() ? "display shows readings" : "display shows \"" + std::string(arg) + "\"";
            break;
        case 'F': option(s.function, 1, "function", kFunctionNames.data()); break;
        case 'G': option(s.format, 7, "data format G"); break;
        case 'J':
            if (!integer(arg, 0, 0))
                error = kInvalidOption;
            else if (saying)
                effect = "self-test passed";
            break;
        case 'K': option(s.eoi, 3, "EOI and hold-off K"); break;
        case 'L':
            if (const auto l = integer(arg, 0, 1)) {
                // Resets just what Setup holds. Operate, rel, the zero correction and the display
                // text lie outside it and stay as they are.
                if (*l == 0)
                    s = Setup{};
                // A snapshot at this point of the group: L1R3 saves the setup as it was before R3.
                // It reaches saved_ when the whole group has succeeded.
                saved = s;
                if (saying)
                    effect = *l == 0 ? "factory setup restored and saved" : "setup saved";
            } else {
                error = kInvalidOption;
            }
            break;
        case 'M':
            // A mask holding the request bit itself is refused, as that bit marks a request and is
            // not a condition that could cause one.
            if (const auto m = integer(arg, 0, 255); m && (*m & kRequestService) == 0) {
                s.mask = *m;
                if (saying)
                    effect = "service request mask " + std::to_string(*m);
            } else {
                error = kInvalidOption;
            }
            break;
        case 'N':
            option(s.storeSize, static_cast<int>(kStoreCapacity), "store");
            // Replaces the plain text that option wrote. The error test matters because a refused
            // size leaves the old one in s.storeSize.
            if (!error && saying)
                effect =
                    s.storeSize == 0 ? "store armed, wrap-around" : "store armed for " + std::to_string(s.storeSize);
            rearm = true;
            break;
        case 'O': flag(config.operate, "source standby", "source operate"); break;
        case 'P': flag(s.filter, "filter off", "filter on"); break;
        case 'Q': time(s.interval, "interval"); break;
        case 'R':
            if (const auto r = integer(arg, 0, 8)) {
                s.range = *r;
                if (*r == 8) {
                    // Autorange off: the meter stays on the range autorange is on now.
                    Config automatic = config;
                    automatic.setup.range = 0;
                    s.range = measure(automatic).range;
                }
                if (saying)
                    effect = std::string("range ") + at(kRangeNames, s.range);
            } else {
                error = kInvalidOption;
            }
            break;
        case 'S': option(s.integration, 1, "integration S"); break;
        case 'T':
            option(s.triggerMode, 7, "trigger", kTriggerNames.data());
            // Any valid T stops a series or a conversion under way at commit, also when it names
            // the mode already set.
            retrigger = true;
            break;
        case 'U':
            if (const auto u = integer(arg, 0, 9)) {
                word = *u;
                if (saying)
                    effect = "next talk sends status word U" + std::to_string(*u);
            } else {
                error = kInvalidOption;
            }
            break;
        case 'V': {
            std::vector<std::string_view> fields;
            std::string_view rest = arg;
            // Cuts the argument at its commas. V10,,1 gives "10", "" and "1": 10 volts, the source
            // range left alone, and limit 1.
            for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1))
                fields.push_back(rest.substr(0, comma));
            // The part after the last comma is added even when empty, so fields[0] exists for a
            // bare V too.
            fields.push_back(rest);
            const auto volts = decimal(fields[0], -kSourceMax[1], kSourceMax[1]);
            const auto field = [&](std::size_t k, int current) -> std::optional<int> {
                if (fields.size() <= k || fields[k].empty())
                    return current;  // an empty field leaves the setting as it is
                return integer(fields[k], 0, 1);
            };
            const auto range = field(1, s.sourceRange);
            const auto limit = field(2, s.limit);
            if (fields.size() > 3 || !volts || !range || !limit) {
                error = kInvalidOption;
            } else if (std::fabs(*volts) > at(kSourceMax, *range)) {
                error = kSourceConflict;
            } else {
                // The three are set together, after all of them have been checked.
                s.volts = *volts;
                s.sourceRange = *range;
                s.limit = *limit;
                if (saying)
                    effect = printf1("source %+.3f V", *volts) + ", " + at(kSourceRangeNames, *range) + " range, " +
                             at(kLimitNames, *limit) + " limit";
            }
            break;
        }
        case 'W': time(s.delay, "trigger delay"); break;
        case 'Y': option(s.terminator, 4, "terminator", kTerminatorNames.data()); break;
        case 'Z':
            if (const auto z = integer(arg, 0, 1); !z) {
                error = kInvalidOption;
            } else if (*z == 0) {
                config.rel = false;
                if (saying)
                    effect = "rel off";
            } else if (s.zeroCheck) {
                error = kZeroCheck;
            } else {
                // The baseline is the reading the meter shows now, in each function.
                Config plain = config;
                // Any earlier baseline is switched off first; otherwise the new one would be
                // measured relative to the old.
                plain.rel = false;
                plain.setup.function = 0;
                const Reading amps = measure(plain);
                plain.setup.function = 1;
                const Reading ohms = measure(plain);
                // An overflowed current has just a sign and an infinite value, and nothing could
                // be subtracted from it in a meaningful way.
                if (amps.overflow) {
                    error = kConflict;
                } else {
                    config.rel = true;
                    config.relCurrent = amps.value;
                    // A current that rounds to zero makes the resistance infinite. Zero is kept in
                    // its place, since subtracting infinity would spoil every later ohms reading.
                    config.relOhms = ohms.overflow ? 0.0 : ohms.value;
                    if (saying)
                        effect = "rel on, baseline " + amperes(amps.value);
                }
            }
            break;
        default: error = kInvalidCommand; break;
        }
        // Leaves before anything is committed; the error flag, and the service request it may
        // cause, are the record of the refused group.
        if (error) {
            raise(*error);
            return {false, std::string(errorName(*error)) + ": " + std::string(1, command.letter) + std::string(arg) +
                               " in \"" + std::string(group) + "X\", nothing changed"};
        }
        if (saying)
            appendTo(note, ", ", effect);
    }
    // Compared while both configurations exist: the move below takes config's contents away, and
    // measured holds references.
    const bool remeasure = measured(config) != measured(config_);
    const double integrationBefore = at(kIntegrationSeconds, config_.setup.integration);
    // From here nothing can be refused. Triggering is stopped before measureAnew, so that after a
    // T command there is no due time left for it to move.
    config_ = std::move(config);
    if (saved)
        saved_ = *saved;
    queuedWord_ = word;
    if (rearm)
        rearmStore();
    if (replay)
        playback_ = 0;
    if (retrigger)
        stopTriggering();
    if (remeasure && measureAnew(integrationBefore) && saying)
        appendTo(note, ", ", "readings start anew");
    // A new voltage, limit or operate setting can reach the current limit without any conversion,
    // so the source is looked at here as well.
    checkSource();
    if (!saying)
        return {true, std::string()};
    return {true, note.empty() ? "nothing to execute" : note};
}

// Takes bytes in, executes each group that an X completes and lets that X act as a trigger. Bytes
// after the last X stay in input_: "R2XT5" runs R2 now, and T5 when a later write brings its X.
std::string Picoammeter::listen(std::string_view bytes)
{
    advance();
    if (!renAsserted_) {
        // In local the bytes are dropped, not kept for later, and the attempt is recorded as an
        // error.
        raise(kNoRemote);
        return "in local (REN false): \"" + std::string(bytes) + "\" ignored";
    }
    // Without a transcript nobody reads the note: it stays empty.
    const bool saying = noting();
    std::string note = remote_ || !saying ? "" : "goes to remote";
    remote_ = true;
    // Text waits for its X across writes; each X executes what came before it.
    input_ += bytes;
    for (std::size_t x; (x = input_.find('X')) != std::string::npos;) {
        // Copied out before input_ is cut, so that the views execute takes into the group stay
        // valid.
        const std::string group = input_.substr(0, x);
        input_.erase(0, x + 1);
        const auto [executed, effect] = execute(group);
        // A refused group does not trigger. For one that succeeded the trigger comes after the
        // commit, so T5 in a group is already in force for its own X.
        const char *const triggered = executed ? stimulate(Stimulus::x) : nullptr;
        if (saying) {
            appendTo(note, "; ", effect);
            if (triggered != nullptr)
                appendTo(note, "; ", "X triggers: " + std::string(triggered));
        }
        // The group has been dealt with. If its X or an earlier trigger left a conversion under
        // way, advance reports ready when that one is done.
        if (!busy_)
            occur(kReady);
    }
    if (saying && std::any_of(input_.begin(), input_.end(), [](char c) { return !isSpace(c); }))
        appendTo(note, "; ", "\"" + input_ + "\" waits for X");
    return note;
}

// Builds the answer to a U command, ending in the terminator set by Y. Reading is not free of
// effects: word 1 clears the error flags, and word 9 may release the latched source fault.
std::string Picoammeter::statusWord(int word)
{
    const Setup &s = config_.setup;
    char text[96];
    switch (word) {
    case 0:
        (void)std::snprintf(text, sizeof text, "487A%dB%dC%dD%dF%dG%dK%dM%03dN%03dO%dP%dR%dS%dT%dV%d%dY%dZ%d",
                            s.display, s.readingSource, s.zeroCheck ? 1 : 0, config_.displayText ? 1 : 0, s.function,
                            s.format, s.eoi, s.mask, s.storeSize, config_.operate ? 1 : 0, s.filter ? 1 : 0, s.range,
                            s.integration, s.triggerMode, s.sourceRange, s.limit, s.terminator, config_.rel ? 1 : 0);
        break;
    case 1: {
        // Sending the error word clears the flags it reports.
        std::string flags = "487";
        // One digit for each error in the order of the Error values, so the position in the word
        // tells which it is.
        for (const bool flag : errors_)
            flags += flag ? '1' : '0';
        errors_ = {};
        (void)std::snprintf(text, sizeof text, "%s", flags.c_str());
        break;
    }
    case 2: (void)std::snprintf(text, sizeof text, "487SIM1"); break;
    case 3: return realText(1.0, 'E', 5, true) + at(kTerminators, s.terminator);
    case 4: return realText(s.interval, 'E', 5, true) + at(kTerminators, s.terminator);
    case 5: return realText(s.delay, 'E', 5, true) + at(kTerminators, s.terminator);
    case 6: return realText(config_.relCurrent, 'E', 5, true) + at(kTerminators, s.terminator);
    case 7: return realText(config_.relOhms, 'E', 5, true) + at(kTerminators, s.terminator);
    case 8: return realText(s.volts, 'E', 5, true) + at(kTerminators, s.terminator);
    // This is word 9, as U and the restored state allow 0 to 9.
    default: {
        // Interlock open (no interlock on this bench), current limit. The fault stays reported
        // until it is read with the condition gone.
        const bool limit = sourceFault_ || atCurrentLimit(config_);
        (void)std::snprintf(text, sizeof text, "4870%d", limit ? 1 : 0);
        if (!atCurrentLimit(config_))
            sourceFault_ = false;
        break;
    }
    }
    return text + std::string(at(kTerminators, s.terminator));
}

// Answers in a fixed order: a queued status word, then the wait for a conversion under way, then a
// trigger by this talk, and last the readings chosen by B. An empty message with readyAt asks the
// bus to come back at that time; one without it leaves the read to its timeout.
Instrument::Message Picoammeter::talk()
{
    advance();
    const Setup &s = config_.setup;
    Message message;
    // EOI goes with the last byte for K0 and K2, but not for K1 and K3.
    message.eoi = s.eoi == 0 || s.eoi == 2;
    if (queuedWord_) {
        // Taken out of the queue as it is read, so the word goes out once and the next talk sends
        // readings again.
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
    // Noted before stimulate can set running_, so that a series this talk starts is told apart
    // from one that was already going.
    const bool wasRunning = running_;
    // Marks that the trigger for this reading has been given. Without it, the bus asking again
    // once the conversion is done would start another, and a one-shot on talk would put off its
    // answer each time.
    if (talkTriggered_) {
        // The conversion an earlier talk started is done: this talk sends it.
        note = std::exchange(*talkTriggered_, std::string());
        talkTriggered_.reset();
    } else if (const char *const triggered = stimulate(Stimulus::talk); triggered != nullptr && !wasRunning) {
        note = "talk triggers: " + std::string(triggered) + "; ";
        if (busy_) {
            // Kept for the next call, which finds the conversion done and sends its reading with
            // this note.
            talkTriggered_ = note;
            message.readyAt = due_;
            message.note = "talk triggers: " + std::string(triggered);
            return message;
        }
    } else if (wasRunning && !options_.realTime) {
        convert();  // a continuous series without real time has a new reading for every talk
    }

    // What goes out, where it is kept: nothing is copied on the way.
    const Reading *readings = nullptr;
    std::size_t count = 0;
    switch (s.readingSource) {
    case 0:
        if (latest_) {
            readings = &*latest_;
            count = 1;
            // Sending the latest reading takes the done bit away but keeps the reading, so a
            // further talk without a new conversion sends it again.
            readingDone_ = false;
        }
        break;
    case 1:
        if (!store_.empty()) {
            // Wraps before use: after the last of 3 readings playback_ is 3, and the next talk
            // starts over at the first.
            playback_ %= store_.size();
            readings = &store_[playback_++];
            count = 1;
        }
        break;
    case 2:
        // An empty store gives a count of 0, which is handled below together with the other cases
        // of nothing to send.
        readings = store_.data();
        count = store_.size();
        break;
    default:
        if (!store_.empty()) {
            // Ordered by signed value, not by size: -5 nA is smaller than +1 nA. Overflows kept as
            // infinities sort to the ends.
            const auto byValue = [](const Reading &a, const Reading &b) { return a.value < b.value; };
            readings = &*(s.readingSource == 3 ? std::max_element(store_.begin(), store_.end(), byValue)
                                               : std::min_element(store_.begin(), store_.end(), byValue));
            count = 1;
        }
        break;
    }
    if (count == 0) {
        if (s.readingSource == 0 && due_) {
            // The first reading of the present settings is coming: the talk holds off until then.
            message.readyAt = due_;
            message.note = note + "waits for the first reading of the present settings";
            return message;
        }
        // No readyAt here, because nothing is on its way that would change the answer.
        message.note = note +
                       (s.readingSource == 0 ? "no reading of the present settings taken yet" : "the store is empty") +
                       ", nothing to send";
        return message;
    }
    message.bytes = format(readings, count);
    if (!noting())
        return message;
    const Reading &first = readings[0];
    if (s.readingSource != 0) {
        message.note =
            note + at(kSourceNames, s.readingSource) +
            (count == 1 ? ", location " + std::to_string(first.location) : ", " + std::to_string(count) + " readings");
        return message;
    }
    message.note =
        note + (first.ohms ? "V/I ohms " : "reading ") + valueText(first) + " on the " + at(kRangeNames, first.range) +
        " range" + (s.range == 0 ? " (auto)" : "") + (first.overflow ? ", overflow" : "") + "; " +
        (s.zeroCheck ? "zero check on" : "zero check off") + ", " +
        (config_.zeroCorrection ? "corrected by " + amperes(*config_.zeroCorrection) : "not zero corrected") +
        (config_.rel ? ", rel" : "") + "; source " +
        (config_.operate ? printf1("operate at %+.3f V", s.volts) : "standby") +
        (atCurrentLimit(config_) ? " in current limit" : "") + printf1(" into %.4g ohm", circuit_.resistance);
    return message;
}

// Returns to the saved setup: rel, the zero correction, the display text, unfinished input, the
// queued word, errors and a pending request all go. Whether the instrument is in remote and the
// state of REN are left alone.
void Picoammeter::clear()
{
    advance();
    // The saved setup comes back; the source stays in operate or standby as it was.
    Config fresh;
    fresh.setup = saved_;
    // Setup does not hold operate, so it is carried over by hand; a fresh Config would have
    // dropped it.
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
    rearmStore();
    window_.clear();
    sourceFault_ = false;
    // With the source still in operate, the saved voltage may be at the limit already. The fault
    // is then reported anew, under the saved mask.
    checkSource();
}

void Picoammeter::powerCycle()
{
    // Does most of the work, including the return to the saved setup, which survives a power
    // cycle.
    clear();
    // Power-up leaves the source in standby and the instrument in local, with nothing stored.
    config_.operate = false;
    remote_ = false;
    store_.clear();
    rearmStore();
    checkSource();
}

std::string Picoammeter::describe()
{
    // Even a look at the bench brings due conversions up to date first, so describe can change the
    // state.
    advance();
    const Setup &s = config_.setup;
    std::string text =
        std::string(remote_ ? "remote" : "local") + "; source " +
        (config_.operate ? printf1("operate at %+.3f V", s.volts) : printf1("standby (set to %+.3f V)", s.volts)) +
        (atCurrentLimit(config_) ? " in current limit" : "") + printf1(" into %.4g ohm", circuit_.resistance) + "; " +
        (s.zeroCheck ? "zero check on" : "zero check off") + ", " +
        (config_.zeroCorrection ? "corrected by " + amperes(*config_.zeroCorrection) : "not zero corrected") +
        (config_.rel ? ", rel" : "") + "; range " + at(kRangeNames, s.range) + "; trigger " +
        at(kTriggerNames, s.triggerMode) + "; format G" + std::to_string(s.format);
    if (latest_)
        text += "; last reading " + valueText(*latest_);
    if (!store_.empty())
        text += "; " + std::to_string(store_.size()) + " readings stored";
    // Shows the live byte; a frozen one stays for the serial poll to collect.
    return text + "; status byte " + std::to_string(statusByte());
}

std::string Picoammeter::trigger()
{
    advance();
    const char *const triggered = stimulate(Stimulus::get);
    if (triggered == nullptr)
        return std::string("GET ignored: trigger ") + at(kTriggerNames, config_.setup.triggerMode);
    // With the conversion finished, or none under way, ready is reported now; otherwise advance
    // does it when the conversion completes.
    if (!busy_)
        occur(kReady);
    return std::string("GET: ") + triggered;
}

int Picoammeter::serialPoll()
{
    advance();
    // The first poll after a request returns the byte frozen at that moment, with the request bit,
    // and frees the line. The next one reads the live flags, and a later condition can request
    // again.
    if (requesting_) {
        requesting_ = false;
        return std::exchange(frozen_, 0);
    }
    return statusByte();
}

bool Picoammeter::requestsService()
{
    // A conversion that has just come due may be what asks for service, so it is carried out
    // before the line is read.
    advance();
    return requesting_;
}

void Picoammeter::remote(bool remoteEnabled)
{
    // REN going true does not by itself put the instrument in remote: listen does that when text
    // arrives. REN going false returns it to local at once.
    renAsserted_ = remoteEnabled;
    if (!remoteEnabled)
        remote_ = false;
}

// REN is untouched, so the next listen brings the instrument back to remote.
void Picoammeter::goToLocal() { remote_ = false; }

// Text without an X piles up in input_ and uses up this room; each X executed gives some back.
std::size_t Picoammeter::room() { return input_.size() < kInputBuffer ? kInputBuffer - input_.size() : 0; }

std::optional<Time> Picoammeter::nextEvent()
{
    // Past due times are dealt with first, so what is returned still lies ahead, or is nothing
    // when no conversion is pending.
    advance();
    return due_;
}

std::unique_ptr<Instrument> makePicoammeter(const Circuit &circuit, PicoammeterOptions options)
{
    return std::make_unique<Picoammeter>(circuit, std::move(options));
}

}  // namespace sim

namespace sim {
namespace {

// Each setting with the range its commands allow: a saved state outside them is no state this
// instrument could have been in.
void putSetup(StateWriter &w, const Setup &s)
{
    // saveState writes two setups under the same names, so it is the order that tells them apart.
    // A setting added here has to be added at the same place in getSetup.
    w.put("display", s.display);
    w.put("reading-source", s.readingSource);
    w.put("zero-check", s.zeroCheck);
    w.put("function", s.function);
    w.put("format", s.format);
    w.put("eoi", s.eoi);
    w.put("mask", s.mask);
    w.put("store-size", s.storeSize);
    w.put("filter", s.filter);
    w.put("interval", s.interval);
    w.put("range", s.range);
    w.put("integration", s.integration);
    w.put("trigger", s.triggerMode);
    w.put("volts", s.volts);
    w.put("source-range", s.sourceRange);
    w.put("limit", s.limit);
    w.put("delay", s.delay);
    w.put("terminator", s.terminator);
}

bool getSetup(StateReader &r, Setup &s)
{
    // Stops at the first value refused, with the earlier ones already written to s, so s should be
    // a copy that can be thrown away. The ranges are those execute enforces; range ends at 7
    // because R8 is turned into a real range before it is kept.
    return r.get("display", s.display, 0, 2) && r.get("reading-source", s.readingSource, 0, 4) &&
           r.get("zero-check", s.zeroCheck) && r.get("function", s.function, 0, 1) && r.get("format", s.format, 0, 7) &&
           r.get("eoi", s.eoi, 0, 3) && r.get("mask", s.mask, 0, 255) && (s.mask & Picoammeter::kRequestService) == 0 &&
           r.get("store-size", s.storeSize, 0, static_cast<long long>(Picoammeter::kStoreCapacity)) &&
           r.get("filter", s.filter) && r.get("interval", s.interval, 0.0, kLongestWait) &&
           r.get("range", s.range, 0, 7) && r.get("integration", s.integration, 0, 1) &&
           r.get("trigger", s.triggerMode, 0, 7) && r.get("volts", s.volts, -kSourceMax[1], kSourceMax[1]) &&
           r.get("source-range", s.sourceRange, 0, 1) && r.get("limit", s.limit, 0, 1) &&
           r.get("delay", s.delay, 0.0, kLongestWait) && r.get("terminator", s.terminator, 0, 4);
}

void putReading(StateWriter &w, const Reading &reading)
{
    w.put("value", reading.value);
    // The status letter is written as its character code and checked against the known letters
    // when read back.
    w.put("status", static_cast<int>(reading.status));
    w.put("ohms", reading.ohms);
    w.put("overflow", reading.overflow);
    w.put("digits", reading.digits);
    w.put("location", reading.location);
    w.put("on-range", reading.range);
}

bool getReading(StateReader &r, Reading &reading)
{
    // Infinity is within bounds here, since that is how an overflowed reading is held.
    constexpr double kHuge = std::numeric_limits<double>::infinity();
    int status = 0;
    if (!r.get("value", reading.value, -kHuge, kHuge) || !r.get("status", status, 0, 127) ||
        std::string_view("NZOCL").find(static_cast<char>(status)) == std::string_view::npos)
        return false;
    reading.status = static_cast<char>(status);
    // The ranges are what measure can produce: 5 or 6 digits and a real range from 1 to 7, not
    // autorange.
    return r.get("ohms", reading.ohms) && r.get("overflow", reading.overflow) &&
           r.get("digits", reading.digits, 5, 6) &&
           r.get("location", reading.location, 0, static_cast<long long>(Picoammeter::kStoreCapacity)) &&
           r.get("on-range", reading.range, 1, 7);
}

template <typename T>
void putOptional(StateWriter &w, std::string_view name, const std::optional<T> &value)
{
    // Writes whether there is a value, then the value itself under the same name; getOptional
    // reads the pair in that order.
    w.put(name, value.has_value());
    if (value) {
        if constexpr (std::is_same_v<T, std::string>)
            w.bytes(name, *value);
        else
            w.put(name, *value);
    }
}

template <typename T, typename Read>
bool getOptional(StateReader &r, std::string_view name, std::optional<T> &value, Read read)
{
    bool present = false;
    if (!r.get(name, present))
        return false;
    // An absent value is a good answer and empties the target. A false return means the text was
    // refused, and then value is untouched.
    if (!present) {
        value = std::nullopt;
        return true;
    }
    T got{};
    if (!read(got))
        return false;
    value = std::move(got);
    return true;
}

// The longest a conversion still takes: its delay, a series' interval and its integration.
constexpr long long kLongestDueNs = 3'000'000'000'000LL;
// Currents and resistances the circuit's settings may make as large as they like, but never more.
constexpr double kFinite = std::numeric_limits<double>::max();

}  // namespace

// Writes the fields in the order restoreState reads them, with a count before each list. Being
// const, it does not run advance, so a conversion that has come due is saved as still pending.
std::string Picoammeter::saveState() const
{
    StateWriter w;
    putSetup(w, saved_);
    putSetup(w, config_.setup);
    w.put("operate", config_.operate);
    putOptional(w, "zero-correction", config_.zeroCorrection);
    w.put("rel", config_.rel);
    w.put("rel-current", config_.relCurrent);
    w.put("rel-ohms", config_.relOhms);
    putOptional(w, "display-text", config_.displayText);
    w.bytes("input", input_);
    putOptional(w, "queued-word", queuedWord_);
    w.put("ren", renAsserted_);
    w.put("remote", remote_);
    std::string flags;
    for (const bool flag : errors_)
        flags += flag ? '1' : '0';
    w.bytes("errors", flags);
    w.put("overflow", overflow_);
    w.put("reading-done", readingDone_);
    w.put("source-fault", sourceFault_);
    w.put("requesting", requesting_);
    w.put("frozen", frozen_);
    w.put("running", running_);
    w.put("busy", busy_);
    putOptional(w, "talk-triggered", talkTriggered_);
    // The clock of one process means nothing in another: what is left of the wait goes instead.
    w.put("due", due_.has_value());
    // What is left is written in nanoseconds: 15 ms to go is 15000000. A time already past becomes
    // 0, so that conversion is due at once after a restore.
    if (due_)
        w.put("due",
              static_cast<long long>(std::clamp<std::chrono::nanoseconds::rep>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(*due_ - now()).count(), 0, kLongestDueNs)));
    w.put("latest", latest_.has_value());
    if (latest_)
        putReading(w, *latest_);
    w.put("stored", store_.size());
    for (const Reading &reading : store_)
        putReading(w, reading);
    w.put("store-next", storeNext_);
    w.put("store-started", storeStarted_);
    w.put("store-full", storeFull_);
    w.put("store-half-full", storeHalfFull_);
    w.put("playback", playback_);
    w.put("window", window_.size());
    for (const double value : window_)
        w.put("conversion", value);
    // With the generator and the distribution saved, the noise after a restore goes on with the
    // values that would have come next.
    w.bytes("random", randomState(random_));
    w.bytes("normal", randomState(normal_));
    return w.text();
}

// Reads and checks the whole text into a copy of this instrument, then moves the copy in. The
// circuit and the options are not part of the text; they come from this instrument through the
// copy.
bool Picoammeter::restoreState(std::string_view text)
{
    // Read into a copy, so that a state refused halfway leaves this one as it was.
    Picoammeter next(*this);
    StateReader r(text);
    const auto optional = [&r](std::string_view name, auto &value, auto read) {
        return getOptional(r, name, value, read);
    };
    std::string flags;
    std::size_t count = 0;
    std::string engine;
    std::string normal;
    // The chain stops at the first field that is refused, and its order has to match saveState, as
    // the text is read from front to back.
    const bool read =
        getSetup(r, next.saved_) && getSetup(r, next.config_.setup) && r.get("operate", next.config_.operate) &&
        optional("zero-correction", next.config_.zeroCorrection,
                 [&r](double &v) { return r.get("zero-correction", v, -kFinite, kFinite); }) &&
        r.get("rel", next.config_.rel) && r.get("rel-current", next.config_.relCurrent, -kFinite, kFinite) &&
        r.get("rel-ohms", next.config_.relOhms, -kFinite, kFinite) &&
        optional("display-text", next.config_.displayText,
                 [&r](std::string &v) { return r.bytes("display-text", v, kInputBuffer); }) &&
        r.bytes("input", next.input_, kInputBuffer) &&
        optional("queued-word", next.queuedWord_, [&r](int &v) { return r.get("queued-word", v, 0, 9); }) &&
        r.get("ren", next.renAsserted_) && r.get("remote", next.remote_) && r.bytes("errors", flags, kErrorFlags) &&
        flags.size() == kErrorFlags && flags.find_first_not_of("01") == std::string::npos &&
        r.get("overflow", next.overflow_) && r.get("reading-done", next.readingDone_) &&
        r.get("source-fault", next.sourceFault_) && r.get("requesting", next.requesting_) &&
        r.get("frozen", next.frozen_, 0, 255) && r.get("running", next.running_) && r.get("busy", next.busy_) &&
        optional("talk-triggered", next.talkTriggered_,
                 [&r](std::string &v) { return r.bytes("talk-triggered", v, kInputBuffer); }) &&
        optional("due", next.due_,
                 [&r, &next](Time &v) {
                     long long left = 0;
                     if (!r.get("due", left, 0, kLongestDueNs))
                         return false;
                     // The wait left over is set against this process's clock, so a conversion
                     // with 15 ms to go completes 15 ms after the restore.
                     v = next.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::nanoseconds(left));
                     return true;
                 }) &&
        optional("latest", next.latest_, [&r](Reading &v) { return getReading(r, v); }) &&
        r.get("stored", count, 0, static_cast<long long>(kStoreCapacity));
    if (!read)
        return false;
    // The count has been checked against the store's capacity by now, which bounds what a text can
    // make this allocate.
    next.store_.assign(count, Reading{});
    for (Reading &reading : next.store_)
        if (!getReading(r, reading))
            return false;
    // The next place may be at most one past the readings held, where store appends, and must stay
    // below the capacity, where it wraps. With 3 readings, 0 to 3 is accepted.
    if (!r.get("store-next", next.storeNext_, 0, static_cast<long long>(std::min(count, kStoreCapacity - 1))) ||
        !r.get("store-started", next.storeStarted_) || !r.get("store-full", next.storeFull_) ||
        !r.get("store-half-full", next.storeHalfFull_) ||
        !r.get("playback", next.playback_, 0, static_cast<long long>(kStoreCapacity)) ||
        !r.get("window", count, 0, static_cast<long long>(kFilterLength)))
        return false;
    next.window_.assign(count, 0.0);
    for (double &value : next.window_)
        if (!r.get("conversion", value, -kFinite, kFinite))
            return false;
    // The text must also be used up: anything left after the last field means it is not a state
    // this instrument wrote.
    if (!r.bytes("random", engine, 1u << 16) || !r.bytes("normal", normal, 256) || !r.done() ||
        !restoreRandom(engine, next.random_) || !restoreRandom(normal, next.normal_))
        return false;
    // The flags were checked to be exactly one 0 or 1 for each error, so they can be indexed here
    // without a further test.
    for (std::size_t k = 0; k < kErrorFlags; ++k)
        next.errors_[k] = flags[k] == '1';
    *this = std::move(next);
    return true;
}

}  // namespace sim
