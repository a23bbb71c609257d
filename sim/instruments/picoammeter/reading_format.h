// SPDX-License-Identifier: MIT
#pragma once
// Readings as the picoammeter sends them: text with or without prefix and location (G0..G3), or
// binary (G4..G7).
#include <cstddef>
#include <string>

#include "sim/instruments/picoammeter/settings.h"

namespace sim::picoammeter {

// The message that sends these readings, in the format and with the terminator that setup gives.
std::string formatReadings(const Setup &setup, const Reading *readings, std::size_t count);

// The reading's number as the instrument writes it ("+3.00000E-10", or the overflow value).
std::string valueText(const Reading &reading);

}  // namespace sim::picoammeter
