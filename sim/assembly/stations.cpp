// SPDX-License-Identifier: MIT
#include "sim/assembly/stations.h"

#include <variant>

#include "sim/device_files/bench_file.h"
#include "sim/instruments/file_device.h"
#include "sim/instruments/picoammeter.h"

namespace sim {

namespace {

// Turns settings into stations, each an address, a name and a device. stationsOf() chooses: an
// empty bench path gives the lone picoammeter, any other goes through the bench file, whose reader
// supplies the placements that become stations in the same order. benchStations() makes no such
// choice and goes straight to the file. The real-time setting reaches the picoammeters on either
// path.
Result<Placed> placedByBenchFile(const Settings &settings)
{
    Result<BenchFile> bench = readBenchFile(settings.benchPath, settings.circuit);
    if (!bench.ok())
        return failure("GPIB_SIM_BENCH: " + bench.error);
    Placed placed;
    placed.skipped = std::move(bench.value->skipped);
    placed.duplicates = std::move(bench.value->duplicates);
    PicoammeterOptions options;
    options.realTime = settings.realTime;
    std::vector<Station> &stations = placed.stations;
    for (DevicePlacement &placement : bench.value->devices) {
        Station station;
        station.pad = placement.pad;
        station.sad = placement.sad;
        station.name = placement.resource;
        // A placement holds either a circuit or a shared device definition. get_if gives null for
        // the second, and only then is std::get right, since it throws on the wrong alternative.
        if (const Circuit *circuit = std::get_if<Circuit>(&placement.device))
            station.device = makePicoammeter(*circuit, options);
        else
            station.device =
                makeFileDevice(std::get<std::shared_ptr<const DeviceDefinition>>(placement.device), placement.seed);
        // One device that cannot be made refuses the whole bench, so no station with a null device
        // leaves here; the bus calls its devices without checking.
        if (station.device == nullptr)
            return failure("GPIB_SIM_BENCH: " + placement.file + ":" + std::to_string(placement.line) + ": " +
                           placement.resource + ": the device cannot be made");
        stations.push_back(std::move(station));
    }
    return placed;
}

}  // namespace

Result<std::vector<Station>> benchStations(const Settings &settings)
{
    Result<Placed> placed = placedByBenchFile(settings);
    if (!placed.ok())
        return failure(std::move(placed.error));
    // The skipped resources and duplicate keys are dropped here; a caller that reports them needs
    // stationsOf().
    return std::move(placed.value->stations);
}

Result<Placed> stationsOf(const Settings &settings)
{
    if (settings.benchPath.empty())
        return Placed{instrumentStations(settings), {}, {}};
    return placedByBenchFile(settings);
}

std::vector<Station> instrumentStations(const Settings &settings)
{
    PicoammeterOptions options;
    options.realTime = settings.realTime;
    std::vector<Station> stations(1);
    stations[0].pad = settings.address;
    stations[0].name = "instrument";
    stations[0].device = makePicoammeter(settings.circuit, options);
    return stations;
}

}  // namespace sim
