// SPDX-License-Identifier: MIT
#include "sim/sharing/server_process.h"

#include <chrono>
#include <thread>

#include "sim/common/file_text.h"

namespace sim::sharing {

// Gets a program its link to the bench's server, starting one only when the first try finds nobody
// answering, and gathers the NAME=value settings for such a server.
Reached reachServer(const Place &place, const std::string &serverPath, const std::vector<std::string> &environment)
{
    Reached reached{{}, connectTo(place)};
    // Looks at the latest attempt each time it is called. A failed connection does not count as
    // nobody answering, so it ends the wait and goes back to the caller.
    const auto nobodyAnswers = [&reached] { return reached.link.ok() && *reached.link.value == kNoLink; };
    if (!nobodyAnswers())
        return reached;
    reached.started = startServer(serverPath, place, environment);
    if (!reached.started.ok())
        return reached;
    // The server that won a race with another program's may still be getting ready.
    for (int attempt = 0; attempt < 250 && nobodyAnswers(); ++attempt) {
        // 250 tries with 20 ms sleeps give up after about 5 seconds plus connecting time, leaving
        // kNoLink.
        reached.link = connectTo(place);
        if (!reached.link.ok() || *reached.link.value == kNoLink)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return reached;
}

std::vector<std::string> serverSettings(const Environment &settingsOf)
{
    std::vector<std::string> its;
    for (const std::string &name : settingNames()) {
        if (name == "GPIB_SIM_TRANSCRIPT" || name == "GPIB_SIM_FAIL" || name == "GPIB_SIM_COUNT")
            continue;
        const char *value = settingsOf(name.c_str());
        // Unset settings are left out; one set to empty still goes along.
        if (value != nullptr)
            its.push_back(name + "=" + (name == "GPIB_SIM_BENCH" ? wholePath(value) : std::string(value)));
    }
    return its;
}

}  // namespace sim::sharing
