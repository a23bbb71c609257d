// SPDX-License-Identifier: MIT
// picoamp-bench: runs a program on the simulated bench, as env or faketime run one in a changed
// world. It sets the bench settings given to it and runs the program with the simulated driver as
// its GPIB library: on Linux it puts the driver's folder first on the library path and replaces
// itself with the program; on Windows, where a program finds its driver beside itself, it runs a
// copy of the program beside a copy of the driver in a folder of its own (launch.h).
//
// It is a compiled program rather than a script so that it shares the driver's own reading of the
// settings: a setting name is known when the driver reads it, and a value is refused here with the
// driver's own words before any program runs. Commands that act on a bench rather than run a
// program on one are words before any setting (bench_commands.h).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/config/settings.h"
#include "sim/sharing/inspect.h"
#include "tools/launcher/bench_commands.h"
#include "tools/launcher/launch.h"

#ifndef PICOAMP_VERSION
#error "the build defines PICOAMP_VERSION"
#endif

namespace launcher {

void complain(const std::string &what) { (void)std::fprintf(stderr, "picoamp-bench: %s\n", what.c_str()); }

}  // namespace launcher

namespace {

using launcher::complain;
using launcher::kLauncherFailed;

// The usage, the command words as bench_commands.h has them.
std::string usage()
{
    using namespace bench_commands;
    return std::string("usage: picoamp-bench [SETTING=VALUE ...] ") + kSeparator + " PROGRAM [ARGUMENT ...]\n" +
           "       picoamp-bench " + benchCommandChoice() + " [SETTING=VALUE ...]\n" + "       picoamp-bench " +
           kRecord + " [" + kDriverOption + " LIBRARY] FILE " + kSeparator + " PROGRAM [ARGUMENT ...]\n" +
           "       picoamp-bench " + kTrace + " [" + kDriverOption + " LIBRARY] [" + kOutputOption + " FILE] " +
           kSeparator + " PROGRAM [ARGUMENT ...]\n" + "       picoamp-bench " + kPanel + " [SETTING=VALUE ...] [" +
           kOpen + "]\n" + "       picoamp-bench " + kGateway + " [" + kListen + " ADDRESS[:PORT]] [" + kAllow +
           " NETWORK/BITS ...] [SETTING=VALUE ...]\n" + "       picoamp-bench " + kHelp +
           " | " + kVersion +
           "\n"
           "Runs PROGRAM on the simulated GPIB bench: its GPIB library is the simulated driver, and each\n"
           "SETTING (a GPIB_SIM_* name, see picoamp-bench(1)) is set for it. Programs share one bench\n"
           "per set of settings (GPIB_SIM_SHARED=0: a bench of the program's own).\n"
           "status shows the shared benches (who is attached, the instruments, the last calls),\n"
           "power-cycle switches their instruments off and on, stop switches the benches off; with\n"
           "settings, only the bench those settings make.\n"
           "record and trace run PROGRAM on the real bench, through a tap in front of the real driver\n"
           "(LIBRARY by its full path; else the system's own): record writes FILE, a bench file of what\n"
           "the real bench answered, to replay with GPIB_SIM_BENCH=FILE; trace writes every call with\n"
           "its status to FILE or to standard error.\n"
           "panel starts the bench of those settings when it is not running and prints the address of\n"
           "its front panel page (--open: opens it in the browser too).\n"
           "gateway makes that bench a LAN/GPIB gateway too (VXI-11, on 127.0.0.1 unless --listen) and\n"
           "prints the VISA resource names of its instruments; it serves until 'picoamp-bench stop'.\n";
}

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

// Sets each SETTING=VALUE for what runs next; false, said why, when one is not a known setting.
bool setAll(const std::vector<std::string> &settings, bool programFollows)
{
    const std::set<std::string> known = sim::settingNames();
    for (const std::string &setting : settings) {
        const auto equals = setting.find('=');
        if (equals == std::string::npos) {
            complain("'" + setting + "' is not SETTING=VALUE" +
                     (programFollows
                          ? std::string(", nor a command; a program to run follows ") + bench_commands::kSeparator
                          : std::string()));
            (void)std::fputs(usage().c_str(), stderr);
            return false;
        }
        const std::string name = setting.substr(0, equals);
        if (known.count(name) == 0) {
            std::string list;
            for (const std::string &each : known)
                list += " " + each;
            complain("unknown setting '" + name + "'; the bench knows" + list);
            return false;
        }
        const sim::Result<> set = launcher::setVariable(name, setting.substr(equals + 1));
        if (!set.ok()) {
            complain("cannot set " + name + ": " + set.error);
            return false;
        }
    }
    return true;
}

// The shared benches a command acts on: with settings, the one they make; else every one there is.
int onBenches(const std::vector<std::string> &settings, sim::sharing::Request request)
{
    if (!setAll(settings, false))
        return kLauncherFailed;
    sim::Environment chosen;
    if (!settings.empty())
        chosen = launcher::variable;
    return sim::sharing::onBenches(chosen, request);
}

// Why the driver's name is no regular file ("is a FIFO, not a library file"); empty for a regular
// file (a link to one included).
std::string notARegularFile(const std::string &driver)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(driver, error);
    const auto notALibrary = [](const std::string &kind) { return "is " + kind + ", not a library file"; };
    switch (status.type()) {
    case fs::file_type::regular:
        return {};
    case fs::file_type::not_found:
        return "is not there";
    case fs::file_type::none:
        return "cannot be looked at: " + error.message();
    case fs::file_type::directory:
        return notALibrary("a folder");
    case fs::file_type::fifo:
        return notALibrary("a FIFO");
    case fs::file_type::character:
    case fs::file_type::block:
        return notALibrary("a device");
    case fs::file_type::socket:
        return notALibrary("a socket");
    default:
        return notALibrary("a special file");
    }
}

