// SPDX-License-Identifier: MIT
#include "sim/process_bench.h"

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "sim/devices/bench_file.h"
#include "sim/devices/file_device.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace sim {
namespace {

Face *makeProcessBench(Bench::Publisher publish)
{
    Parsed<Settings> settings = readSettings([](const char *name) { return std::getenv(name); });
    const auto refused = [&](const std::string &reason) {
        (void)std::fprintf(stderr, "simulated GPIB driver: %s; board 0 is not available\n", reason.c_str());
        return new Bench(Settings{}, {}, nullptr, false, publish);
    };
    if (!settings.value)
        return refused(settings.error);
    std::shared_ptr<Transcript> transcript;
    if (!settings.value->transcriptPath.empty()) {
        auto opened = Transcript::open(settings.value->transcriptPath);
        if (!opened.value)
            return refused(opened.error);
        transcript = std::move(*opened.value);
    }
    std::vector<Station> stations;
    if (settings.value->benchPath.empty()) {
        stations = instrumentStations(*settings.value);
    } else {
        std::vector<std::string> skipped;
        Parsed<std::vector<Station>> placed = benchStations(*settings.value, &skipped);
        if (!placed.value)
            return refused(placed.error);
        stations = std::move(*placed.value);
        // Resources of other interfaces are no mistake (a device file for every interface works
        // unchanged); the transcript, where there is one, says what was left out.
        if (transcript != nullptr)
            for (const std::string &line : skipped)
                transcript->write("# GPIB_SIM_BENCH: " + line + "\n");
    }
    return new Bench(std::move(*settings.value), std::move(stations), std::move(transcript), true, publish);
}

}  // namespace

Parsed<std::vector<Station>> benchStations(const Settings &settings, std::vector<std::string> *skipped)
{
    Parsed<BenchFile> bench = readBenchFile(settings.benchPath, settings.circuit);
    if (!bench.value)
        return {std::nullopt, "GPIB_SIM_BENCH: " + bench.error};
    if (skipped != nullptr)
        *skipped = bench.value->skipped;
    PicoammeterOptions options;
    options.realTime = settings.realTime;
    std::vector<Station> stations;
    for (DevicePlacement &placement : bench.value->devices) {
        Station station;
        station.pad = placement.pad;
        station.sad = placement.sad;
        station.name = placement.resource;
        if (const Circuit *circuit = std::get_if<Circuit>(&placement.device))
            station.device = makePicoammeter(*circuit, options);
        else
            station.device = makeFileDevice(std::get<std::shared_ptr<const DeviceDefinition>>(placement.device));
        if (station.device == nullptr)
            return {std::nullopt, "GPIB_SIM_BENCH: " + placement.file + ":" + std::to_string(placement.line) + ": " +
                                      placement.resource + ": the device cannot be made"};
        stations.push_back(std::move(station));
    }
    return {std::move(stations), {}};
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

Face &processBench(Bench::Publisher publish)
{
    // Never destroyed: threads of the program may still be inside a call while statics go.
    static Face *const bench = [publish] {
        Face *made = makeProcessBench(publish);
#if !defined(_WIN32)
        static Face *forking = nullptr;
        forking = made;
        ::pthread_atfork([] { forking->beforeFork(); }, [] { forking->afterForkInParent(); },
                         [] { forking->afterForkInChild(); });
#endif
        return made;
    }();
    return *bench;
}

}  // namespace sim
