// SPDX-License-Identifier: MIT
// picoamp-bench: runs a program on the simulated bench, as env or faketime run one in a changed
// world. It puts the folder of the simulated driver first on the library path, sets the bench
// settings given to it, and replaces itself with the program.
//
// It is a compiled program rather than a script so that it shares the driver's own reading of the
// settings: a setting name is known when the driver reads it, and a value is refused here with the
// driver's own words before any program runs. Commands that act on a bench rather than run a
// program on one are words before any setting (bench_commands.h).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gpib/api/abi.h"
#include "sim/config/settings.h"
#include "sim/sharing/inspect.h"
#include "tools/launcher/bench_commands.h"

#ifndef PICOAMP_BENCH_LIBRARY_FOLDER
#error "the build defines PICOAMP_BENCH_LIBRARY_FOLDER: the driver's folder relative to this program's"
#endif
#ifndef PICOAMP_VERSION
#error "the build defines PICOAMP_VERSION"
#endif

namespace {

// env's convention: the launcher's own failure, a program that cannot run, a program not found.
constexpr int kLauncherFailed = 125;
constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;

// The usage, the command words as bench_commands.h has them.
std::string usage()
{
    using namespace bench_commands;
    return std::string("usage: picoamp-bench [SETTING=VALUE ...] ") + kSeparator + " PROGRAM [ARGUMENT ...]\n" +
           "       picoamp-bench " + benchCommandChoice() + " [SETTING=VALUE ...]\n" + "       picoamp-bench " + kHelp +
           " | " + kVersion +
           "\n"
           "Runs PROGRAM on the simulated GPIB bench: its GPIB library is the simulated driver, and each\n"
           "SETTING (a GPIB_SIM_* name, see picoamp-bench(1)) is set for it. Programs share one bench\n"
           "per set of settings (GPIB_SIM_SHARED=0: a bench of the program's own).\n"
           "status shows the shared benches (who is attached, the instruments, the last calls),\n"
           "power-cycle switches their instruments off and on, stop switches the benches off; with\n"
           "settings, only the bench those settings make.\n";
}

void complain(const std::string &what) { (void)std::fprintf(stderr, "picoamp-bench: %s\n", what.c_str()); }

int help()
{
    (void)std::fputs(usage().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : kLauncherFailed;
}

int version()
{
    (void)std::fputs("picoamp-bench " PICOAMP_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : kLauncherFailed;
}

bool setAll(const std::vector<std::string_view> &settings, bool programFollows);

// The shared benches a command acts on: with settings, the one they make; else every one there is.
int onBenches(const std::vector<std::string_view> &settings, sim::sharing::Request request)
{
    if (!setAll(settings, false))
        return kLauncherFailed;
    sim::Environment chosen;
    if (!settings.empty())
        chosen = [](const char *name) { return std::getenv(name); };
    return sim::sharing::onBenches(chosen, request);
}

// The folder of the simulated driver, from where this program lies; empty, with the reason, when
// the driver is not there.
std::string driverFolder(std::string &why)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        why = "cannot find where picoamp-bench lies: " + error.message();
        return {};
    }
    const std::filesystem::path folder = (self.parent_path() / PICOAMP_BENCH_LIBRARY_FOLDER).lexically_normal();
    if (access((folder / GPIB_ABI_LIBRARY).c_str(), R_OK) != 0) {
        why = "the simulated driver " + (folder / GPIB_ABI_LIBRARY).string() + " is missing: " + std::strerror(errno);
        return {};
    }
    return folder.string();
}

// Sets each SETTING=VALUE for what runs next; false, said why, when one is not a known setting.
bool setAll(const std::vector<std::string_view> &settings, bool programFollows)
{
    const std::set<std::string> known = sim::settingNames();
    for (const std::string_view setting : settings) {
        const auto equals = setting.find('=');
        if (equals == std::string_view::npos) {
            complain("'" + std::string(setting) + "' is not SETTING=VALUE" +
                     (programFollows
                          ? std::string(", nor a command; a program to run follows ") + bench_commands::kSeparator
                          : std::string()));
            (void)std::fputs(usage().c_str(), stderr);
            return false;
        }
        const std::string name(setting.substr(0, equals));
        if (known.count(name) == 0) {
            std::string list;
            for (const std::string &each : known)
                list += " " + each;
            complain("unknown setting '" + name + "'; the bench knows" + list);
            return false;
        }
        if (setenv(name.c_str(), std::string(setting.substr(equals + 1)).c_str(), 1) != 0) {
            complain("cannot set " + name + ": " + std::strerror(errno));
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!args.empty()) {
        const std::vector<std::string_view> rest(args.begin() + 1, args.end());
        const auto &benchCommands = bench_commands::kBenchCommands;
        const auto *command = std::find_if(std::begin(benchCommands), std::end(benchCommands),
                                           [&](const auto &each) { return args.front() == each.word; });
        if (command != std::end(benchCommands))
            return onBenches(rest, command->request);
        if (args.front() == bench_commands::kHelp || args.front() == bench_commands::kVersion) {
            if (!rest.empty()) {
                complain(std::string(args.front()) + " takes no arguments");
                return kLauncherFailed;
            }
            return args.front() == bench_commands::kHelp ? help() : version();
        }
    }

    std::vector<std::string_view> given;
    std::size_t k = 0;
    for (; k < args.size() && args[k] != bench_commands::kSeparator; ++k)
        given.push_back(args[k]);
    if (!setAll(given, true))
        return kLauncherFailed;
    if (k + 1 >= args.size()) {
        complain(std::string("no program to run after ") + bench_commands::kSeparator);
        (void)std::fputs(usage().c_str(), stderr);
        return kLauncherFailed;
    }

    // The settings as a whole, refused here as the driver would refuse them in the program.
    const auto settings = sim::readSettings([](const char *name) { return std::getenv(name); });
    if (!settings.value) {
        complain(settings.error);
        return kLauncherFailed;
    }

    std::string why;
    const std::string folder = driverFolder(why);
    if (folder.empty()) {
        complain(why);
        return kLauncherFailed;
    }
    const char *path = std::getenv("LD_LIBRARY_PATH");
    const std::string libraryPath = path != nullptr && *path != '\0' ? folder + ":" + path : folder;
    if (setenv("LD_LIBRARY_PATH", libraryPath.c_str(), 1) != 0) {
        complain(std::string("cannot set LD_LIBRARY_PATH: ") + std::strerror(errno));
        return kLauncherFailed;
    }

    char **program = argv + 1 + k + 1;
    execvp(program[0], program);
    const int error = errno;
    complain(std::string("cannot run '") + program[0] + "': " + std::strerror(error));
    return error == ENOENT ? kNotFound : kCannotRun;
}