// record and trace: the program on the real driver through the tap, which writes the bench file or
// the trace.
int tapped(const std::string &command, const std::vector<std::string> &rest)
{
    using namespace bench_commands;
    const bool recording = command == kRecord;
    std::string driver;
    std::string output;
    std::size_t k = 0;
    for (; k < rest.size() && rest[k] != kSeparator; ++k) {
        const bool option = rest[k] == kDriverOption || (!recording && rest[k] == kOutputOption);
        if (option && k + 1 < rest.size() && rest[k + 1] != kSeparator) {
            (rest[k] == kDriverOption ? driver : output) = rest[k + 1];
            ++k;
        } else if (recording && output.empty() && !option && !rest[k].empty() && rest[k][0] != '-') {
            output = rest[k];
        } else {
            complain("'" + rest[k] + "' is not what " + command + " takes");
            (void)std::fputs(usage().c_str(), stderr);
            return kLauncherFailed;
        }
    }
    if ((recording && output.empty()) || k + 1 >= rest.size()) {
        complain(recording && output.empty() ? "record needs the FILE to write"
                                             : "no program to run after " + std::string(kSeparator));
        (void)std::fputs(usage().c_str(), stderr);
        return kLauncherFailed;
    }
    std::error_code error;
    if (driver.empty()) {
        const sim::Result<std::string> found = launcher::realDriver();
        if (!found.ok()) {
            complain(found.error);
            return kLauncherFailed;
        }
        driver = *found.value;
    } else {
        driver = std::filesystem::absolute(driver, error).string();
    }
    // Only a file is handed to the loader: a FIFO would hang the program's first call for ever, and
    // a folder or a device would fail every call.
    if (const std::string why = notARegularFile(driver); !why.empty()) {
        complain("the driver " + driver + " " + why + "; name the real driver with " + kDriverOption + " LIBRARY");
        return kLauncherFailed;
    }
    if (!output.empty())
        output = std::filesystem::absolute(output, error).string();
    const std::pair<const char *, std::string> variables[] = {
        {"PICOAMP_TAP_DRIVER", driver},
        {recording ? "PICOAMP_TAP_RECORD" : "PICOAMP_TAP_TRACE", output.empty() ? std::string("-") : output}};
    for (const auto &[name, value] : variables) {
        if (const sim::Result<> set = launcher::setVariable(name, value); !set.ok()) {
            complain(std::string("cannot set ") + name + ": " + set.error);
            return kLauncherFailed;
        }
    }
    return launcher::run(std::vector<std::string>(rest.begin() + static_cast<std::ptrdiff_t>(k) + 1, rest.end()),
                         launcher::Library::tap,
                         recording ? launcher::Waiting::forTheRecording : launcher::Waiting::no);
}

