#include "sim/config/settings.h"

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
    std::string_view outcome;  // cppcheck-suppress unusedStructMember ; read by the parsers below
};
std::optional<Entry> splitEntry(std::string_view entry)
{
    const auto hash = entry.find('#');
    const auto equals = entry.find('=');
    if (hash == std::string_view::npos || equals == std::string_view::npos || equals < hash)
        return std::nullopt;
    Entry split{std::string(entry.substr(0, hash)), 0, entry.substr(equals + 1)};
    const auto nth = wholeNumber<long>(entry.substr(hash + 1, equals - hash - 1), 1, LONG_MAX);
    const auto &names = gpib::kOperationNames;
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
    const auto err = wholeNumber<int>(entry->outcome.substr(0, slash), 0, 255);
    std::optional<int> bits = 0;
    if (slash != std::string_view::npos) {
        std::string_view hex = entry->outcome.substr(slash + 1);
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
    const auto count = wholeNumber<int>(entry->outcome, INT_MIN, INT_MAX);
    if (!count)
        return std::nullopt;
    return Miscount{entry->op, entry->nth, *count};
}

// A comma-separated list of entries, each read by parseOne; form says what one should look like.
template <typename T, typename ParseOne>
Parsed<std::vector<T>> parseList(std::string_view text, ParseOne parseOne, const char *form)
{
    std::vector<T> items;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view entry = text.substr(0, comma);
        const auto item = parseOne(entry);
        if (!item)
            return {std::nullopt, "'" + std::string(entry) + "' is not " + form +
                                      " (OPERATION the name of a GPIB function such as ibwrt, N from 1)"};
        items.push_back(*item);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty())
            return {std::nullopt, "a trailing comma leaves an empty entry"};
    }
    return {items, {}};
}

}  // namespace

Parsed<std::vector<Fault>> parseFaults(std::string_view text)
{
    return parseList<Fault>(text, parseFault, "OPERATION#N=IBERR or OPERATION#N=IBERR/HEXBITS");
}

Parsed<std::vector<Miscount>> parseMiscounts(std::string_view text)
{
    return parseList<Miscount>(text, parseMiscount, "OPERATION#N=COUNT");
}

Parsed<std::string> unescape(std::string_view text)
{
    std::string bytes;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\\') {
            bytes += text[k];
            continue;
        }
        const char kind = k + 1 < text.size() ? text[k + 1] : '\0';
        k += 1;
        switch (kind) {
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        case '0': bytes += '\0'; break;
        case '\\': bytes += '\\'; break;
        case 'x': {
            const auto value = wholeNumber<int>(text.substr(k + 1, 2), 0, 0xff, 16);
            if (!value || text.substr(k + 1, 2).size() != 2)
                return {std::nullopt, "\\x must be followed by two hex digits"};
            bytes += static_cast<char>(*value);
            k += 2;
            break;
        }
        default:
            return {std::nullopt,
                    "unknown escape at byte " + std::to_string(k - 1) + " (use \\r \\n \\0 \\\\ or \\xHH)"};
        }
    }
    return {bytes, {}};
}

