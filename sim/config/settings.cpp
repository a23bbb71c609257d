/*
 * Turns the texts of the environment into one Settings value. readSettings walks settingTable in
 * order, and each row's read function parses its text into the shared Settings or gives back the
 * refusal that ends the walk. The two list settings go through parseList, which cuts at commas and
 * hands each piece to parseFault or parseMiscount, both built on splitEntry. The rows also supply
 * the words of the refusals and the names settingNames returns, so a row changed here changes what
 * is read and what is said about it together.
 */
#include "sim/config/settings.h"

#include "sim/config/setting_table.h"

#include <iterator>

#include "gpib/api/operations.h"
#include "sim/common/file_text.h"
#include "sim/common/numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>

namespace sim {
namespace {

// A year: longer is never (0) in all but name.
constexpr long kLongestIdle = 366L * 24 * 3600;

// "OP#N=OUTCOME": the operation, which of its calls, and the outcome's text.
struct Entry {
    std::string op;
    long nth = 0;
    // A view into the text given to splitEntry, so an Entry must not outlive that text.
    std::string_view outcome;  // cppcheck-suppress unusedStructMember ; read by the parsers below
};
// Cuts at the first '#' and the first '=': "ibwrt#4=6/4100" gives op ibwrt, nth 4 and outcome
// "6/4100". The outcome is passed on unchecked, because its form differs between faults and
// miscounts.
std::optional<Entry> splitEntry(std::string_view entry)
{
    const auto hash = entry.find('#');
    const auto equals = entry.find('=');
    // The order matters as well as the presence: with '=' before '#', as in "ibwrt=4#6", the
    // length equals - hash - 1 below would wrap round to a huge number.
    if (hash == std::string_view::npos || equals == std::string_view::npos || equals < hash)
        return std::nullopt;
    Entry split{std::string(entry.substr(0, hash)), 0, entry.substr(equals + 1)};
    const auto nth = wholeNumber<long>(entry.substr(hash + 1, equals - hash - 1), 1, LONG_MAX);
    const auto &names = gpib::kOperationNames;
    // The name must match an entry of kOperationNames exactly, so a misspelt operation is refused
    // here instead of becoming a fault that no call ever meets.
    if (std::find(std::begin(names), std::end(names), split.op) == std::end(names) || !nth)
        return std::nullopt;
    split.nth = *nth;
    return split;
}

std::optional<Fault> parseFault(std::string_view text)
{
    const auto entry = splitEntry(text);
    if (!entry)
        return std::nullopt;
    const auto slash = entry->outcome.find('/');
    // Without a slash, find gives npos and substr takes the whole outcome, so "6" and "6/4100"
    // both give error 6.
    const auto err = wholeNumber<int>(entry->outcome.substr(0, slash), 0, 255);
    // Starts as 0, not empty: leaving the bits out is valid and adds none, while empty after the
    // parse below means they were malformed.
    std::optional<int> bits = 0;
    if (slash != std::string_view::npos) {
        std::string_view hex = entry->outcome.substr(slash + 1);
        // The prefix is optional, so "4100" and "0x4100" both give 0x4100. The size test leaves a
        // bare "0x" as it stands, since stripping it would leave no digits at all.
        if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X'))
            hex.remove_prefix(2);
        bits = wholeNumber<int>(hex, 0, 0xffff, 16);
    }
    if (!err || !bits)
        return std::nullopt;
    return Fault{entry->op, entry->nth, *err, *bits};
}

std::optional<Miscount> parseMiscount(std::string_view text)
{
    const auto entry = splitEntry(text);
    if (!entry)
        return std::nullopt;
    // The whole range of int is allowed, negative counts included, because the point is to report
    // a count that no real transfer could have.
    const auto count = wholeNumber<int>(entry->outcome, INT_MIN, INT_MAX);
    if (!count)
        return std::nullopt;
    return Miscount{entry->op, entry->nth, *count};
}

// A comma-separated list of entries, each read by parseOne; form says what one should look like.
template <typename T, typename ParseOne>
Result<std::vector<T>> parseList(std::string_view text, ParseOne parseOne, const char *form)
{
    std::vector<T> items;
    // An empty text never enters the loop and gives an empty list, which is a success.
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view entry = text.substr(0, comma);
        const auto item = parseOne(entry);
        if (!item)
            return failure("'" + std::string(entry) + "' is not " + form +
                           " (OPERATION the name of a GPIB function such as ibwrt, N from 1)");
        // Repeated entries for the same call are all kept, in the order they were written.
        items.push_back(*item);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // After "ibwrt#1=6," the text left is empty and the loop would end as if all were well, so
        // the trailing comma has to be caught here. A leading or doubled comma needs no such test:
        // it yields an empty entry, which parseOne refuses.
        if (comma != std::string_view::npos && text.empty())
            return failure("a trailing comma leaves an empty entry");
    }
    return items;
}

}  // namespace

