// SPDX-License-Identifier: MIT
// The picoammeter's state as text, for a bench switched off to come back as it was left.
#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "sim/instruments/picoammeter.h"
#include "sim/instruments/picoammeter/tables.h"
#include "sim/instruments/state_text.h"

namespace sim {
namespace {

using picoammeter::kFilterLength;
using picoammeter::kLongestWait;
using picoammeter::kSourceMax;
// This is the exact length of the "errors" text, one character for each Error value before
// kErrorCount, 13 as the enum stands. restoreState insists on that length, so adding an error
// makes texts kept earlier unreadable.
constexpr std::size_t kErrorFlags = Picoammeter::kErrorCount;

// Each setting with the range its commands allow, listed once for writing (Fields a StateWriter,
// S a const Setup) and reading (a StateReader, a Setup): a kept state outside them is no state
// this instrument could have been in.
template <typename Fields, typename S>
bool setupFields(Fields &f, S &s)
{
    // The chain stops at the first field that fails. A mask within 0 to 255 can still be refused:
    // 72 (0x48) contains 0x40, the request-service bit, which may not be part of a mask. Position
    // in the chain is position in the text, so moving a field changes the format for writing and
    // reading together.
    return f.field("display", s.display, 0, 2) && f.field("reading-source", s.readingSource, 0, 4) &&
           f.field("zero-check", s.zeroCheck) && f.field("function", s.function, 0, 1) &&
           f.field("format", s.format, 0, 7) && f.field("eoi", s.eoi, 0, 3) && f.field("mask", s.mask, 0, 255) &&
           f.holds((s.mask & Picoammeter::kRequestService) == 0) &&
           f.field("store-size", s.storeSize, 0, static_cast<long long>(Picoammeter::kStoreCapacity)) &&
           f.field("filter", s.filter) && f.field("interval", s.interval, 0.0, kLongestWait) &&
           f.field("range", s.range, 0, 7) && f.field("integration", s.integration, 0, 1) &&
           f.field("trigger", s.triggerMode, 0, 7) && f.field("volts", s.volts, -kSourceMax[1], kSourceMax[1]) &&
           f.field("source-range", s.sourceRange, 0, 1) && f.field("limit", s.limit, 0, 1) &&
           f.field("delay", s.delay, 0.0, kLongestWait) && f.field("terminator", s.terminator, 0, 4);
}

void putSetup(StateWriter &w, const Setup &s) { (void)setupFields(w, s); }
// Fields are assigned as they are read, so a false return can leave s partly filled. restoreState
// therefore passes members of its copy.
bool getSetup(StateReader &r, Setup &s) { return setupFields(r, s); }

// A reading, listed once as the setup is. Its status is a letter, kept as its code.
template <typename Fields, typename R>
bool readingFields(Fields &f, R &reading)
{
    // Infinite bounds put no finite limit on a reading's value, unlike the kFinite bounds
    // restoreState sets on the rel values and the filter window.
    constexpr double kHuge = std::numeric_limits<double>::infinity();
    // The status goes through an int, by way of unsigned char so that the code is never negative.
    // When reading, the field call below replaces this starting value.
    int status = static_cast<unsigned char>(reading.status);
    // The limit of 127 is checked before the cast back to char, so a larger code cannot wrap round
    // to a valid letter. 'N' is kept as 78; code 0 is refused, since a string_view made from a
    // literal leaves out the terminating null.
    if (!f.field("value", reading.value, -kHuge, kHuge) || !f.field("status", status, 0, 127) ||
        !f.holds(std::string_view("NZOCL").find(static_cast<char>(status)) != std::string_view::npos))
        return false;
    // When writing, R is const and the assignment would not compile, so it is discarded there.
    if constexpr (!std::is_const_v<R>)
        reading.status = static_cast<char>(status);
    // The lowest range is 1 here, whereas the setup's range starts at 0: a setting may be auto,
    // but a reading is on one of the fixed ranges.
    return f.field("ohms", reading.ohms) && f.field("overflow", reading.overflow) &&
           f.field("digits", reading.digits, 5, 6) &&
           f.field("location", reading.location, 0, static_cast<long long>(Picoammeter::kStoreCapacity)) &&
           f.field("on-range", reading.range, 1, 7);
}

void putReading(StateWriter &w, const Reading &reading) { (void)readingFields(w, reading); }
bool getReading(StateReader &r, Reading &reading) { return readingFields(r, reading); }

// Writes a presence flag and then, only if there is a value, the value under the same name. A
// queued word 3 gives two "queued-word" entries, an empty one just the flag.
template <typename T>
void putOptional(StateWriter &w, std::string_view name, const std::optional<T> &value)
{
    w.put(name, value.has_value());
    if (value) {
        if constexpr (std::is_same_v<T, std::string>)
            w.bytes(name, *value);
        else
            w.put(name, *value);
    }
}

// Reverses putOptional. The caller's read function takes the value itself, with its bounds, and
// must use the name given here.
template <typename T, typename Read>
bool getOptional(StateReader &r, std::string_view name, std::optional<T> &value, Read read)
{
    bool present = false;
    if (!r.get(name, present))
        return false;
    // Absence is a success. The reset matters because the target is a copy of the live instrument
    // and may still hold that one's value.
    if (!present) {
        value = std::nullopt;
        return true;
    }
    // The value is read into a local first, so a failed read leaves the optional as it was.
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

// restoreState reads these entries back in this same order, so any change here needs its match
// there.
std::string Picoammeter::keptState() const
{
    StateWriter w;
    // Both setups use the same field names; only their order tells the saved one from the current
    // one.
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
    // While a request is pending the panel shows this frozen byte instead of computing one, so it
    // has to be kept along with the flag.
    w.put("frozen", frozen_);
    w.put("running", running_);
    w.put("busy", busy_);
    putOptional(w, "talk-triggered", talkTriggered_);
    // The clock of one process means nothing in another: what is left of the wait goes instead.
    w.put("due", due_.has_value());
    // No conversion is completed here, so due_ may already lie in the past. With 250 ms left this
    // writes 250000000; if it is 40 ms overdue it writes 0, and the conversion falls due as soon
    // as the state is restored.
    if (due_)
        w.put("due",
              static_cast<long long>(std::clamp<std::chrono::nanoseconds::rep>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(*due_ - now()).count(), 0, kLongestDueNs)));
    w.put("latest", latest_.has_value());
    if (latest_)
        putReading(w, *latest_);
    // The count goes first, as the reader needs it to know how many readings follow. The filter
    // window below is written the same way.
    w.put("stored", store_.readings.size());
    for (const Reading &reading : store_.readings)
        putReading(w, reading);
    w.put("store-next", store_.next);
    w.put("store-started", store_.started);
    w.put("store-full", store_.full);
    w.put("store-half-full", store_.halfFull);
    w.put("playback", store_.playback);
    w.put("window", meter_.window.size());
    for (const double value : meter_.window)
        w.put("conversion", value);
    // The distribution is kept as well as the engine, because a normal_distribution can hold state
    // of its own between samples; with the engine alone the noise could continue differently.
    w.bytes("random", randomState(meter_.random));
    w.bytes("normal", randomState(meter_.normal));
    return w.text();
}

// Members the text does not carry, such as options_ and the meter's circuit, come from the copy
// and so stay as they are in this instrument.
Result<> Picoammeter::restoreState(std::string_view text)
{
    // Read into a copy, so that a state refused halfway leaves this one as it was.
    Picoammeter next(*this);
    StateReader r(text);
    const auto optional = [&r](std::string_view name, auto &value, auto read) {
        return getOptional(r, name, value, read);
    };
    std::string flags;
    // Used twice: first for the number of stored readings, then for the length of the filter
    // window.
    std::size_t count = 0;
    std::string engine;
    std::string normal;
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
                     // The wait is counted from the present clock: 250000000 read here makes the
                     // conversion due a quarter of a second from now.
                     long long left = 0;
                     if (!r.get("due", left, 0, kLongestDueNs))
                         return false;
                     v = next.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::nanoseconds(left));
                     return true;
                 }) &&
        optional("latest", next.latest_, [&r](Reading &v) { return getReading(r, v); }) &&
        r.get("stored", count, 0, static_cast<long long>(kStoreCapacity));
    if (!read)
        return failure(r.why());
    // The count has been held to kStoreCapacity by now, so the text cannot ask for a larger
    // allocation.
    next.store_.readings.assign(count, Reading{});
    for (Reading &reading : next.store_.readings)
        if (!getReading(r, reading))
            return failure(r.why());
    // The next location is at most one past the stored readings, and below the capacity: up to 10
    // with 10 readings, up to 511 with 512. This bound needs the count before "window" overwrites
    // it.
    if (!r.get("store-next", next.store_.next, 0, static_cast<long long>(std::min(count, kStoreCapacity - 1))) ||
        !r.get("store-started", next.store_.started) || !r.get("store-full", next.store_.full) ||
        !r.get("store-half-full", next.store_.halfFull) ||
        !r.get("playback", next.store_.playback, 0, static_cast<long long>(kStoreCapacity)) ||
        !r.get("window", count, 0, static_cast<long long>(kFilterLength)))
        return failure(r.why());
    next.meter_.window.assign(count, 0.0);
    for (double &value : next.meter_.window)
        if (!r.get("conversion", value, -kFinite, kFinite))
            return failure(r.why());
    if (!r.bytes("random", engine, 1u << 16) || !r.bytes("normal", normal, 256) || !r.done() ||
        !restoreRandom(engine, next.meter_.random) || !restoreRandom(normal, next.meter_.normal))
        return failure(r.why());
    // The length and characters of flags were checked above, so every index exists and anything
    // but '1' is '0'.
    for (std::size_t k = 0; k < kErrorFlags; ++k)
        next.errors_[k] = flags[k] == '1';
    *this = std::move(next);
    return {};
}

}  // namespace sim
