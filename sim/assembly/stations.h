// SPDX-License-Identifier: MIT
#pragma once
// A bench's devices at their addresses, made from its settings: the same for a program's own bench
// and for the shared bench's server.
#include <string>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/config/settings.h"

namespace sim {

// The devices a bench file (GPIB_SIM_BENCH) places on the bus, or why the file is refused.
Result<std::vector<Station>> benchStations(const Settings &settings);

// The default bench's one device: the picoammeter at its address, wired to the settings' circuit.
std::vector<Station> instrumentStations(const Settings &settings);

// What the settings place, and what a bench file said besides that is no failure.
struct Placed {
    std::vector<Station> stations;
    // The file's resources that place nothing on this bus (other interfaces, other boards): a
    // device file for every interface works unchanged.
    std::vector<std::string> skipped;
    // The keys written twice in one of its maps: the bench works, perhaps not as its author meant.
    std::vector<std::string> duplicates;
};
// The devices the settings place: a bench file's (see benchStations), else the picoammeter alone.
Result<Placed> stationsOf(const Settings &settings);

}  // namespace sim