Result<std::vector<Fault>> parseFaults(std::string_view text)
{
    return parseList<Fault>(text, parseFault, "OPERATION#N=IBERR or OPERATION#N=IBERR/HEXBITS");
}

Result<std::vector<Miscount>> parseMiscounts(std::string_view text)
{
    return parseList<Miscount>(text, parseMiscount, "OPERATION#N=COUNT");
}

Result<std::string> unescape(std::string_view text)
{
    std::string bytes;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\\') {
            bytes += text[k];
            continue;
        }
        // A backslash at the very end gives a zero byte as its kind. That is not the digit '0' of
        // the case below, so it falls through to the default and is refused.
        const char kind = k + 1 < text.size() ? text[k + 1] : '\0';
        // k now stands on the letter after the backslash, and the loop's own step moves past it.
        k += 1;
        switch (kind) {
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        // Adds a real zero byte, so the result has to be used with its size and not as a C string.
        case '0': bytes += '\0'; break;
        case '\\': bytes += '\\'; break;
        case 'x': {
            const auto value = wholeNumber<int>(text.substr(k + 1, 2), 0, 0xff, 16);
            // The size is checked as well as the value, because a single digit at the end of the
            // text, as in "\x4", could still read as a number. "\x41" gives the one byte 'A'.
            if (!value || text.substr(k + 1, 2).size() != 2)
                return failure("\\x must be followed by two hex digits");
            bytes += static_cast<char>(*value);
            k += 2;
            break;
        }
        // k - 1 is the position of the backslash itself, counted from 0.
        default: return failure("unknown escape at byte " + std::to_string(k - 1) + " (use \\r \\n \\0 \\\\ or \\xHH)");
        }
    }
    return bytes;
}

