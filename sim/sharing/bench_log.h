// SPDX-License-Identifier: MIT
#pragma once
// The bench's log: what its server refused or dropped, and why.
#include <string>

#include "sim/sharing/place.h"

namespace sim::sharing {

// Now, as the log and the kept state write it: 2026-12-17T09:30:00Z.
std::string utcNow();

// folder/bench-KEY.log
std::string logOf(const Place &place);

}  // namespace sim::sharing
