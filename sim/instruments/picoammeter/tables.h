// SPDX-License-Identifier: MIT
#pragma once
// The picoammeter's fixed figures, by the setting that picks one, and the names the transcript
// gives the settings' values.
#include <array>
#include <cstddef>
#include <string_view>

namespace sim::picoammeter {

inline constexpr std::array<double, 8> kFullScale = {0, 2e-9, 2e-8, 2e-7, 2e-6, 2e-5, 2e-4, 2e-3};
inline constexpr std::array<const char *, 8> kRangeNames = {"auto", "2 nA",  "20 nA",  "200 nA",
                                                            "2 uA", "20 uA", "200 uA", "2 mA"};
inline constexpr std::array<double, 2> kSourceMax = {50.5, 505.0};
inline constexpr std::array<const char *, 2> kSourceRangeNames = {"50 V", "500 V"};
inline constexpr std::array<double, 2> kLimit = {25e-6, 2.5e-3};
inline constexpr std::array<const char *, 2> kLimitNames = {"25 uA", "2.5 mA"};
inline constexpr std::array<const char *, 5> kTerminators = {"\r\n", "\n\r", "\r", "\n", ""};
inline constexpr std::array<const char *, 5> kTerminatorNames = {"CR LF", "LF CR", "CR", "LF", "none"};
inline constexpr std::array<const char *, 8> kTriggerNames = {"continuous on talk",
                                                              "one-shot on talk",
                                                              "continuous on GET",
                                                              "one-shot on GET",
                                                              "continuous on X",
                                                              "one-shot on X",
                                                              "continuous on external trigger",
                                                              "one-shot on external trigger"};
inline constexpr std::array<const char *, 2> kFunctionNames = {"amperes", "V/I ohms"};
inline constexpr std::array<const char *, 5> kSourceNames = {"latest reading", "one stored reading per talk",
                                                             "whole store", "largest stored reading",
                                                             "smallest stored reading"};
// Counts per range: 4 1/2 digits show 1.9999 of full scale, 5 1/2 digits 1.99999.
inline constexpr std::array<double, 2> kCountsPerRange = {20000, 200000};
// A conversion's integration time, by S setting: our choice, as no figure was found (fast; one
// line cycle at 50 Hz).
inline constexpr std::array<double, 2> kIntegrationSeconds = {0.003, 0.020};
inline constexpr double kLongestWait = 999.999;  // W and Q
inline constexpr std::size_t kFilterLength = 4;

// The entry a setting picks (the commands allow only the table's indexes).
template <typename T, std::size_t N>
constexpr const T &at(const std::array<T, N> &table, int index)
{
    return table[static_cast<std::size_t>(index)];
}

}  // namespace sim::picoammeter
