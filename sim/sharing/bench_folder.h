// SPDX-License-Identifier: MIT
#pragma once
// The user's folder of shared benches, and the benches in it.
#include <string>
#include <vector>

#include "sim/common/result.h"
#include "sim/sharing/place.h"

namespace sim::sharing {

// The user's folder of benches: under $XDG_RUNTIME_DIR when that is fit for them, else a folder
// made in /tmp under a name nobody can foresee, named by a link in the user's home (Windows:
// %LOCALAPPDATA%). It is made when missing and refused (on Linux, saying how to mend it) unless
// it is a real folder of this user that nobody else may enter.
Result<std::string> benchFolder();

// Every bench in the folder that may be running, by key.
std::vector<Place> benchesIn(const std::string &folder);

}  // namespace sim::sharing
