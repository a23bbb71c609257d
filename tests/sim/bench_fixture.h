// SPDX-License-Identifier: MIT
#pragma once
// A simulated bench in the test's own process, built from settings and devices as the driver
// builds its own, with instant time unless a test asks for real time.
#include <memory>
#include <utility>
#include <vector>

#include "sim/bench.h"
#include "sim/process_bench.h"

namespace testbench {

inline sim::Settings instant()
{
    sim::Settings settings;
    settings.realTime = false;
    return settings;
}

// One device at the settings' address.
inline std::unique_ptr<sim::Bench> with(std::unique_ptr<sim::Instrument> device, const sim::Settings &settings = instant(),
                                        std::shared_ptr<sim::Transcript> transcript = nullptr)
{
    std::vector<sim::Station> stations(1);
    stations[0].pad = settings.address;
    stations[0].name = "instrument";
    stations[0].device = std::move(device);
    return std::make_unique<sim::Bench>(settings, std::move(stations), std::move(transcript));
}

// The picoammeter the settings describe, as the driver's own bench has it.
inline std::unique_ptr<sim::Bench> picoammeter(const sim::Settings &settings = instant(),
                                               std::shared_ptr<sim::Transcript> transcript = nullptr)
{
    return std::make_unique<sim::Bench>(settings, sim::instrumentStations(settings), std::move(transcript));
}

}  // namespace testbench
