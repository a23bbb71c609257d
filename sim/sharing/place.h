// SPDX-License-Identifier: MIT
#pragma once
// Where a user's shared benches live and how a program reaches one: a folder only the user can
// enter, and in it, for each bench, a socket its server answers on and a lock file the server holds
// while it lives. A bench is named by its identity (the settings that make it, see
// benchIdentity), so programs with other settings reach another bench.
#include <string>
#include <vector>

#include "sim/settings.h"

namespace sim::sharing {

struct Place {
    std::string folder;
    std::string key;     // the identity's hash, in hex: the bench's name in the folder
    std::string socket;  // folder/bench-KEY.sock
    std::string lock;    // folder/bench-KEY.lock
};

// The user's folder of benches: under $XDG_RUNTIME_DIR when that is set, else under /tmp. It is
// made when missing and refused unless it is a real folder of this user that nobody else may enter.
Parsed<std::string> benchFolder();

// The bench of this identity in that folder.
Place placeOf(const std::string &folder, const std::string &identity);
std::string keyOf(const std::string &identity);

// Every bench in the folder that has a socket, by key.
std::vector<Place> benchesIn(const std::string &folder);

// A connection to the server at place, checked to belong to this user; -1 with no reason when no
// server answers there (no socket, or one nobody listens on), -1 with the reason otherwise.
struct Connected {
    int fd = -1;
    std::string error;
};
Connected connectTo(const Place &place);

// Starts the bench's server (the program at serverPath) with these GPIB_SIM_* settings and waits
// until it answers or has failed; empty on success (also when another program's server won the
// race), else why it could not start.
std::string startServer(const std::string &serverPath, const Place &place, const std::vector<std::string> &environment);

// The server program beside the library or program this code is in.
std::string serverBeside();

// The server's side: holds the bench's lock (false: another server holds it), then listens on the
// socket, reachable only by the user. The fds stay open for the process's life.
enum class Claimed { listening, taken, failed };
Claimed claim(const Place &place, int &listenFd, std::string &error);

}  // namespace sim::sharing
