// SPDX-License-Identifier: MIT
#include "sim/process_bench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "sim/devices/bench_file.h"
#include "sim/devices/file_device.h"
#include "sim/sharing/marshal.h"
#include "sim/sharing/remote_bench.h"

#if defined(_WIN32)
#define PICOAMP_ENVIRON _environ
#else
#include <pthread.h>
#include <unistd.h>
#define PICOAMP_ENVIRON environ
#endif

namespace sim {
namespace {

// The program's GPIB_SIM_* variables as it has them (the C library's, which getenv reads).
std::vector<std::string> simSettings()
{
    std::vector<std::string> found;
    for (char **entry = PICOAMP_ENVIRON; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "GPIB_SIM_", 9) == 0)
            found.emplace_back(*entry);
    return found;
}

// On Windows the DLL is copied about by hand, beside any program, and a program that cannot start
// the shared bench's server runs on a bench of its own rather than on none. On Linux the package
// puts the server beside the library, and a server that cannot start is a broken installation,
// which a program reports as a driver without its board would.
#if defined(_WIN32)
constexpr bool kOwnBenchWithoutServer = true;
#else
constexpr bool kOwnBenchWithoutServer = false;
#endif

// The shared bench of these settings, its server started when none runs.
Parsed<Face *> attachShared(const Settings &settings, std::shared_ptr<Transcript> transcript, Bench::Publisher publish,
                            bool &notStarted)
{
    Parsed<std::string> folder = sharing::benchFolder();
    if (!folder.value)
        return {std::nullopt, "the shared bench cannot start: " + folder.error +
                                  " (GPIB_SIM_SHARED=0 gives this program a bench of its own)"};
    Parsed<std::string> identity = benchIdentity(settings);
    if (!identity.value)
        return {std::nullopt, identity.error};
    const sharing::Place place = sharing::placeOf(*folder.value, *identity.value);
    std::vector<std::string> mine = simSettings();
    // The server gets what makes the bench, with the bench file named whole: it runs elsewhere.
    std::vector<std::string> its;
    for (const std::string &setting : mine) {
        const std::string name = setting.substr(0, setting.find('='));
        if (name == "GPIB_SIM_TRANSCRIPT" || name == "GPIB_SIM_FAIL" || name == "GPIB_SIM_COUNT")
            continue;
        its.push_back(name == "GPIB_SIM_BENCH" ? name + "=" + sharing::wholePath(settings.benchPath.c_str()) : setting);
    }
    auto attached = sharing::RemoteBench::attach(place, *identity.value, std::move(mine), its, sharing::serverBeside(),
                                                 std::move(transcript), publish, &notStarted);
    if (!attached.value)
        return {std::nullopt, attached.error};
    return {attached.value->release(), {}};
}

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
    // Placed here on the shared bench too (whose server places its own), so that a bench file's
    // mistakes are named in this program's words.
    std::vector<std::string> skipped;
    std::vector<std::string> duplicates;
    Parsed<std::vector<Station>> placed = stationsOf(*settings.value, &skipped, &duplicates);
    if (!placed.value)
        return refused(placed.error);
    // The bench works, but perhaps not as its file's author meant: said once, where they look.
    for (const std::string &line : duplicates)
        (void)std::fprintf(stderr, "simulated GPIB driver: GPIB_SIM_BENCH: %s\n", line.c_str());
    // Resources of other interfaces are no mistake (a device file for every interface works
    // unchanged); the transcript, where there is one, says what was left out.
    if (transcript != nullptr)
        for (const std::string &line : skipped)
            transcript->write("# GPIB_SIM_BENCH: " + line + "\n");
    if (settings.value->shared) {
        bool notStarted = false;
        Parsed<Face *> attached = attachShared(*settings.value, transcript, publish, notStarted);
        if (attached.value)
            return *attached.value;
        if (!kOwnBenchWithoutServer || !notStarted)
            return refused(attached.error);
        (void)std::fprintf(stderr,
                           "simulated GPIB driver: %s; this program has a bench of its own, which no other program "
                           "shares (picoamp-bench-server.exe beside the driver, or PICOAMP_BENCH_SERVER naming it, "
                           "shares one; GPIB_SIM_SHARED=0 gives a bench of its own without this line)\n",
                           attached.error.c_str());
    }
    return new Bench(std::move(*settings.value), std::move(*placed.value), std::move(transcript), true, publish);
}

}  // namespace

Parsed<std::vector<Station>> benchStations(const Settings &settings, std::vector<std::string> *skipped,
                                           std::vector<std::string> *duplicates)
{
    Parsed<BenchFile> bench = readBenchFile(settings.benchPath, settings.circuit);
    if (!bench.value)
        return {std::nullopt, "GPIB_SIM_BENCH: " + bench.error};
    if (skipped != nullptr)
        *skipped = bench.value->skipped;
    if (duplicates != nullptr)
        *duplicates = bench.value->duplicates;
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
            station.device = makeFileDevice(std::get<std::shared_ptr<const DeviceDefinition>>(placement.device), placement.seed);
        if (station.device == nullptr)
            return {std::nullopt, "GPIB_SIM_BENCH: " + placement.file + ":" + std::to_string(placement.line) + ": " +
                                      placement.resource + ": the device cannot be made"};
        stations.push_back(std::move(station));
    }
    return {std::move(stations), {}};
}

Parsed<std::vector<Station>> stationsOf(const Settings &settings, std::vector<std::string> *skipped,
                                       std::vector<std::string> *duplicates)
{
    if (settings.benchPath.empty())
        return {instrumentStations(settings), {}};
    return benchStations(settings, skipped, duplicates);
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
