// SPDX-License-Identifier: MIT
#include "sim/instruments/picoammeter/reading_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "sim/common/numbers.h"
#include "sim/instruments/picoammeter/tables.h"

namespace sim::picoammeter {
namespace {

constexpr std::string_view kPlusOverflow = "+9.9999E+99";
constexpr std::string_view kMinusOverflow = "-9.9999E+99";

// Readings side by side (the live one, one from the store or the whole store), for a range-for.
struct Readings {
    const Reading *first;
    std::size_t count;
    const Reading *begin() const { return first; }
    const Reading *end() const { return first + count; }
};

// The mantissa and exponent of a reading's text, "+3.00000E-10", as whole counts and a power of ten.
std::pair<std::int32_t, int> countsAndExponent(std::string_view text)
{
    std::int32_t counts = 0;
    int exponent = 0;
    int decimals = 0;
    bool fraction = false;
    std::size_t k = 1;
    for (; k < text.size() && text[k] != 'E'; ++k) {
        if (text[k] == '.') {
            fraction = true;
            continue;
        }
        counts = counts * 10 + (text[k] - '0');
        decimals += fraction ? 1 : 0;
    }
    std::from_chars(text.data() + k + (text[k + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    return {text[0] == '-' ? -counts : counts, exponent - decimals};
}

void appendBytes(std::string &bytes, const unsigned char *data, std::size_t n, bool reversed)
{
    for (std::size_t k = 0; k < n; ++k)
        bytes += static_cast<char>(data[reversed ? n - 1 - k : k]);
}

// The number as the instrument writes it: sign, mantissa of that many digits, E, sign, two digits.
// The text lives in buffer (or is a constant).
std::string_view valueChars(RealBuffer &buffer, const Reading &reading)
{
    if (std::isinf(reading.value))
        return reading.value < 0 ? kMinusOverflow : kPlusOverflow;
    return realChars(buffer, reading.value, 'E', reading.digits - 1, true);
}

// Binary: a byte with the reading's status letter, then four bytes, G4 and G6 least significant
// first; no terminator.
std::string binaryReadings(int format, const Reading *readings, std::size_t count)
{
    std::string bytes;
    RealBuffer buffer;
    for (const Reading &reading : Readings{readings, count}) {
        bytes += reading.status;
        unsigned char data[4];
        if (format <= 5) {
            const auto value = static_cast<float>(reading.value);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            for (std::size_t k = 0; k < 4; ++k)
                data[k] = static_cast<unsigned char>(bits >> (24 - 8 * k));
        } else {
            const auto [counts, exponent] = countsAndExponent(valueChars(buffer, reading));
            const auto raw = static_cast<std::uint32_t>(counts);
            for (std::size_t k = 0; k < 3; ++k)
                data[k] = static_cast<unsigned char>(raw >> (16 - 8 * k));
            data[3] = static_cast<unsigned char>(static_cast<std::int8_t>(exponent));
        }
        appendBytes(bytes, data, 4, format == 4 || format == 6);
    }
    return bytes;
}

}  // namespace

std::string formatReadings(const Setup &setup, const Reading *readings, std::size_t count)
{
    if (setup.format >= 4)
        return binaryReadings(setup.format, readings, count);
    std::string bytes;
    RealBuffer buffer;
    const bool prefix = setup.format == 0 || setup.format == 2;
    const bool suffix = setup.format >= 2;
    const std::string_view terminator = at(kTerminators, setup.terminator);
    if (count > 1)
        bytes.reserve(count * 24 + terminator.size());
    for (std::size_t k = 0; k < count; ++k) {
        const Reading &reading = readings[k];
        // Each reading is put together here and added whole: a message of one reading, the usual
        // one, takes a single allocation of its own size.
        char item[128];
        char *end = item;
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

std::string valueText(const Reading &reading)
{
    RealBuffer buffer;
    return std::string(valueChars(buffer, reading));
}

}  // namespace sim::picoammeter
