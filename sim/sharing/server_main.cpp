// SPDX-License-Identifier: MIT
// picoamp-bench-server FOLDER KEY: the server of one shared bench, started by the first program
// that wants the bench (never by hand). Its settings come in its environment, as a program's do;
// it tells the starting program "ok" once it answers, or why it cannot (see tellStarter). Then it
// serves until stopped (picoamp-bench stop).
//
// picoamp-bench-server status | power-cycle | stop [SETTING=VALUE ...]: the launcher's commands
// of those names, for Windows, whose launcher is a batch file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

#include "sim/process_bench.h"
#include "sim/sharing/inspect.h"
#include "sim/sharing/place.h"
#include "sim/sharing/server.h"
#include "sim/sharing/wire.h"

namespace {

// The launcher's commands this program does; nothing for another word.
std::optional<sim::sharing::Request> requestNamed(const std::string &word)
{
    if (word == "status")
        return sim::sharing::Request::status;
    if (word == "power-cycle")
        return sim::sharing::Request::powerCycle;
    if (word == "stop")
        return sim::sharing::Request::stop;
    return std::nullopt;
}

// The arguments as UTF-8 text (Windows hands a program's main its code page's).
std::vector<std::string> argumentsOf(int argc, char **argv)
{
#if defined(_WIN32)
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> arguments;
        for (int k = 1; k < count; ++k) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, nullptr, 0, nullptr, nullptr);
            std::string text(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
            if (size > 0)
                (void)WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, text.data(), size, nullptr, nullptr);
            text.pop_back();
            arguments.push_back(std::move(text));
        }
        (void)LocalFree(wide);
        return arguments;
    }
#endif
    return {argv + 1, argv + argc};
}

// status, power-cycle or stop, with the bench's settings as SETTING=VALUE words.
int command(const std::vector<std::string> &arguments)
{
    const std::set<std::string> known = sim::settingNames();
    std::map<std::string, std::string> chosen;
    for (std::size_t k = 1; k < arguments.size(); ++k) {
        const std::string &setting = arguments[k];
        const auto equals = setting.find('=');
        const std::string name = setting.substr(0, equals);
        if (equals == std::string::npos || known.count(name) == 0) {
            (void)std::fprintf(stderr, "picoamp-bench: '%s' is not SETTING=VALUE of a setting the bench knows\n",
                               setting.c_str());
            return sim::sharing::kInspectFailed;
        }
        chosen[name] = setting.substr(equals + 1);
    }
    // The settings given, over those of the environment, as for a program run with them.
    sim::Environment lookup;
    if (!chosen.empty())
        lookup = [&chosen](const char *name) -> const char * {
            const auto found = chosen.find(name);
            return found != chosen.end() ? found->second.c_str() : std::getenv(name);
        };
    return sim::sharing::onBenches(lookup, *requestNamed(arguments[0]));
}

int serve(const std::string &folder, const std::string &key)
{
    const sim::Parsed<sim::Settings> settings = sim::readSettings([](const char *name) { return std::getenv(name); });
    const std::string identity = settings.value ? sim::benchIdentity(*settings.value) : std::string();
    const sim::sharing::Place place = sim::sharing::placeOf(folder, identity);
    const auto refuse = [&place](const std::string &why) {
        sim::sharing::tellStarter(place, why);
        return 1;
    };
    if (!settings.value)
        return refuse(settings.error);
    if (place.key != key)
        return refuse("the bench's settings changed while it was being started (a bench file edited?)");
    if (const std::string why = sim::sharing::becomeServer(); !why.empty())
        return refuse(why);

    sim::sharing::Listener listener;
    std::string error;
    sim::sharing::Claimed claimed = sim::sharing::claim(place, listener, error);
    // A lock held where nobody answers is a server on its way out (switching off, or stopped):
    // the bench is this one's once it has gone, with what it kept.
    for (int attempt = 0; claimed == sim::sharing::Claimed::taken && attempt < 150; ++attempt) {
        const sim::sharing::Connected answered = sim::sharing::connectTo(place);
        if (answered.link != sim::sharing::kNoLink) {
            // Said who it is, so that the server does not log a connection that never spoke.
            sim::sharing::Hello hello;
            hello.purpose = sim::sharing::Purpose::inspect;
            hello.pid = sim::sharing::processId();
            hello.program = "picoamp-bench-server";
            (void)sim::sharing::Channel(answered.link).send(sim::sharing::writeHello(hello));
            sim::sharing::closeLink(answered.link);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        claimed = sim::sharing::claim(place, listener, error);
    }
    switch (claimed) {
    case sim::sharing::Claimed::taken:
        sim::sharing::tellStarter(place, "ok");  // another program's server won the race and serves the bench
        return 0;
    case sim::sharing::Claimed::failed:
        return refuse(error);
    case sim::sharing::Claimed::listening:
        break;
    }
    sim::sharing::endOnRequest(place);
    // Each connection a descriptor, and each may have a file of its call's open.
    sim::sharing::allowDescriptors(2 * sim::sharing::Server::kMostConnections + 64);
    auto stations = sim::stationsOf(*settings.value);
    if (!stations.value) {
        sim::sharing::closeBench(place, listener);
        return refuse(stations.error);
    }
    sim::sharing::Server server(*settings.value, std::move(*stations.value), identity, place);
    // Before the first connection is taken: every program finds the bench as it was left.
    (void)server.resume();
    // A bench nobody can reach any more switches itself off rather than run on unseen.
    if (const std::string why = sim::sharing::endWhenUnreachable(place); !why.empty())
        return refuse(why);
    sim::sharing::tellStarter(place, "ok");
    server.serve(listener);
    // Its connections' threads may still be running: end here, without tearing anything down.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments = argumentsOf(argc, argv);
    if (!arguments.empty() && requestNamed(arguments.front()))
        return command(arguments);
    if (arguments.size() != 2) {
        (void)std::fputs("picoamp-bench-server: started by the simulated GPIB driver, not by hand "
                         "(see picoamp-bench(1))\n",
                         stderr);
        return 2;
    }
    return serve(arguments[0], arguments[1]);
}
