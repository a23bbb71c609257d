// SPDX-License-Identifier: MIT
#include "sim/process_bench.h"

#include <cstdio>
#include <cstdlib>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace sim {
namespace {

Bench *makeProcessBench(Bench::Publisher publish)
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
    std::vector<Station> stations = instrumentStations(*settings.value);
    return new Bench(std::move(*settings.value), std::move(stations), std::move(transcript), true, publish);
}

}  // namespace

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

Bench &processBench(Bench::Publisher publish)
{
    // Never destroyed: threads of the program may still be inside a call while statics go.
    static Bench *const bench = [publish] {
        Bench *made = makeProcessBench(publish);
#if !defined(_WIN32)
        static Bench *forking = nullptr;
        forking = made;
        ::pthread_atfork([] { forking->beforeFork(); }, [] { forking->afterForkInParent(); },
                         [] { forking->afterForkInChild(); });
#endif
        return made;
    }();
    return *bench;
}

}  // namespace sim
