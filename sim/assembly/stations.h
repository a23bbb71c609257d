// SPDX-License-Identifier: MIT
#pragma once
// A bench's devices at their addresses, made from its settings: the same for a program's own bench
// and for the shared bench's server.
#include <string>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/config/settings.h"

namespace sim {

// The devices a bench file (GPIB_SIM_BENCH) places on the bus, or why the file is refused; skipped
// gets the file's resources that place nothing on this bus (other interfaces, other boards),
// duplicates the keys written twice in one of its maps.
Result<std::vector<Station>> benchStations(const Settings &settings, std::vector<std::string> *skipped = nullptr,
                                           std::vector<std::string> *duplicates = nullptr);

// The default bench's one device: the picoammeter at its address, wired to the settings' circuit.
std::vector<Station> instrumentStations(const Settings &settings);

// The devices the settings place: a bench file's (see benchStations), else the picoammeter alone.
Result<std::vector<Station>> stationsOf(const Settings &settings, std::vector<std::string> *skipped = nullptr,
                                        std::vector<std::string> *duplicates = nullptr);

}  // namespace sim
