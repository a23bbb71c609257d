// SPDX-License-Identifier: MIT
#pragma once
// A shared bench's server, as the server program runs it and, on Windows, as the driver's own DLL
// runs it under rundll32 when no server program lies beside it.
#include <string>

#include "sim/sharing/server.h"

namespace sim::sharing {

// Serves the bench of key in folder, with the settings of this process's environment, until it is
// stopped; then ends the process. Returns only when it does not serve: 0 when another program's
// server won the race and serves the bench, 1 when it cannot (the starter is told why).
// With an onlooker maker, the bench serves a page when asked (picoamp-bench panel); with a gateway
// maker, it becomes a LAN/GPIB gateway when asked (picoamp-bench gateway).
int serveBench(const std::string &folder, const std::string &key, OnlookerMaker onlookerMaker = {},
               GatewayMaker gatewayMaker = {});

#if defined(_WIN32)
// The driver DLL's entry that rundll32 calls (it looks for this name with a W first, and passes
// the command line as UTF-16). Its command line: KEY "FOLDER".
inline constexpr const char kServerEntry[] = "PicoampBenchServer";
// What the entry's process ends with when another program's server serves the bench: rundll32
// itself ends with 0 whatever happened, so 0 is what the starter reads as "the entry never ran".
inline constexpr unsigned kServedByAnother = 3;
#endif

}  // namespace sim::sharing