Parsed<Settings> readSettings(const Environment &getenv)
{
    Settings settings;
    constexpr double kHuge = std::numeric_limits<double>::max();
    // Each bench quantity: its variable, the range it may take, what it means, where it goes.
    struct Quantity {
        const char *name;
        double low, high;
        const char *meaning;
        double *target;
    };
    const Quantity quantities[] = {
        {"GPIB_SIM_RESISTANCE", std::numeric_limits<double>::min(), kHuge, "ohms above 0",
         &settings.circuit.resistance},
        {"GPIB_SIM_OFFSET", -kHuge, kHuge, "amperes", &settings.circuit.offset},
        {"GPIB_SIM_NOISE", 0.0, kHuge, "amperes rms, 0 or more", &settings.circuit.noise},
    };
    for (const Quantity &q : quantities) {
        if (const char *text = getenv(q.name)) {
            const auto value = realNumber(text, q.low, q.high);
            if (!value)
                return {std::nullopt, std::string(q.name) + ": '" + text + "' is not a number of " + q.meaning};
            *q.target = *value;
        }
    }
    if (const char *text = getenv("GPIB_SIM_SEED")) {
        const auto seed = wholeNumber<std::uint64_t>(text, 0, std::numeric_limits<std::uint64_t>::max());
        if (!seed)
            return {std::nullopt, std::string("GPIB_SIM_SEED: '") + text + "' is not a whole number from 0"};
        settings.circuit.seed = *seed;
    }
    if (const char *text = getenv("GPIB_SIM_ADDRESS")) {
        const auto address = wholeNumber<int>(text, 1, 30);
        if (!address)
            return {std::nullopt,
                    std::string("GPIB_SIM_ADDRESS: '") + text + "' is not a primary address from 1 to 30"};
        settings.address = *address;
    }
    if (const char *fail = getenv("GPIB_SIM_FAIL")) {
        auto faults = parseFaults(fail);
        if (!faults.value)
            return {std::nullopt, "GPIB_SIM_FAIL: " + faults.error};
        settings.faults = std::move(*faults.value);
    }
    if (const char *counts = getenv("GPIB_SIM_COUNT")) {
        auto miscounts = parseMiscounts(counts);
        if (!miscounts.value)
            return {std::nullopt, "GPIB_SIM_COUNT: " + miscounts.error};
        settings.miscounts = std::move(*miscounts.value);
    }
    if (const char *reply = getenv("GPIB_SIM_REPLY")) {
        auto bytes = unescape(reply);
        if (!bytes.value)
            return {std::nullopt, "GPIB_SIM_REPLY: " + bytes.error};
        settings.reply = std::move(bytes.value);
    }
    if (const char *text = getenv("GPIB_SIM_IDLE")) {
        const auto seconds = wholeNumber<long>(text, 0, kLongestIdle);
        if (!seconds)
            return {std::nullopt, std::string("GPIB_SIM_IDLE: '") + text +
                                      "' is not a whole number of seconds from 0 to " + std::to_string(kLongestIdle) +
                                      " (0: the bench never switches itself off)"};
        settings.idleSeconds = *seconds;
    }
    // The switches: 0 or 1.
    if (getenv("GPIB_SIM_OTHER_DEVICES") != nullptr)
        return {std::nullopt, "GPIB_SIM_OTHER_DEVICES is no longer a setting: an empty address now behaves as on a "
                              "real bench with the instrument on the bus, and GPIB_SIM_POWER=0 gives a bus with no "
                              "powered device"};
    const std::pair<const char *, bool *> switches[] = {{"GPIB_SIM_REAL_TIME", &settings.realTime},
                                                        {"GPIB_SIM_POWER", &settings.power},
                                                        {"GPIB_SIM_SHARED", &settings.shared}};
    for (const auto &[name, target] : switches) {
        if (const char *text = getenv(name)) {
            const auto on = wholeNumber<int>(text, 0, 1);
            if (!on)
                return {std::nullopt, std::string(name) + ": '" + text + "' is not 0 or 1"};
            *target = *on == 1;
        }
    }
    if (const char *path = getenv("GPIB_SIM_BENCH")) {
        if (*path == '\0')
            return {std::nullopt, "GPIB_SIM_BENCH: empty file name"};
        if (getenv("GPIB_SIM_ADDRESS") != nullptr)
            return {std::nullopt, "GPIB_SIM_ADDRESS and GPIB_SIM_BENCH both place the instrument: the bench file's "
                                  "resources give each device its address"};
        settings.benchPath = path;
    }
    if (const char *path = getenv("GPIB_SIM_TRANSCRIPT")) {
        if (*path == '\0')
            return {std::nullopt, "GPIB_SIM_TRANSCRIPT: empty file name"};
        settings.transcriptPath = path;
    }
    return {settings, {}};
}

}  // namespace sim

namespace sim {

std::set<std::string> settingNames()
{
    // Found by letting the driver's own reading ask for each in an empty environment.
    std::set<std::string> names;
    (void)readSettings([&names](const char *name) -> const char * {
        names.insert(name);
        return nullptr;
    });
    return names;
}

}  // namespace sim
