// SPDX-License-Identifier: MIT
// picoamp-bench-server FOLDER KEY: the server of one shared bench, started by the first program
// that wants the bench (never by hand). Its settings come in its environment, as a program's do;
// it tells the starting program "ok" once it answers, or why it cannot (see tellStarter). Then it
// serves until stopped (picoamp-bench stop). On Windows a driver DLL with no copy of this program
// beside it serves the same way itself (sim/entry/exports_windows.cpp).
//
// picoamp-bench-server status | power-cycle | stop [SETTING=VALUE ...]: the launcher's commands
// of those names, for Windows, whose launcher is a batch file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

#include "sim/sharing/inspect.h"
#include "sim/sharing/serve.h"
#include "tools/launcher/bench_commands.h"

namespace {

// The launcher's commands this program does; nothing for another word.
std::optional<sim::sharing::Request> requestNamed(const std::string &word)
{
    const auto &commands = bench_commands::kBenchCommands;
    const auto *named = std::find_if(std::begin(commands), std::end(commands),
                                     [&word](const bench_commands::BenchCommand &each) { return word == each.word; });
    if (named == std::end(commands))
        return std::nullopt;
    return named->request;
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
    return sim::sharing::serveBench(arguments[0], arguments[1]);
}
