/*
 * Turns GPIB_SIM_* environment text into Settings, or into a message that says why the text is
 * refused. readSettings asks for each variable through the given Environment, hands the fault
 * script to parseFaults and the reply to unescape, and puts the variable's name before an error
 * they return. The first refusal ends the reading, so a caller gets whole settings or one error.
 * An unset variable leaves its field at the default.
 */
#include "sim/settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>

namespace sim {
namespace {

// Matched exactly, case included. The refusal text in parseFaults spells these names out by hand,
// so the two must change together.
constexpr std::array<std::string_view, 5> kOperations = {"ibdev", "ibclr", "ibwrt", "ibrd", "ibonl"};

// The whole text as a number of that base within [low, high], or nothing.
template <typename T>
std::optional<T> number(std::string_view text, T low, T high, int base = 10)
{
    T value{};
    const char *end = text.data() + text.size();
    // from_chars reports a value too large for T through ec, but stops quietly at a foreign
    // character: without the test of stop, 12x would pass as 12.
    const auto [stop, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc() || stop != end || value < low || value > high)
        return std::nullopt;
    return value;
}

// One entry, split at its first #, = and /: ibrd#2=6/0x4000 gives op ibrd, nth 2, err 6 and bits
// 0x4000. Without a slash, bits stays 0.
std::optional<Fault> parseFault(std::string_view entry)
{
    const auto hash = entry.find('#');
    const auto equals = entry.find('=');
    if (hash == std::string_view::npos || equals == std::string_view::npos || equals < hash)
        return std::nullopt;
    Fault fault;
    fault.op = std::string(entry.substr(0, hash));
    if (std::find(kOperations.begin(), kOperations.end(), fault.op) == kOperations.end())
        return std::nullopt;
    const auto nth = number<long>(entry.substr(hash + 1, equals - hash - 1), 1, LONG_MAX);
    std::string_view outcome = entry.substr(equals + 1);
    const auto slash = outcome.find('/');
    const auto err = number<int>(outcome.substr(0, slash), 0, 255);
    std::optional<int> bits = 0;
    if (slash != std::string_view::npos) {
        std::string_view hex = outcome.substr(slash + 1);
        // from_chars takes no 0x prefix in base 16. A bare 0x keeps its x and is refused by
        // number.
        if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X'))
            hex.remove_prefix(2);
        bits = number<int>(hex, 0, 0xffff, 16);
    }
    if (!nth || !err || !bits)
        return std::nullopt;
    fault.nth = *nth;
    fault.err = *err;
    fault.bits = *bits;
    return fault;
}

}  // namespace

Parsed<std::vector<Fault>> parseFaults(std::string_view text)
{
    std::vector<Fault> faults;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view entry = text.substr(0, comma);
        const auto fault = parseFault(entry);
        if (!fault)
            return {std::nullopt, "'" + std::string(entry) +
                                      "' is not OPERATION#N=IBERR or OPERATION#N=IBERR/HEXBITS "
                                      "(OPERATION one of ibdev ibclr ibwrt ibrd ibonl, N from 1)"};
        faults.push_back(*fault);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // Without this test, the empty rest after a last comma would end the loop as if the list
        // were complete.
        if (comma != std::string_view::npos && text.empty())
            return {std::nullopt, "a trailing comma leaves an empty entry"};
    }
    return {faults, {}};
}

Parsed<std::string> unescape(std::string_view text)
{
    std::string bytes;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\\') {
            bytes += text[k];
            continue;
        }
        // A backslash at the very end gets the kind '\0', which no case matches, so it is refused
        // as an unknown escape.
        const char kind = k + 1 < text.size() ? text[k + 1] : '\0';
        k += 1;
        switch (kind) {
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        case '0': bytes += '\0'; break;
        case '\\': bytes += '\\'; break;
        case 'x': {
            const auto value = number<int>(text.substr(k + 1, 2), 0, 0xff, 16);
            if (!value || text.substr(k + 1, 2).size() != 2)
                return {std::nullopt, "\\x must be followed by two hex digits"};
            bytes += static_cast<char>(*value);
            k += 2;
            break;
        }
        default:
            return {std::nullopt, "unknown escape at byte " + std::to_string(k - 1) +
                                      " (use \\r \\n \\0 \\\\ or \\xHH)"};
        }
    }
    return {bytes, {}};
}

Parsed<Settings> readSettings(const Environment &getenv)
{
    Settings settings;
    if (const char *fail = getenv("GPIB_SIM_FAIL")) {
        auto faults = parseFaults(fail);
        if (!faults.value)
            return {std::nullopt, "GPIB_SIM_FAIL: " + faults.error};
        settings.faults = std::move(*faults.value);
    }
    if (const char *reply = getenv("GPIB_SIM_REPLY")) {
        auto bytes = unescape(reply);
        if (!bytes.value)
            return {std::nullopt, "GPIB_SIM_REPLY: " + bytes.error};
        // The optional itself is moved, so a variable set to nothing gives an empty reply,
        // distinct from no reply.
        settings.reply = std::move(bytes.value);
    }
    if (const char *path = getenv("GPIB_SIM_TRANSCRIPT")) {
        if (*path == '\0')
            return {std::nullopt, "GPIB_SIM_TRANSCRIPT: empty file name"};
        settings.transcriptPath = path;
    }
    return {settings, {}};
}

}  // namespace sim
