// SPDX-License-Identifier: MIT
// A call carried to the shared bench's server gives the program exactly what the same call gives on
// a bench of the program's own: the same status, the same bytes and values in its buffers (and none
// written where the call writes none), the same transcript line. Checked by running one sequence of
// hostile calls (every operation, odd arguments) on both, side by side, with a server in this
// process, and comparing after every call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "bench_fixture.h"
#include "sim/process_bench.h"
#include "sim/sharing/remote_bench.h"
#include "sim/sharing/server.h"
#include "support/hostile_calls.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

// A server of the instant-time bench on a folder of the test's own, serving from a thread. It is
// never destroyed: its connections' threads may outlive the test's use of it.
sim::sharing::Place serveInProcess(const std::string &name, const sim::Settings &settings)
{
    // Short: a socket's whole name must fit in 108 bytes.
    const fs::path folder = fs::temp_directory_path() / ("picoamp-test-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const std::string identity = *sim::benchIdentity(settings).value;
    const sim::sharing::Place place = sim::sharing::placeOf(folder.string(), identity);
    // Reachable for ever, as the server is.
    auto *listener = new sim::sharing::Listener;
    std::string error;
    if (sim::sharing::claim(place, *listener, error) != sim::sharing::Claimed::listening)
        throw std::runtime_error(error);
    static std::vector<sim::sharing::Server *> servers;  // reachable for ever
    servers.push_back(new sim::sharing::Server(settings, sim::instrumentStations(settings), identity, place));
    sim::sharing::Server *server = servers.back();
    std::thread([server, listener] { server->serve(*listener); }).detach();
    return place;
}

// Lines without the process marks the shared bench puts before them.
std::string unmarked(const std::string &text)
{
    std::istringstream lines(text);
    std::string line;
    std::string out;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[')
            line = line.substr(line.find("] ") + 2);
        out += line + "\n";
    }
    return out;
}

TEST(SharedCalls, EveryOperationGivesWhatABenchOfItsOwnGives)
{
    const sim::Settings settings = testbench::instant();
    const sim::sharing::Place place = serveInProcess("differential", settings);
    const std::string scratch = std::string(paths::scratch) + "/sharing-differential-";
    fs::remove(scratch + "own.transcript");
    fs::remove(scratch + "shared.transcript");
    auto ownTranscript = *sim::Transcript::open(scratch + "own.transcript").value;
    auto sharedTranscript = *sim::Transcript::open(scratch + "shared.transcript").value;
    sim::Bench own(settings, sim::instrumentStations(settings), ownTranscript);
    const std::string identity = *sim::benchIdentity(settings).value;
    auto attached = sim::sharing::RemoteBench::attach(place, identity, {"GPIB_SIM_REAL_TIME=0"},
                                                      {}, "/nonexistent", sharedTranscript, nullptr);
    ASSERT_TRUE(attached.value) << attached.error;
    sim::Face &shared = **attached.value;

    const hostile::Watchdog ownWatchdog(own);
    const hostile::Watchdog sharedWatchdog(shared);
    // One file for both: each ibrdf writes what the other's would, and each ibwrtf reads it.
    hostile::Storage ownStorage(scratch + "file");
    hostile::Storage sharedStorage(scratch + "file");
    hostile::Seeded ownChoices(11);
    hostile::Seeded sharedChoices(11);
    const auto &operations = hostile::operations();
    for (int k = 0; k < 1500; ++k) {
        const auto &[name, call] = operations[ownChoices.pick(operations.size())];
        (void)sharedChoices.pick(operations.size());
        call(own, ownChoices, ownStorage);
        call(shared, sharedChoices, sharedStorage);
        const sim::Status a = own.threadStatus();
        const sim::Status b = shared.threadStatus();
        ASSERT_EQ(a.sta, b.sta) << name << " at call " << k;
        ASSERT_EQ(a.err, b.err) << name << " at call " << k;
        ASSERT_EQ(a.cnt, b.cnt) << name << " at call " << k;
        ASSERT_EQ(std::memcmp(ownStorage.out, sharedStorage.out, sizeof ownStorage.out), 0) << name << " at call " << k;
        ASSERT_EQ(ownStorage.value, sharedStorage.value) << name << " at call " << k;
        ASSERT_EQ(ownStorage.byte, sharedStorage.byte) << name << " at call " << k;
        ASSERT_EQ(std::vector<short>(ownStorage.shorts, ownStorage.shorts + 64),
                  std::vector<short>(sharedStorage.shorts, sharedStorage.shorts + 64))
            << name << " at call " << k;
        ASSERT_EQ(std::memcmp(ownStorage.results, sharedStorage.results, sizeof ownStorage.results), 0)
            << name << " at call " << k;
        ASSERT_EQ(ownStorage.text == nullptr, sharedStorage.text == nullptr) << name << " at call " << k;
        if (ownStorage.text != nullptr) {
            ASSERT_STREQ(ownStorage.text, sharedStorage.text) << name << " at call " << k;
        }
    }
    const std::string ownLines = testing_support::readFile(scratch + "own.transcript");
    const std::string sharedLines = unmarked(testing_support::readFile(scratch + "shared.transcript"));
    // The watchdogs' calls interleave as the threads ran; the program's own calls are the rest.
    const auto withoutStops = [](const std::string &text) {
        std::istringstream lines(text);
        std::string line;
        std::string out;
        bool skipping = false;
        while (std::getline(lines, line)) {
            if (line.rfind("    ", 0) != 0)
                skipping = line.rfind("ibstop(", 0) == 0;
            if (!skipping)
                out += line + "\n";
        }
        return out;
    };
    // A file a program names by a relative name is named whole on the shared bench (its server
    // works elsewhere), and the transcript shows the file used.
    const std::string here = fs::current_path().string() + "/";
    std::string ownWhole;
    {
        std::istringstream lines(ownLines);
        std::string line;
        while (std::getline(lines, line)) {
            const auto quote = line.find(", \"");
            if ((line.rfind("ibrdf(", 0) == 0 || line.rfind("ibwrtf(", 0) == 0) && quote != std::string::npos &&
                quote + 3 < line.size() && line[quote + 3] != '/' && line[quote + 3] != '"')
                line.insert(quote + 3, here);
            ownWhole += line + "\n";
        }
    }
    EXPECT_EQ(withoutStops(ownWhole), withoutStops(sharedLines));
    fs::remove_all(place.folder);
}

}  // namespace
