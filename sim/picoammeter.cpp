/*
 * Simulates the meter at the level of bus messages: text written to it changes its settings, and
 * each read works out a fresh reading from those settings and the circuit. listen cuts a write at
 * each X and hands the pieces to execute, which edits copies of the meter and source states and
 * stores them only when the whole group is good. talk starts from the stored states, then
 * corrects, ranges, rounds and formats the current. A refusal stays in the status byte until a
 * serial poll or a device clear.
 */
#include "sim/picoammeter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace sim {
namespace {

// Indexed by the R number, in amperes. Entry 0 stands for auto range and is no usable full scale,
// so talk replaces index 0 before it looks here.
constexpr std::array<double, 8> kFullScale = {0, 2e-9, 2e-8, 2e-7, 2e-6, 2e-5, 2e-4, 2e-3};
constexpr std::array<const char *, 8> kRangeNames = {"auto", "2 nA", "20 nA", "200 nA", "2 uA", "20 uA", "200 uA", "2 mA"};
// Largest magnitude in volts that each source range accepts, one percent above its nominal value.
constexpr std::array<double, 2> kSourceMax = {50.5, 505.0};
constexpr std::array<const char *, 2> kSourceRangeNames = {"50 V", "500 V"};
constexpr std::array<double, 2> kLimit = {25e-6, 2.5e-3};
constexpr std::array<const char *, 2> kLimitNames = {"25 uA", "2.5 mA"};
constexpr std::array<const char *, 5> kTerminators = {"\r\n", "\n\r", "\r", "\n", ""};
constexpr std::array<const char *, 5> kTerminatorNames = {"CR LF", "LF CR", "CR", "LF", "none"};
constexpr double kCountsPerRange = 200000;  // 5 1/2 digits: 1.99999 of full scale

struct Command {
    char letter;
    std::string_view argument;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits a group into commands, or nothing when it holds a character no command can start with.
std::optional<std::vector<Command>> split(std::string_view group)
{
    std::vector<Command> commands;
    std::size_t k = 0;
    while (k < group.size()) {
        if (isSpace(group[k])) {
            ++k;
            continue;
        }
        // Letter and argument need no separator between commands: "R1C0" gives R with "1" and C
        // with "0". A lower-case letter refuses the whole group, while an empty group gives an
        // empty list, which is valid.
        const char letter = group[k++];
        if (letter < 'A' || letter > 'Z')
            return std::nullopt;
        // Only the source value takes a signed, decimal or exponent number, and up to two more fields.
        const std::string_view allowed = letter == 'V' ? "0123456789+-.,E" : "0123456789";
        const std::size_t start = k;
        while (k < group.size() && allowed.find(group[k]) != std::string_view::npos)
            ++k;
        commands.push_back({letter, group.substr(start, k - start)});
    }
    return commands;
}

// The number must fill the whole text and lie within low and high, both included. An empty text is
// refused, so a bare "R" does not count as R0.
std::optional<int> integer(std::string_view text, int low, int high)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<double> decimal(std::string_view text)
{
    // from_chars accepts a minus sign but no plus sign, so "+5" has to lose its sign first.
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string format(const char *pattern, double value)
{
    // Room for 31 characters; snprintf cuts off anything longer, so patterns must stay short.
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string amperes(double value) { return format("%+.4E A", value); }

// Adds an item to a transcript note, after a separator when the note already says something.
void appendTo(std::string &note, const char *separator, const std::string &item)
{
    note += (note.empty() ? "" : separator) + item;
}

// "V<volts>[,<range>[,<limit>]]": an empty field leaves that setting as it is.
bool applySource(std::string_view argument, SourceState &source, std::string &effect)
{
    // Empty fields are kept so that positions hold: "10,,0" gives "10", "" and "0", which sets the
    // limit and leaves the range alone.
    std::vector<std::string_view> fields;
    for (std::size_t comma; (comma = argument.find(',')) != std::string_view::npos; argument.remove_prefix(comma + 1))
        fields.push_back(argument.substr(0, comma));
    fields.push_back(argument);
    if (fields.size() > 3)
        return false;
    const auto volts = decimal(fields[0]);
    if (!volts)
        return false;
    int range = source.range;
    int limit = source.limit;
    if (fields.size() > 1 && !fields[1].empty()) {
        const auto r = integer(fields[1], 0, 1);
        if (!r)
            return false;
        range = *r;
    }
    if (fields.size() > 2 && !fields[2].empty()) {
        const auto l = integer(fields[2], 0, 1);
        if (!l)
            return false;
        limit = *l;
    }
    // Checked against the range this command selects, not the one before it: from the 50 V range
    // "V100" is refused, but "V100,1" passes. The source is written only after this last check.
    if (std::fabs(*volts) > kSourceMax[static_cast<std::size_t>(range)])
        return false;
    source.volts = *volts;
    source.range = range;
    source.limit = limit;
    effect = format("source %+.3f V", *volts) + ", " + kSourceRangeNames[static_cast<std::size_t>(range)] + " range, " +
             kLimitNames[static_cast<std::size_t>(limit)] + " limit";
    return true;
}

}  // namespace

// A seed in the circuit makes the noise sequence repeatable; without one each meter starts from a
// random seed.
Picoammeter::Picoammeter(const Circuit &circuit)
    : circuit_(circuit), random_(circuit.seed ? *circuit.seed : std::random_device{}())
{
}

double Picoammeter::noiseSample() { return circuit_.noise > 0 ? circuit_.noise * normal_(random_) : 0.0; }

double Picoammeter::inputCurrent() const
{
    if (!source_.operate)
        return 0.0;
    const double limit = kLimit[static_cast<std::size_t>(source_.limit)];
    // The limit caps the current in both directions: 100 V into 1 Mohm would be 100 uA, but the 25
    // uA limit holds it at 25 uA.
    return std::clamp(source_.volts / circuit_.resistance, -limit, limit);
}

std::string Picoammeter::execute(std::string_view group)
{
    const auto commands = split(group);
    // Later commands of a group see the earlier ones through these copies: in "V10,1V200" the 200
    // V is checked against the 500 V range just chosen.
    MeterState meter = meter_;
    SourceState source = source_;
    std::vector<std::string> effects;
    bool valid = commands.has_value();
    for (std::size_t k = 0; valid && k < commands->size(); ++k) {
        const Command &command = (*commands)[k];
        std::string effect;
        switch (command.letter) {
        case 'R':
            if (const auto r = integer(command.argument, 0, 7)) {
                meter.range = *r;
                effect = std::string("range ") + kRangeNames[static_cast<std::size_t>(*r)];
            }
            break;
        case 'C':
            if (const auto c = integer(command.argument, 0, 2)) {
                meter.zeroCheck = *c != 0;
                effect = *c == 0 ? "zero check off" : "zero check on";
                if (*c == 2) {
                    // The meter stores what its shunted input shows now.
                    meter.zeroCorrection = circuit_.offset + noiseSample();
                    effect += ", zero correction stores " + amperes(*meter.zeroCorrection);
                }
            }
            break;
        case 'O':
            if (const auto o = integer(command.argument, 0, 1)) {
                source.operate = *o == 1;
                effect = *o == 1 ? "source operate" : "source standby";
            }
            break;
        case 'V':
            applySource(command.argument, source, effect);
            break;
        case 'G':
            if (const auto g = integer(command.argument, 0, 1)) {
                meter.prefix = *g == 0;
                effect = *g == 0 ? "readings with prefix" : "readings without prefix";
            }
            break;
        case 'Y':
            if (const auto y = integer(command.argument, 0, 4)) {
                meter.terminator = *y;
                effect = std::string("terminator ") + kTerminatorNames[static_cast<std::size_t>(*y)];
            }
            break;
        default:
            break;
        }
        // An empty effect is the sign of refusal, whether from an unknown letter, a bad argument
        // or applySource. A new command must therefore set a non-empty effect when it succeeds.
        valid = !effect.empty();
        effects.push_back(std::move(effect));
    }
    if (!valid) {
        status_ |= kInvalidCommand;
        return "invalid command in \"" + std::string(group) + "X\", nothing changed";
    }
    meter_ = meter;
    source_ = source;
    std::string note;
    for (const std::string &effect : effects)
        appendTo(note, ", ", effect);
    return note.empty() ? "nothing to execute" : note;
}

std::string Picoammeter::listen(std::string_view bytes)
{
    // Each write is one message, ended by END: an X closes every group, and whatever follows the
    // last X never executes.
    std::string note;
    // Groups stand or fall alone: "R1XC9X" sets the range and refuses only the second group, and
    // groups after a refused one still run.
    for (std::size_t x; (x = bytes.find('X')) != std::string_view::npos; bytes.remove_prefix(x + 1))
        appendTo(note, "; ", execute(bytes.substr(0, x)));
    // Blanks and line ends after the last X are no error, so a write may end in CR LF.
    if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return !isSpace(c); })) {
        status_ |= kInvalidCommand;
        appendTo(note, "; ", "no X after \"" + std::string(bytes) + "\", nothing changed");
    }
    return note;
}

