// SPDX-License-Identifier: MIT
#include "sim/entry/process_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "sim/assembly/identity.h"
#include "sim/assembly/stations.h"
#include "sim/sharing/bench_folder.h"
#include "sim/sharing/remote_session.h"
#include "sim/sharing/server_process.h"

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

// The shared bench of these settings, its server started when none runs; or why there is none,
// and, apart, why its server could not be started when that is why.
struct Shared {
    Result<> started;
    Result<Driver *> driver;
};
Shared attachShared(const Settings &settings, std::shared_ptr<Transcript> transcript, Session::Publisher publish)
{
    Result<std::string> folder = sharing::benchFolder();
    if (!folder.ok())
        return {{},
                failure("the shared bench cannot start: " + folder.error +
                        " (GPIB_SIM_SHARED=0 gives this program a bench of its own)")};
    Result<std::string> identity = benchIdentity(settings);
    if (!identity.ok())
        return {{}, failure(identity.error)};
    const sharing::Place place = sharing::placeOf(*folder.value, *identity.value);
    std::vector<std::string> mine = simSettings();
    std::vector<std::string> its = sharing::serverSettings([](const char *name) { return std::getenv(name); });
    auto attached = sharing::RemoteSession::attach(place, *identity.value, std::move(mine), its,
                                                   sharing::serverBeside(), std::move(transcript), publish,
                                                   settings.sharedMemory);
    if (!attached.session.ok())
        return {std::move(attached.started), failure(attached.session.error)};
    return {{}, attached.session.value->release()};
}

Driver *makeProcessDriver(Session::Publisher publish)
{
    Result<Settings> settings = readSettings([](const char *name) { return std::getenv(name); });
    const auto refused = [&](const std::string &reason) {
        (void)std::fprintf(stderr, "simulated GPIB driver: %s; board 0 is not available\n", reason.c_str());
        return new Session(Settings{}, {}, nullptr, false, publish);
    };
    if (!settings.ok())
        return refused(settings.error);
    std::shared_ptr<Transcript> transcript;
    if (!settings.value->transcriptPath.empty()) {
        auto opened = Transcript::open(settings.value->transcriptPath);
        if (!opened.ok())
            return refused(opened.error);
        transcript = std::move(*opened.value);
    }
    // Placed here on the shared bench too (whose server places its own), so that a bench file's
    // mistakes are named in this program's words.
    Result<Placed> placed = stationsOf(*settings.value);
    if (!placed.ok())
        return refused(placed.error);
    // The bench works, but perhaps not as its file's author meant: said once, where they look.
    for (const std::string &line : placed.value->duplicates)
        (void)std::fprintf(stderr, "simulated GPIB driver: GPIB_SIM_BENCH: %s\n", line.c_str());
    // Resources of other interfaces are no mistake (a device file for every interface works
    // unchanged); the transcript, where there is one, says what was left out.
    if (transcript != nullptr)
        for (const std::string &line : placed.value->skipped)
            transcript->write("# GPIB_SIM_BENCH: " + line + "\n");
    if (settings.value->shared) {
        Shared attached = attachShared(*settings.value, transcript, publish);
        if (attached.driver.ok())
            return *attached.driver.value;
        if (!kOwnBenchWithoutServer || attached.started.ok())
            return refused(attached.driver.error);
        (void)std::fprintf(stderr,
                           "simulated GPIB driver: %s; this program has a bench of its own, which no other program "
                           "shares (picoamp-bench-server.exe beside the driver, or PICOAMP_BENCH_SERVER naming it, "
                           "shares one; GPIB_SIM_SHARED=0 gives a bench of its own without this line)\n",
                           attached.driver.error.c_str());
    }
    return new Session(std::move(*settings.value), std::move(placed.value->stations), std::move(transcript), true,
                       publish);
}

}  // namespace

Driver &processDriver(Session::Publisher publish)
{
    // Never destroyed: threads of the program may still be inside a call while statics go.
    static Driver *const bench = [publish] {
        Driver *made = makeProcessDriver(publish);
#if !defined(_WIN32)
        static Driver *forking = nullptr;
        forking = made;
        ::pthread_atfork([] { forking->beforeFork(); }, [] { forking->afterForkInParent(); },
                         [] { forking->afterForkInChild(); });
#endif
        return made;
    }();
    return *bench;
}

}  // namespace sim
