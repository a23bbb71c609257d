// SPDX-License-Identifier: MIT
#pragma once
// Numbers written as text, read whole or not at all: the bench's settings and the instrument's
// command arguments both refuse a number with anything before or after it, or out of its range.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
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
    const std::to_chars_result written = std::to_chars(text, buffer.data() + buffer.size(), value, format, precision);
    char *end = written.ptr;
    if (written.ec != std::errc()) {
        constexpr std::string_view kNan = "nan";
        end = std::copy(kNan.begin(), kNan.end(), text);
    }
    if (conversion == 'E')
        std::replace(text, end, 'e', 'E');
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

