// SPDX-License-Identifier: MIT
#pragma once
#include "sim/bench.h"

namespace sim {

// The bench of this process, set up from the GPIB_SIM_* environment at the first call. Settings that
// are refused are named on stderr, and the bench then has no board 0. It lives until the process
// ends, never destroyed, so a thread still inside a call when main returns finds it whole.
// publish writes the ABI's status variables.
Face &processBench(Bench::Publisher publish);

// The devices a bench file (GPIB_SIM_BENCH) places on the bus, or why the file is refused; skipped
// gets the file's resources that place nothing on this bus (other interfaces, other boards),
// duplicates the keys written twice in one of its maps.
Parsed<std::vector<Station>> benchStations(const Settings &settings, std::vector<std::string> *skipped = nullptr,
                                           std::vector<std::string> *duplicates = nullptr);

// The default bench's one device: the picoammeter at its address, wired to the settings' circuit.
std::vector<Station> instrumentStations(const Settings &settings);

// The devices the settings place: a bench file's (see benchStations), else the picoammeter alone.
Parsed<std::vector<Station>> stationsOf(const Settings &settings, std::vector<std::string> *skipped = nullptr,
                                       std::vector<std::string> *duplicates = nullptr);

}  // namespace sim
