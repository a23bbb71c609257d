// SPDX-License-Identifier: MIT
#pragma once
// A simulated bench in the test's own process, built from settings and devices as the driver
// builds its own, with instant time unless a test asks for real time; or a shared bench whose
// server serves from a thread of the test's process.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/assembly/identity.h"
#include "sim/assembly/stations.h"
#include "sim/entry/process_driver.h"
#include "sim/session/session.h"
#include "sim/sharing/remote_session.h"
#include "sim/sharing/server.h"
#include "support/process.h"

namespace testbench {

inline sim::Settings instant()
{
    sim::Settings settings;
    settings.realTime = false;
    return settings;
}

// One device at the settings' address.
inline std::unique_ptr<sim::Session> with(std::unique_ptr<sim::Instrument> device,
                                          const sim::Settings &settings = instant(),
                                          std::shared_ptr<sim::Transcript> transcript = nullptr)
{
    std::vector<sim::Station> stations(1);
    stations[0].pad = settings.address;
    stations[0].name = "instrument";
    stations[0].device = std::move(device);
    return std::make_unique<sim::Session>(settings, std::move(stations), std::move(transcript));
}

// The picoammeter the settings describe, as the driver's own bench has it.
inline std::unique_ptr<sim::Session> picoammeter(const sim::Settings &settings = instant(),
                                                 std::shared_ptr<sim::Transcript> transcript = nullptr)
{
    return std::make_unique<sim::Session>(settings, sim::instrumentStations(settings), std::move(transcript));
}

// The settings a program with these GPIB_SIM_* variables (NAME=VALUE) reads.
inline sim::Settings settingsOf(const std::vector<std::string> &variables)
{
    auto read = sim::readSettings([&variables](const char *name) -> const char * {
        const std::size_t n = std::strlen(name);
        for (const std::string &variable : variables)
            if (variable.size() > n && variable.compare(0, n, name) == 0 && variable[n] == '=')
                return variable.c_str() + n + 1;
        return nullptr;
    });
    if (!read.ok())
        throw std::runtime_error(read.error);
    return *read.value;
}

// A server of the bench of these settings, serving from a thread of this process on a folder of
// its own named after name (short: a socket's whole name must fit in 108 bytes), which the test
// removes. The server is never destroyed: its connections' threads may outlive the test's use of it.
inline sim::sharing::Place serveInProcess(const std::string &name, const sim::Settings &settings)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("picoamp-test-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const std::string identity = *sim::benchIdentity(settings).value;
    const sim::sharing::Place place = sim::sharing::placeOf(folder.string(), identity);
    auto *listener = new sim::sharing::Listener;  // reachable for ever, as the server is
    const sim::Result<sim::sharing::Claimed> claimed = sim::sharing::claim(place, *listener);
    if (claimed.value != sim::sharing::Claimed::listening)
        throw std::runtime_error(claimed.error);
    static std::vector<sim::sharing::Server *> servers;  // reachable for ever
    servers.push_back(new sim::sharing::Server(settings, sim::instrumentStations(settings), identity, place));
    std::thread([server = servers.back(), listener] { server->serve(*listener); }).detach();
    return place;
}

// A shared bench as a program with these GPIB_SIM_* variables meets it, served as above.
struct Served {
    std::filesystem::path folder;
    std::unique_ptr<sim::Driver> face;
};
inline Served served(const std::string &name, const std::vector<std::string> &variables)
{
    const sim::Settings settings = settingsOf(variables);
    const sim::sharing::Place place = serveInProcess(name, settings);
    auto attached = sim::sharing::RemoteSession::attach(place, *sim::benchIdentity(settings).value, variables, {},
                                                        "/nonexistent", nullptr, nullptr, !testing_support::socketOnly())
                        .session;
    if (!attached.ok())
        throw std::runtime_error(attached.error);
    return {place.folder, std::move(*attached.value)};
}

}  // namespace testbench
