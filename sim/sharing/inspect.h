// SPDX-License-Identifier: MIT
#pragma once
// Looking at a user's shared benches from outside any program on them: what picoamp-bench's status,
// power-cycle and stop commands do.
#include <string>
#include <vector>

#include "sim/common/result.h"
#include "sim/config/settings.h"
#include "sim/sharing/place.h"
#include "sim/sharing/wire.h"

namespace sim::sharing {

// Asks the bench's server for its status, to power-cycle its devices, or to stop. A bench whose
// server has ended is reported as such (and stop clears what it left); a server of another
// version is stopped all the same, by its process. The server's answer, or what went wrong.
Result<std::string> inspect(const Place &place, Request request);

// The launcher's status, power-cycle and stop: on the bench that the settings chosen reads make, or
// with no settings (an empty chosen) on every bench of the user. Prints each bench's answer and
// returns the command's exit status: 0, 1 when a bench failed, kInspectFailed when none was asked.
inline constexpr int kInspectFailed = 125;
int onBenches(const Environment &chosen, Request request);

// The launcher's panel: the address of the front panel page of the bench that the GPIB_SIM_*
// settings settingsOf reads make, its server (the program at serverPath) started with them when none
// runs; or why there is none.
Result<std::string> pageAddress(const std::string &serverPath, const Environment &settingsOf);

// The launcher's gateway: that bench made a LAN/GPIB gateway listening at listen (empty: loopback)
// and serving the networks allow beyond loopback, or found one already as asked; each network
// client's connection a program of settingsOf's own settings (its fault script and lying counts
// counting its own calls, its calls in the transcript). Its resource
// names, one a line, and what a client must be told besides (empty when nothing); or why not.
struct Gatewayed {
    std::string resources;
    std::string note;
};
Result<Gatewayed> becomeGateway(const std::string &serverPath, const Environment &settingsOf,
                                const std::string &listen, const std::vector<std::string> &allow);

}  // namespace sim::sharing
