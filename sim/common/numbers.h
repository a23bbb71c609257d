// SPDX-License-Identifier: MIT
#pragma once
// Numbers written as text, read whole or not at all: the bench's settings and the instrument's
// command arguments both refuse a number with anything before or after it, or out of its range.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The whole text as a whole number of that base within [low, high].
template <typename T>
std::optional<T> wholeNumber(std::string_view text, T low, T high, int base = 10)
{
    T value{};
    const char *end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || ec != std::errc() || stop != end || value < low || value > high)
        return std::nullopt;
    return value;
}

// The whole text as a finite real number ("1e9", "-4.5E-12", "0.001"; a leading + when plusAllowed)
// within [low, high].
inline std::optional<double> realNumber(std::string_view text, double low, double high, bool plusAllowed = false)
{
    if (plusAllowed && !text.empty() && text[0] == '+')
        text.remove_prefix(1);
    double value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end || !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

namespace detail {

// printf's %.<precision>e of the value, written at out, for what the instrument sends most: a
// finite, nonzero value of a usual size and few digits. One multiplication (or division) by a
// power of ten that a double holds exactly puts the digits before the point, rounded once, so the
// product is within a few units in its last place of the exact one; only a product that close to
// half a unit could round the other way. Returns the end of the text, or null for every other
// case (to_chars decides those).
inline char *scientificText(char *out, double value, int precision, char letter)
{
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr int kMostDigits = 9;
    const double magnitude = std::fabs(value);
    // Also false for a NaN.
    if (!(magnitude >= 1e-280 && magnitude <= 1e280) || precision < 0 || precision >= kMostDigits)
        return nullptr;
    // The decimal exponent from the binary one (2^binary <= magnitude < 2^(binary + 1)): it is
    // this, or one more. The magnitude is a normal number, so its bits say the binary exponent.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int binary = static_cast<int>(bits >> 52) - 1023;
    // Rounded down for negative exponents too: the product is never a whole number.
    const double estimate = binary * 0.30102999566398119521;
    int exponent = static_cast<int>(estimate) - (estimate < 0 ? 1 : 0);
    double scaled = 0.0;
    for (int tries = 0;; ++tries) {
        const int shift = precision - exponent;
        if (shift < -22 || shift > 22 || tries == 2)
            return nullptr;
        scaled = shift >= 0 ? magnitude * kPowers[shift] : magnitude / kPowers[-shift];
        if (scaled >= kPowers[precision + 1])
            ++exponent;
        else if (scaled < kPowers[precision])
            --exponent;
        else
            break;
    }
    const auto whole = static_cast<std::uint64_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    if (std::fabs(fraction - 0.5) <= scaled * 0x1p-50)
        return nullptr;
    auto digits = static_cast<std::uint32_t>(whole + (fraction > 0.5 ? 1 : 0));
    if (static_cast<double>(digits) == kPowers[precision + 1]) {
        // Rounded up to the next power of ten: 9.99999e-10 became 1.00000e-09.
        digits /= 10;
        ++exponent;
    }
    if (value < 0)
        *out = '-';
    char *const first = value < 0 ? out + 1 : out;
    // The point goes after the first digit; the digits are written from the last.
    char *end = first + 1;
    if (precision > 0) {
        first[1] = '.';
        end = first + 2 + precision;
    }
    for (char *digit = end - 1; digit > first + 1; --digit, digits /= 10)
        *digit = static_cast<char>('0' + digits % 10);
    *first = static_cast<char>('0' + digits);
    *end++ = letter;
    *end++ = exponent < 0 ? '-' : '+';
    int power = exponent < 0 ? -exponent : exponent;
    if (power >= 100) {
        *end++ = static_cast<char>('0' + power / 100);
        power %= 100;
    }
    *end++ = static_cast<char>('0' + power / 10);
    *end++ = static_cast<char>('0' + power % 10);
    return end;
}

}  // namespace detail

// Room for realChars: to_chars gets 64 characters, as printf's text would never need more here,
// and one more goes before them for the '+'.
using RealBuffer = std::array<char, 65>;

// A real number as printf writes it in the C locale, whatever locale the program that loaded the
// driver has chosen: conversion 'E' (scientific), 'f' (fixed) or 'g' (the shorter of the two), with
// that precision, and a '+' before a value that is not negative when plus. The text lives in
// buffer: a reading on its way out takes no memory.
inline std::string_view realChars(RealBuffer &buffer, double value, char conversion, int precision, bool plus = false)
{
    char *const text = buffer.data() + 1;
    const std::chars_format format = conversion == 'f'   ? std::chars_format::fixed
                                     : conversion == 'g' ? std::chars_format::general
                                                         : std::chars_format::scientific;
    if (conversion == 'g' && precision == 0)
        precision = 1;
    char *end = conversion == 'E' ? detail::scientificText(text, value, precision, 'E') : nullptr;
    if (end == nullptr) {
        const std::to_chars_result written =
            std::to_chars(text, buffer.data() + buffer.size(), value, format, precision);
        end = written.ptr;
        if (written.ec != std::errc()) {
            constexpr std::string_view kNan = "nan";
            end = std::copy(kNan.begin(), kNan.end(), text);
        }
        if (conversion == 'E')
            std::replace(text, end, 'e', 'E');
    }
    char *start = text;
    if (plus && *text != '-')
        *--start = '+';
    return {start, static_cast<std::size_t>(end - start)};
}

inline std::string realText(double value, char conversion, int precision, bool plus = false)
{
    RealBuffer buffer;
    return std::string(realChars(buffer, value, conversion, precision, plus));
}

// One printf pattern with a single real conversion, %[+][.precision](E|f|g), in the C locale:
// "%+.4E A" of 4e-12 gives "+4.0000E-12 A".
inline std::string realText(std::string_view pattern, double value)
{
    const auto percent = pattern.find('%');
    if (percent == std::string_view::npos)
        return std::string(pattern);
    std::size_t k = percent + 1;
    const bool plus = k < pattern.size() && pattern[k] == '+';
    k += plus ? 1 : 0;
    int precision = 6;
    if (k < pattern.size() && pattern[k] == '.') {
        precision = 0;
        for (++k; k < pattern.size() && pattern[k] >= '0' && pattern[k] <= '9'; ++k)
            precision = precision * 10 + (pattern[k] - '0');
    }
    const char conversion = k < pattern.size() ? pattern[k] : 'g';
    return std::string(pattern.substr(0, percent)) + realText(value, conversion, precision, plus) +
           std::string(pattern.substr(k + 1 < pattern.size() ? k + 1 : pattern.size()));
}

}  // namespace sim
