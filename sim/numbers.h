// SPDX-License-Identifier: MIT
#pragma once
// Numbers written as text, read whole or not at all: the bench's settings and the instrument's
// command arguments both refuse a number with anything before or after it, or out of its range.
#include <charconv>
#include <cmath>
#include <optional>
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

}  // namespace sim
