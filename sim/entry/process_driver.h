// SPDX-License-Identifier: MIT
#pragma once
#include "sim/session/session.h"

namespace sim {

// The bench of this process, set up from the GPIB_SIM_* environment at the first call. Settings that
// are refused are named on stderr, and the bench then has no board 0. It lives until the process
// ends, never destroyed, so a thread still inside a call when main returns finds it whole.
// publish writes the ABI's status variables.
Driver &processDriver(Session::Publisher publish);

}  // namespace sim
