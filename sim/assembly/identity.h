// SPDX-License-Identifier: MIT
#pragma once
#include <string>

#include "sim/config/settings.h"

namespace sim {

// The settings that make a bench what it is (devices, their wiring, time), as a text two programs
// share a bench by: equal texts, one bench. With a bench file, that is its text and the texts of the
// device files it names. The fault script, the lying counts, the transcript and the sharing itself
// are the program's own and are left out, and so is how long a bench left alone stays on, which
// changes nothing a program sees on the bus (its server keeps the time it started with). Refused,
// with why, when a file of the bench cannot be read.
Result<std::string> benchIdentity(const Settings &settings);

}  // namespace sim