// The bench's server program, once the settings for the bench it serves are set and hold together;
// nothing, said why, when they do not or there is no server.
std::optional<std::string> serverWith(const std::vector<std::string> &settings)
{
    if (!setAll(settings, false))
        return std::nullopt;
    if (const auto checked = sim::readSettings(launcher::variable); !checked.ok()) {
        complain(checked.error);
        return std::nullopt;
    }
    sim::Result<std::string> server = launcher::serverProgram();
    if (!server.ok()) {
        complain(server.error);
        return std::nullopt;
    }
    return std::move(*server.value);
}

// The bench's page: its address on stdout, and with --open in the browser.
int panel(const std::vector<std::string> &words)
{
    std::vector<std::string> settings;
    bool open = false;
    for (const std::string &word : words) {
        if (word == bench_commands::kOpen)
            open = true;
        else
            settings.push_back(word);
    }
    const std::optional<std::string> server = serverWith(settings);
    if (!server)
        return kLauncherFailed;
    const sim::Result<std::string> address = sim::sharing::pageAddress(*server, launcher::variable);
    if (!address.ok()) {
        complain(address.error);
        return 1;
    }
    (void)std::printf("%s\n", address.value->c_str());
    if (std::fflush(stdout) != 0)
        return kLauncherFailed;
    if (open)
        if (const sim::Result<> opened = launcher::openInBrowser(*address.value); !opened.ok()) {
            complain(opened.error + "; open the address above by hand");
            return 1;
        }
    return 0;
}

// The bench as a gateway: its resource names on stdout, what a client must be told besides on stderr.
int gateway(const std::vector<std::string> &words)
{
    using namespace bench_commands;
    std::vector<std::string> settings;
    std::string listen;
    std::vector<std::string> allow;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const bool option = words[k] == kListen || words[k] == kAllow;
        if (option && k + 1 < words.size()) {
            if (words[k] == kListen)
                listen = words[k + 1];
            else
                allow.push_back(words[k + 1]);
            ++k;
        } else if (option) {
            complain(words[k] + " needs " + (words[k] == kListen ? "ADDRESS[:PORT]" : "NETWORK/BITS"));
            return kLauncherFailed;
        } else {
            settings.push_back(words[k]);
        }
    }
    const std::optional<std::string> server = serverWith(settings);
    if (!server)
        return kLauncherFailed;
    const auto made = sim::sharing::becomeGateway(*server, launcher::variable, listen, allow);
    if (!made.ok()) {
        complain(made.error);
        return 1;
    }
    (void)std::fputs(made.value->resources.c_str(), stdout);
    // The names first, the note after them, as a terminal shows the two streams.
    const bool written = std::fflush(stdout) == 0;
    if (!made.value->note.empty())
        complain(made.value->note);
    return written ? 0 : kLauncherFailed;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args = launcher::arguments(argc, argv);
    if (!args.empty()) {
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        const auto &benchCommands = bench_commands::kBenchCommands;
        const auto *command = std::find_if(std::begin(benchCommands), std::end(benchCommands),
                                           [&](const auto &each) { return args.front() == each.word; });
        if (command != std::end(benchCommands))
            return onBenches(rest, command->request);
        if (args.front() == bench_commands::kRecord || args.front() == bench_commands::kTrace)
            return tapped(args.front(), rest);
        if (args.front() == bench_commands::kPanel)
            return panel(rest);
        if (args.front() == bench_commands::kGateway)
            return gateway(rest);
        if (args.front() == bench_commands::kHelp || args.front() == bench_commands::kVersion) {
            if (!rest.empty()) {
                complain(args.front() + " takes no arguments");
                return kLauncherFailed;
            }
            return args.front() == bench_commands::kHelp ? help() : version();
        }
    }

    std::vector<std::string> given;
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
    const auto settings = sim::readSettings(launcher::variable);
    if (!settings.ok()) {
        complain(settings.error);
        return kLauncherFailed;
    }
    return launcher::run(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.end()));
}
