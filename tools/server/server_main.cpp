// SPDX-License-Identifier: MIT
// picoamp-bench-server FOLDER KEY: the server of one shared bench, started by the first program
// that wants the bench (never by hand). Its settings come in its environment, as a program's do;
// it tells the starting program "ok" once it answers, or why it cannot (see tellStarter). Then it
// serves until stopped (picoamp-bench stop). On Windows a driver DLL with no copy of this program
// beside it serves the same way itself (sim/entry/exports_windows.cpp).
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "sim/common/windows_text.h"
#endif

#include "sim/gateway/on_bench.h"
#include "sim/sharing/serve.h"
#if defined(PICOAMP_PANEL)
#include "sim/panel/page_server.h"
#endif

namespace {

// The arguments as UTF-8 text (Windows hands a program's main its code page's).
std::vector<std::string> argumentsOf(int argc, char **argv)
{
#if defined(_WIN32)
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> arguments;
        for (int k = 1; k < count; ++k) {
            arguments.push_back(sim::windows::narrow(wide[k]));
        }
        (void)LocalFree(wide);
        return arguments;
    }
#endif
    return {argv + 1, argv + argc};
}

}  // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments = argumentsOf(argc, argv);
    if (arguments.size() != 2) {
        (void)std::fputs("picoamp-bench-server: started by the simulated GPIB driver, not by hand "
                         "(see picoamp-bench(1))\n",
                         stderr);
        return 2;
    }
#if defined(PICOAMP_PANEL)
    return sim::sharing::serveBench(arguments[0], arguments[1], &sim::panel::servePage, &sim::gateway::serveGateway);
#else
    return sim::sharing::serveBench(arguments[0], arguments[1], {}, &sim::gateway::serveGateway);
#endif
}
