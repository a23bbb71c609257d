// SPDX-License-Identifier: MIT
#pragma once
// The bench's server as a process that programs reach, start and stop.
#include <string>
#include <vector>

#include "sim/common/result.h"
#include "sim/config/settings.h"
#include "sim/sharing/link.h"
#include "sim/sharing/place.h"

namespace sim::sharing {

// A connection to the server at place, checked to belong to this user; kNoLink when no server
// answers there, which is no failure (a bench nobody uses has no server: its first program starts
// one); a failure, with why, when something else answers or the connection cannot be made.
Result<Link> connectTo(const Place &place);

// Starts the bench's server (the program at serverPath) with these GPIB_SIM_* settings and waits
// until it answers or has failed; success also when another program's server won the race, else
// why it could not start.
Result<> startServer(const std::string &serverPath, const Place &place, const std::vector<std::string> &environment);

// A program reaching its bench's server: started when nobody answers, then waited for while it
// gets ready (or the one that won a race with another program's does).
struct Reached {
    Result<> started;   // why the server could not be started, when that is why there is no link
    Result<Link> link;  // the connection; kNoLink when the server, once started, still does not answer
};
Reached reachServer(const Place &place, const std::string &serverPath, const std::vector<std::string> &environment);

// The GPIB_SIM_* settings that settingsOf reads, as a server started for them takes them: the
// bench file named whole, since the server runs elsewhere; a program's own (transcript, faults)
// left out.
std::vector<std::string> serverSettings(const Environment &settingsOf);

// The server program beside the library or program this code is in, named whole (on Linux, as
// found when the library was loaded, every link resolved; empty when that could not be told, and
// startServer then starts nothing). On Windows, where PICOAMP_BENCH_SERVER says when set: a
// launcher runs a program with a copy of the driver.
std::string serverBeside();

// A bench left by a server that ended without stopping: its socket and lock go.
void clearLeftovers(const Place &place);
// Ends the server at the other end of link by its process, checked to be this user's: the stop
// that works whatever protocol the server speaks. False when it cannot.
bool stopByProcess(Link link, const Place &place);

}  // namespace sim::sharing