namespace {

// A value refused in the words the table gives for what the setting takes.
Failure refusal(const Setting &self, const char *text)
{
    // For GPIB_SIM_POWER=yes this reads "GPIB_SIM_POWER: 'yes' is not 0 or 1", so values in the
    // table must be worded to follow "is not".
    return failure(self.name + ": '" + text + "' is not " + self.values);
}

// The target is written only after the text has parsed, so a refusal leaves its default in place.
Result<> real(const Setting &self, const char *text, double low, double high, double &target)
{
    const auto value = realNumber(text, low, high);
    if (!value)
        return refusal(self, text);
    target = *value;
    return {};
}

Result<> zeroOrOne(const Setting &self, const char *text, bool &target)
{
    const auto on = wholeNumber<int>(text, 0, 1);
    if (!on)
        return refusal(self, text);
    target = *on == 1;
    return {};
}

// Only an empty name is refused; whether the file exists or can be opened is not looked at here.
Result<> fileName(const Setting &self, const char *text, std::string &target)
{
    if (*text == '\0')
        return failure(self.name + ": empty file name");
    target = text;
    return {};
}

// The largest finite double, used as the bound where a setting has no limit of its own.
constexpr double kHuge = std::numeric_limits<double>::max();

// The meanings, defaults and values are what the manual page and docs/settings.md say; the values
// are also the refusals' words, which programs and their users may already match. The rows are in
// the order the settings are read, which decides which refusal a program with several gets first.
// The circuit and the instrument's address.
std::vector<Setting> circuitRows()
{
    using E = const Environment &;
    return {
        {"GPIB_SIM_RESISTANCE", "the resistor under test, from the source output to the meter input", "1e9", true,
         "a number of ohms above 0", "1e6",
         [](const Setting &self, const char *text, Settings &s, E) {
             // min() is the smallest positive normal double, not the most negative one, so 0 falls
             // below the bound and is refused.
             return real(self, text, std::numeric_limits<double>::min(), kHuge, s.circuit.resistance);
         }},
        {"GPIB_SIM_OFFSET", "the meter's input offset, which only the zero correction removes", "4e-12", true,
         "a number of amperes", "-2e-12",
         [](const Setting &self, const char *text, Settings &s, E) {
             return real(self, text, -kHuge, kHuge, s.circuit.offset);
         }},
        {"GPIB_SIM_NOISE", "noise added to every reading", "0", true, "a number of amperes rms, 0 or more", "1e-13",
         [](const Setting &self, const char *text, Settings &s, E) {
             return real(self, text, 0.0, kHuge, s.circuit.noise);
         }},
        {"GPIB_SIM_SEED", "makes the noise, and the numbers device-file instruments draw, repeat from run to run",
         "a new seed for each run", false, "a whole number from 0", "42",
         [](const Setting &self, const char *text, Settings &s, E) -> Result<> {
             // 0 is a seed like any other: it fills the optional and so still makes the noise
             // repeat.
             const auto seed = wholeNumber<std::uint64_t>(text, 0, std::numeric_limits<std::uint64_t>::max());
             if (!seed)
                 return refusal(self, text);
             s.circuit.seed = *seed;
             return {};
         }},
        {"GPIB_SIM_ADDRESS", "the instrument's primary address", "22", true, "a primary address from 1 to 30", "9",
         [](const Setting &self, const char *text, Settings &s, E) -> Result<> {
             // 31 cannot be an address, since on the bus its command bytes mean unlisten and
             // untalk.
             const auto address = wholeNumber<int>(text, 1, 30);
             if (!address)
                 return refusal(self, text);
             s.address = *address;
             return {};
         }},
    };
}

// The program's own settings and those of the bench as a whole.
std::vector<Setting> programAndBenchRows()
{
    using E = const Environment &;
    return {
        {"GPIB_SIM_FAIL",
         "makes the Nth call of an operation fail with an error code and, after /, extra status bits in hexadecimal",
         "none", false, "OPERATION#N=IBERR or OPERATION#N=IBERR/HEXBITS, several separated by commas",
         "ibwrt#4=6/4100,ibonl#1=2",
         [](const Setting &self, const char *text, Settings &s, E) -> Result<> {
             auto faults = parseFaults(text);
             // The parser does not know which variable its text came from, so the name is put in
             // front here.
             if (!faults.ok())
                 return failure(self.name + ": " + faults.error);
             s.faults = std::move(*faults.value);
             return {};
         }},
        {"GPIB_SIM_COUNT",
         "a lying driver: the Nth call of an operation goes as usual but reports this byte count in ibcnt", "none",
         false, "OPERATION#N=COUNT, several separated by commas", "ibrd#1=-2147483648",
         [](const Setting &self, const char *text, Settings &s, E) -> Result<> {
             auto miscounts = parseMiscounts(text);
             if (!miscounts.ok())
                 return failure(self.name + ": " + miscounts.error);
             s.miscounts = std::move(*miscounts.value);
             return {};
         }},
        {"GPIB_SIM_REPLY",
         "the instrument answers reads with exactly these bytes instead of its own replies; empty: it has nothing "
         "to send, and a read times out",
         "the instrument's own replies", false, "bytes, with the escapes \\r \\n \\0 \\\\ and \\xHH",
         "NDCA+1.2345E-09\\r\\n",
         [](const Setting &self, const char *text, Settings &s, E) -> Result<> {
             auto bytes = unescape(text);
             if (!bytes.ok())
                 return failure(self.name + ": " + bytes.error);
             // Moves the whole optional, not just its string: an empty setting gives a reply that
             // is present but has no bytes, which differs from no reply being set.
             s.reply = std::move(bytes.value);
             return {};
         }},
        {"GPIB_SIM_IDLE",
         "whole seconds a shared bench nobody is attached to stays on before it keeps its state and switches "
         "itself off (0: never); read by the program that starts the bench",
         "900", true, "a whole number of seconds from 0 to " + std::to_string(kLongestIdle), "60",
         [](const Setting &self, const char *text, Settings &s, E) -> Result<> {
             const auto seconds = wholeNumber<long>(text, 0, kLongestIdle);
             // The usual refusal does not explain what 0 means, so its text is taken out, extended
             // and wrapped as a failure again.
             if (!seconds)
                 return failure(refusal(self, text).why + " (0: the bench never switches itself off)");
             s.idleSeconds = *seconds;
             return {};
         }},
        {"GPIB_SIM_OTHER_DEVICES",
         "no longer a setting: an empty address behaves as on a real bench with the instrument on the bus, and "
         "GPIB_SIM_POWER=0 gives a bus with no powered device",
         "not set", false, "none: the driver refuses it", "",
         [](const Setting &, const char *, Settings &, E) -> Result<> {
             // Any value is refused, even an empty one. Without this row readSettings would never
             // look the variable up, and a program still setting it would be ignored without a
             // word.
             return failure("GPIB_SIM_OTHER_DEVICES is no longer a setting: an empty address now behaves as on a real "
                            "bench with the instrument on the bus, and GPIB_SIM_POWER=0 gives a bus with no powered "
                            "device");
         }},
        {"GPIB_SIM_REAL_TIME",
         "1: time passes as on a real bench, a timeout takes its whole period and a conversion its integration "
         "time; 0: both happen at once, for test suites",
         "1", true, "0 or 1", "0",
         [](const Setting &self, const char *text, Settings &s, E) { return zeroOrOne(self, text, s.realTime); }},
        {"GPIB_SIM_POWER",
         "1: the instrument is switched on; 0: it is off, and no powered device on the bus takes even the command "
         "bytes of a device clear (ENOL everywhere)",
         "1", true, "0 or 1", "0",
         [](const Setting &self, const char *text, Settings &s, E) { return zeroOrOne(self, text, s.power); }},
        {"GPIB_SIM_SHARED",
         "1: the program is on the shared bench of its settings, with the user's other programs; 0: a bench of its "
         "own, at power-up, gone when it ends",
         "1", true, "0 or 1", "0",
         [](const Setting &self, const char *text, Settings &s, E) { return zeroOrOne(self, text, s.shared); }},
        {"GPIB_SIM_SHARED_MEMORY",
         "1: on the shared bench, the program's calls go through memory it shares with the bench's server, where "
         "the system has it (Linux); 0: through the bench's socket alone, as on Windows (the same answers, slower)",
         "1", true, "0 or 1", "0",
         [](const Setting &self, const char *text, Settings &s, E) {
             return zeroOrOne(self, text, s.sharedMemory);
         }},
        {"GPIB_SIM_BENCH",
         "a bench file (YAML, in the device-file format) whose GPIB resources place devices on the bus; not "
         "together with GPIB_SIM_ADDRESS",
         "none: the picoammeter alone at its address", false, "a file name", "bench.yaml",
         [](const Setting &self, const char *text, Settings &s, E getenv) -> Result<> {
             // The other variable counts as soon as it is set, even to its default of 22. An empty
             // bench name skips this test, so that fileName below refuses it for being empty.
             if (*text != '\0' && getenv("GPIB_SIM_ADDRESS") != nullptr)
                 return failure("GPIB_SIM_ADDRESS and GPIB_SIM_BENCH both place the instrument: the bench file's "
                                "resources give each device its address");
             return fileName(self, text, s.benchPath);
         }},
        {"GPIB_SIM_TRANSCRIPT",
         "appends every GPIB call, its bytes and the status it left, with what the instrument made of it, to this "
         "file, like a bus analyser's log",
         "none", false, "a file name", "run.log",
         [](const Setting &self, const char *text, Settings &s, E) { return fileName(self, text, s.transcriptPath); }},
    };
}

}  // namespace

