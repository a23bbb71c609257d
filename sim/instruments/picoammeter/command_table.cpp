// SPDX-License-Identifier: MIT
#include "sim/instruments/picoammeter/command_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <vector>

#include "sim/common/numbers.h"
#include "sim/instruments/picoammeter/command_parser.h"
#include "sim/instruments/picoammeter/note_text.h"
#include "sim/instruments/picoammeter/tables.h"

namespace sim::picoammeter {
namespace {

using Error = Picoammeter::Error;

// What follows a command's letter.
enum class Takes {
    whole,    // a whole number from 0 to the row's largest
    seconds,  // a time, 0 to the longest wait
    text,     // the rest of the group as it is
    fields,   // numbers between commas, which the command reads itself
};

// A command's argument, read as its row says.
struct Argument {
    int whole = 0;
    double seconds = 0.0;
    std::string_view text;
};

// Both bounds are values the callers want accepted: a row's largest number, or 1 for the two
// switches in V's fields.
std::optional<int> integer(std::string_view text, int low, int high) { return wholeNumber<int>(text, low, high); }

// The source's and the settings' values may carry a sign, as the instrument's own number format does.
std::optional<double> decimal(std::string_view text, double low, double high)
{
    return realNumber(text, low, high, true);
}

const char *errorName(Error error)
{
    // The names follow the order of Picoammeter::Error, because the enumerator is the index. A
    // flag inserted in the enum needs its name at the same place here, or the names after it
    // shift.
    constexpr std::array<const char *, Picoammeter::kErrorCount> kNames = {"calibration constants",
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

// Run keeps a reference to its row and Row points at Run's member functions, so one of the two has
// to be declared ahead of the other.
struct Row;

// One command applied to the group's changes: what it did (effect, when saying), or the error it
// raises.
class Run {
public:
    Run(const Row &row, GroupChanges &changes, Meter &meter, bool saying)
        : row_(row),
          changes_(changes),
          s_(changes.config.setup),
          meter_(meter),
          saying_(saying)
    {}

    // The simple options: the row names the setting, and what its values mean.
    void option(const Argument &argument);
    void readingSource(const Argument &argument);
    void zeroCheck(const Argument &argument);
    void displayText(const Argument &argument);
    void selfTest(const Argument &argument);
    void saveSetup(const Argument &argument);
    void mask(const Argument &argument);
    void storeSize(const Argument &argument);
    void operate(const Argument &argument);
    void filter(const Argument &argument);
    void interval(const Argument &argument);
    void range(const Argument &argument);
    void triggerMode(const Argument &argument);
    void statusWord(const Argument &argument);
    void source(const Argument &argument);
    void delay(const Argument &argument);
    void rel(const Argument &argument);

    // A handler that sets this does so before it writes to the changes, so a refused command
    // leaves no half-made change of its own. What earlier commands of the group wrote is still
    // there.
    std::optional<Error> error;
    std::string effect;

private:
    void flag(bool &field, int value, const char *off, const char *on);
    void time(double &field, double value, const char *what);

    const Row &row_;
    GroupChanges &changes_;
    // Refers to the setup inside changes_, so a write here is already a write to the group's
    // result, and later commands of the same group see it.
    Setup &s_;
    Meter &meter_;
    const bool saying_;
};

// The table fills rows by position, so the order of these members matters. Rows that leave out the
// last three have a handler that doesn't go through Run::option.
struct Row {
    char letter;
    Takes takes;
    // Read only for Takes::whole; the other rows put 0 here and are checked elsewhere.
    int high;  // the largest whole number it takes
    void (Run::*apply)(const Argument &);
    // For a simple option: the setting, its name, and what each value means when the number
    // alone does not say.
    int Setup::*setting = nullptr;
    const char *what = nullptr;
    // Indexed by the argument without a bounds check, so the list needs high + 1 entries: a row
    // with a largest value of 4 needs five names.
    const char *const *names = nullptr;
};

// A letter without a row is an invalid command.
constexpr Row kCommands[] = {
    {'A', Takes::whole, 2, &Run::option, &Setup::display, "display intensity"},
    {'B', Takes::whole, 4, &Run::readingSource, &Setup::readingSource, "talks send the", kSourceNames.data()},
    {'C', Takes::whole, 2, &Run::zeroCheck},
    {'D', Takes::text, 0, &Run::displayText},
    {'F', Takes::whole, 1, &Run::option, &Setup::function, "function", kFunctionNames.data()},
    {'G', Takes::whole, 7, &Run::option, &Setup::format, "data format G"},
    {'J', Takes::whole, 0, &Run::selfTest},
    {'K', Takes::whole, 3, &Run::option, &Setup::eoi, "EOI and hold-off K"},
    {'L', Takes::whole, 1, &Run::saveSetup},
    {'M', Takes::whole, 255, &Run::mask},
    {'N', Takes::whole, static_cast<int>(Picoammeter::kStoreCapacity), &Run::storeSize},
    {'O', Takes::whole, 1, &Run::operate},
    {'P', Takes::whole, 1, &Run::filter},
    {'Q', Takes::seconds, 0, &Run::interval},
    {'R', Takes::whole, 8, &Run::range},
    {'S', Takes::whole, 1, &Run::option, &Setup::integration, "integration S"},
    {'T', Takes::whole, 7, &Run::triggerMode, &Setup::triggerMode, "trigger", kTriggerNames.data()},
    {'U', Takes::whole, 9, &Run::statusWord},
    {'V', Takes::fields, 0, &Run::source},
    {'W', Takes::seconds, 0, &Run::delay},
    {'Y', Takes::whole, 4, &Run::option, &Setup::terminator, "terminator", kTerminatorNames.data()},
    {'Z', Takes::whole, 1, &Run::rel},
};

// The result points into the constant table, so it stays valid for as long as the program runs.
// Null means the letter has no row, as with H.
const Row *rowOf(char letter)
{
    const auto row =
        std::find_if(std::begin(kCommands), std::end(kCommands), [letter](const Row &r) { return r.letter == letter; });
    return row == std::end(kCommands) ? nullptr : row;
}

// The argument as the row takes it, or nothing when it takes no such thing.
std::optional<Argument> argumentOf(const Row &row, std::string_view text)
{
    // Checks whole numbers and times against their limits. Text and fields pass through unchecked,
    // so the handlers for D and V receive them as written.
    Argument argument;
    argument.text = text;
    if (row.takes == Takes::whole) {
        const auto value = integer(text, 0, row.high);
        if (!value)
            return std::nullopt;
        argument.whole = *value;
    } else if (row.takes == Takes::seconds) {
        // No minus sign gets this far for Q or W: the parser ends their number at the first
        // character that is neither a digit nor a point, and the sign cannot start a command.
        const auto value = decimal(text, 0.0, kLongestWait);
        if (!value)
            return std::nullopt;
        argument.seconds = *value;
    }
    return argument;
}

void Run::option(const Argument &argument)
{
    // Writes through the row's pointer to member, so the row must name a setting. A2, for example,
    // sets display to 2 and reports "display intensity 2". The value needs no check here, since
    // argumentOf has held it to 0..high.
    s_.*row_.setting = argument.whole;
    if (saying_)
        effect =
            std::string(row_.what) + " " + (row_.names ? row_.names[argument.whole] : std::to_string(argument.whole));
}

void Run::flag(bool &field, int value, const char *off, const char *on)
{
    field = value == 1;
    if (saying_)
        effect = value == 1 ? on : off;
}

void Run::time(double &field, double value, const char *what)
{
    field = value;
    if (saying_)
        effect = std::string(what) + " " + seconds(value);
}

void Run::readingSource(const Argument &argument)
{
    // Playback is asked to start over even when the source chosen is the one already set.
    option(argument);
    changes_.replay = true;
}

void Run::zeroCheck(const Argument &argument)
{
    const int c = argument.whole;
    s_.zeroCheck = c != 0;
    if (saying_)
        effect = c == 0 ? "zero check off" : "zero check on";
    // C2 does both: it turns zero check on above and then takes a new correction. C0 and C1 leave
    // a correction stored earlier as it is.
    if (c == 2) {
        // The meter stores what its shunted input shows now.
        changes_.config.zeroCorrection = meter_.circuit().offset + meter_.noiseSample();
        if (saying_)
            effect += ", zero correction stores " + amperes(*changes_.config.zeroCorrection);
    }
}

void Run::displayText(const Argument &argument)
{
    const std::string_view text = argument.text;
    // The text is copied into a string of its own, because the argument is only a view of the
    // group's characters.
    changes_.config.displayText = text.empty() ? std::nullopt : std::optional<std::string>(text);
    if (saying_)
        effect = text.empty() ? "display shows readings" : "display shows \"" + std::string(text) + "\"";
}

void Run::selfTest(const Argument & /*argument*/)
{
    if (saying_)
        effect = "self-test passed";
}

void Run::saveSetup(const Argument &argument)
{
    // The reset comes before the save, so L0 makes the factory setup both current and saved.
    // Commands earlier in the group count: R3L1 saves range 3, while L1R3 saves the range set
    // before it. Only the Setup part is touched; source operate, the display text and rel lie
    // outside it in Config.
    if (argument.whole == 0)
        s_ = Setup{};
    changes_.saved = s_;
    if (saying_)
        effect = argument.whole == 0 ? "factory setup restored and saved" : "setup saved";
}

void Run::mask(const Argument &argument)
{
    const int m = argument.whole;
    // No condition is called request for service.
    if ((m & Picoammeter::kRequestService) != 0) {
        error = Picoammeter::kInvalidOption;
        return;
    }
    s_.mask = m;
    if (saying_)
        effect = "service request mask " + std::to_string(m);
}

void Run::storeSize(const Argument &argument)
{
    s_.storeSize = argument.whole;
    if (saying_)
        effect = s_.storeSize == 0 ? "store armed, wrap-around" : "store armed for " + std::to_string(s_.storeSize);
    changes_.rearm = true;
}

void Run::operate(const Argument &argument)
{
    // This flag is in Config and not in Setup, so L1 doesn't save it, unlike the filter setting
    // below.
    flag(changes_.config.operate, argument.whole, "source standby", "source operate");
}

void Run::filter(const Argument &argument) { flag(s_.filter, argument.whole, "filter off", "filter on"); }

void Run::interval(const Argument &argument) { time(s_.interval, argument.seconds, "interval"); }

void Run::delay(const Argument &argument) { time(s_.delay, argument.seconds, "trigger delay"); }

void Run::range(const Argument &argument)
{
    s_.range = argument.whole;
    if (argument.whole == 8) {
        // Autorange off: the meter stays on the range autorange is on now.
        Config automatic = changes_.config;
        // The trial measurement runs on a copy with range 0, which is autorange, and the range it
        // reports replaces the 8 written above. The copy starts from the group's changes, so in
        // F1R8 the range is chosen for the new function.
        automatic.setup.range = 0;
        s_.range = meter_.measure(automatic).range;
    }
    if (saying_)
        effect = std::string("range ") + at(kRangeNames, s_.range);
}

void Run::triggerMode(const Argument &argument)
{
    option(argument);
    changes_.retrigger = true;
}

void Run::statusWord(const Argument &argument)
{
    // One word is held for the next talk, so with U1U3 in a group the 3 replaces the 1. Being
    // optional, it tells U0 from no U at all.
    changes_.word = argument.whole;
    if (saying_)
        effect = "next talk sends status word U" + std::to_string(argument.whole);
}

// V<volts>,<range>,<limit>: an empty or missing field leaves that setting as it is.
void Run::source(const Argument &argument)
{
    // Splitting "5,,1" gives "5", an empty field and "1": 5 volts, the source range kept, limit 1.
    // The part after the last comma is pushed after the loop, so there is at least one field and
    // fields[0] exists.
    std::vector<std::string_view> fields;
    std::string_view rest = argument.text;
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1))
        fields.push_back(rest.substr(0, comma));
    fields.push_back(rest);
    // This bound is the one for source range 1, whichever range is in force. The bound of the
    // range that will apply is tested below, once that range is known.
    const auto volts = decimal(fields[0], -kSourceMax[1], kSourceMax[1]);
    const auto field = [&](std::size_t k, int current) -> std::optional<int> {
        if (fields.size() <= k || fields[k].empty())
            return current;
        return integer(fields[k], 0, 1);
    };
    const auto sourceRange = field(1, s_.sourceRange);
    const auto limit = field(2, s_.limit);
    // Nothing is written until every field has passed. A value that fails to parse, or a fourth
    // field, is an invalid option; a voltage that parses but exceeds the limit of the range given,
    // or of the present one if none is given, is a source conflict.
    if (fields.size() > 3 || !volts || !sourceRange || !limit) {
        error = Picoammeter::kInvalidOption;
    } else if (std::fabs(*volts) > at(kSourceMax, *sourceRange)) {
        error = Picoammeter::kSourceConflict;
    } else {
        s_.volts = *volts;
        s_.sourceRange = *sourceRange;
        s_.limit = *limit;
        if (saying_)
            effect = printf1("source %+.3f V", *volts) + ", " + at(kSourceRangeNames, *sourceRange) + " range, " +
                     at(kLimitNames, *limit) + " limit";
    }
}

void Run::rel(const Argument &argument)
{
    Config &config = changes_.config;
    // Z0 only clears the switch; the stored baselines stay until the next Z1 overwrites them.
    if (argument.whole == 0) {
        config.rel = false;
        if (saying_)
            effect = "rel off";
        return;
    }
    // This looks at the setting as the group has left it so far. With zero check on, C0Z1 is
    // accepted and Z1C0 is refused.
    if (s_.zeroCheck) {
        error = Picoammeter::kZeroCheck;
        return;
    }
    // The baseline is the reading the meter shows now, in each function.
    Config plain = config;
    // Rel is turned off in the copy so that a second Z1 takes its baseline from the plain reading
    // and not from one relative to the old baseline.
    plain.rel = false;
    plain.setup.function = 0;
    const Reading amps = meter_.measure(plain);
    plain.setup.function = 1;
    const Reading ohms = meter_.measure(plain);
    // Only an overflow in amps refuses the command, and it does so before the config is touched.
    // An overflow in ohms just gives a baseline of 0 for that function.
    if (amps.overflow) {
        error = Picoammeter::kConflict;
        return;
    }
    config.rel = true;
    config.relCurrent = amps.value;
    config.relOhms = ohms.overflow ? 0.0 : ohms.value;
    if (saying_)
        effect = "rel on, baseline " + amperes(amps.value);
}

// The error a command raises, or nothing when it took effect (and said so in its effect).
std::optional<Error> applyCommand(const Command &command, GroupChanges &changes, Meter &meter, bool saying,
                                  std::string &effect)
{
    // The letter is looked up before the argument is read, so an unknown letter is reported as an
    // invalid command whatever follows it.
    const Row *const row = rowOf(command.letter);
    if (row == nullptr)
        return Picoammeter::kInvalidCommand;
    const std::optional<Argument> argument = argumentOf(*row, command.argument);
    if (!argument)
        return Picoammeter::kInvalidOption;
    Run run(*row, changes, meter, saying);
    (run.*row->apply)(*argument);
    effect = std::move(run.effect);
    return run.error;
}

}  // namespace

// Stops at the first refusal, with the commands before it already written to changes. For R3M64
// the range is set, M64 is refused, and the note reads: invalid option: M64 in "R3M64X", nothing
// changed. That holds only if the caller discards changes. The X is put back for the note, since
// the group comes without it.
std::optional<Refusal> applyGroup(std::string_view group, GroupChanges &changes, Meter &meter, bool saying)
{
    std::size_t next = 0;
    // nextCommand also returns false at a character that can't start a command, which would look
    // like a normal end here and drop the rest silently. That is why the group must have passed
    // splits first.
    for (Command command{}; nextCommand(group, next, command);) {
        std::string effect;
        if (const auto error = applyCommand(command, changes, meter, saying, effect))
            return Refusal{*error, std::string(errorName(*error)) + ": " + std::string(1, command.letter) +
                                       std::string(command.argument) + " in \"" + std::string(group) +
                                       "X\", nothing changed"};
        if (saying)
            appendTo(changes.note, ", ", effect);
    }
    return std::nullopt;
}

}  // namespace sim::picoammeter