Instrument::Message Picoammeter::talk()
{
    // Zero check removes only the source's current; offset and noise remain. With no noise and an
    // offset of 1E-12, C2 stores 1E-12, and after C0 a current of 3E-10 reads 3E-10 again.
    double current = (meter_.zeroCheck ? 0.0 : inputCurrent()) + circuit_.offset + noiseSample();
    if (meter_.zeroCorrection)
        current -= *meter_.zeroCorrection;

    std::size_t range = static_cast<std::size_t>(meter_.range);
    // Auto range takes the smallest range that holds the corrected current: 3E-9 passes over 2 nA
    // and gets 20 nA. The search stops short of the last entry, so a larger current falls to 2 mA.
    if (range == 0)
        range = static_cast<std::size_t>(
            std::find_if(kFullScale.begin() + 1, kFullScale.end() - 1, [&](double fs) { return std::fabs(current) <= fs; }) -
            kFullScale.begin());
    // Exactly full scale still reads as a value. Auto range can overflow too, since the 2.5 mA
    // limit lies above the top range.
    const bool overflow = std::fabs(current) > kFullScale[range];

    std::string value;
    if (overflow) {
        value = current < 0 ? "-9.9999E+99" : "+9.9999E+99";
    } else {
        // Rounds to whole counts of the range. On 2 nA a count is 1E-14, so 3E-10 is 30000 counts;
        // on 2 mA a count is 1E-8 and the same current shows as zero.
        const double resolution = kFullScale[range] / kCountsPerRange;
        double shown = std::round(current / resolution) * resolution;
        if (shown == 0.0)
            shown = 0.0;  // never "-0.0000E+00"
        value = format("%+.4E", shown);
    }
    // Overflow takes precedence over zero check in the prefix.
    const char kind = overflow ? 'O' : meter_.zeroCheck ? 'Z' : 'N';
    std::string bytes = (meter_.prefix ? std::string(1, kind) + "DCA" : "") + value +
                        kTerminators[static_cast<std::size_t>(meter_.terminator)];

    std::string note = "reading " + value + " on the " + kRangeNames[range] + " range" +
                       (meter_.range == 0 ? " (auto)" : "") + (overflow ? ", overflow" : "") + "; " +
                       (meter_.zeroCheck ? "zero check on" : "zero check off") + ", " +
                       (meter_.zeroCorrection ? "corrected by " + amperes(*meter_.zeroCorrection) : "not zero corrected") +
                       "; source " + (source_.operate ? format("operate at %+.3f V", source_.volts) : "standby") +
                       format(" into %.4g ohm", circuit_.resistance);
    return {bytes, note};
}

void Picoammeter::clear()
{
    // Zero check comes back on and a stored correction is dropped, so a program must set both
    // again after a clear.
    meter_ = MeterState{};
    status_ = 0;
}

// Hands over the byte and zeroes it in one step, so a second poll returns 0 unless another group
// was refused in between.
int Picoammeter::serialPoll() { return std::exchange(status_, 0); }

std::unique_ptr<Instrument> makePicoammeter(const Circuit &circuit) { return std::make_unique<Picoammeter>(circuit); }

}  // namespace sim