const std::vector<Setting> &settingTable()
{
    // Built on the first call and kept for the life of the process, so references to the rows stay
    // valid; the language makes this first construction safe between threads.
    static const std::vector<Setting> table = [] {
        std::vector<Setting> rows = circuitRows();
        std::vector<Setting> rest = programAndBenchRows();
        // The circuit's rows stay in front, so a bad GPIB_SIM_ADDRESS is reported before a bad
        // GPIB_SIM_BENCH.
        rows.insert(rows.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        return rows;
    }();
    return table;
}

Result<Settings> readSettings(const Environment &getenv)
{
    Settings settings;
    for (const Setting &setting : settingTable()) {
        // Null means not set and leaves the default; a variable set to an empty text is still
        // handed to its row, which decides what empty means.
        if (const char *text = getenv(setting.name.c_str())) {
            // read is a plain function pointer that captures nothing, so the row passes itself in
            // to supply its name and values for the refusal.
            Result<> read = setting.read(setting, text, settings, getenv);
            // The first refusal ends the walk, and the settings filled in so far are dropped with
            // it.
            if (!read.ok())
                return failure(std::move(read.error));
        }
    }
    return settings;
}

std::set<std::string> settingNames()
{
    std::set<std::string> names;
    // Includes GPIB_SIM_OTHER_DEVICES, which has a row although every value of it is refused.
    for (const Setting &setting : settingTable())
        names.insert(setting.name);
    return names;
}

}  // namespace sim
