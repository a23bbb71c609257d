// SPDX-License-Identifier: MIT
#pragma once
// Where a user's shared benches live and how a program reaches one. Each bench has a lock its
// server holds while it lives, in a folder of the user's, and an address its server answers on: a
// socket in that folder on Linux, a named pipe on Windows. A bench is named by its identity (the
// settings that make it, see benchIdentity), so programs with other settings reach another bench.
#include <optional>
#include <string>
#include <vector>

#include "sim/config/settings.h"
#include "sim/sharing/link.h"

namespace sim::sharing {

struct Place {
    std::string folder;
    std::string key;     // the identity's hash, in hex: the bench's name
    std::string socket;  // where its server answers: folder/bench-KEY.sock, or \\.\pipe\picoamp-bench-USER-KEY
    std::string lock;    // folder/bench-KEY.lock
};

// The user's folder of benches: under $XDG_RUNTIME_DIR when that is fit for them, else a folder
// made in /tmp under a name nobody can foresee, named by a link in the user's home (Windows:
// %LOCALAPPDATA%). It is made when missing and refused (on Linux, saying how to mend it) unless
// it is a real folder of this user that nobody else may enter.
Result<std::string> benchFolder();

// The bench of this identity in that folder.
Place placeOf(const std::string &folder, const std::string &identity);
std::string keyOf(const std::string &identity);
// The bench of this key in that folder.
Place placeOfKey(const std::string &folder, const std::string &key);
// The key in a file name of a bench's, bench-KEY followed by suffix; empty when it is no such name.
std::string keyInName(const std::string &name, const std::string &suffix);

// Now, as the log and the kept state write it: 2026-12-17T09:30:00Z.
std::string utcNow();

// The bench's log: what its server refused or dropped, and why (folder/bench-KEY.log).
std::string logOf(const Place &place);

// Every bench in the folder that may be running, by key.
std::vector<Place> benchesIn(const std::string &folder);

// What a bench switched off for want of anyone attached keeps until it is switched on again:
// folder/bench-KEY.state, a file of the user's own (mode 0600) headed by its format's version and
// the identity of its bench, its devices' state checked by a sum.
std::string stateOf(const Place &place);
// Keeps the state of the bench of this identity, in place of any kept before; or why not.
// powerCycled: its instruments are to be switched off and on as they come back (power-cycled while
// the bench was off).
Result<> keepState(const Place &place, const std::string &identity, const std::string &state, bool powerCycled = false);
struct KeptState {
    std::optional<std::string> state;  // nothing: none kept, or one that cannot be trusted
    std::string identity;              // of the bench whose state it is
    std::string saved;                 // when, as the file says (UTC)
    bool powerCycled = false;
    std::string problem;  // why the file there cannot be trusted; empty when it can
};
// The state kept for the bench of this identity (any bench's when identity is empty).
KeptState readState(const Place &place, const std::string &identity);
// A file that is no state of its bench goes aside, to bench-KEY.state.bad, for whoever wants to
// see it: it is never read again.
void setStateAside(const Place &place);
void forgetState(const Place &place);
// Every bench in the folder whose state is kept, by key.
std::vector<Place> keptIn(const std::string &folder);

// A connection to the server at place, checked to belong to this user; kNoLink with no reason when
// no server answers there, kNoLink with the reason otherwise.
struct Connected {
    Link link = kNoLink;
    std::string error;
};
Connected connectTo(const Place &place);

// Starts the bench's server (the program at serverPath) with these GPIB_SIM_* settings and waits
// until it answers or has failed; success also when another program's server won the race, else
// why it could not start.
Result<> startServer(const std::string &serverPath, const Place &place, const std::vector<std::string> &environment);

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

// The server's side.
// Made ready to serve for a long time, detached from whoever started it; or why not.
Result<> becomeServer();
// Room for at least this many open descriptors (connections, and the files their calls open), as
// far as the system lets the user raise it.
void allowDescriptors(int most);
// Tells the program that started the server "ok", or why the server cannot start.
void tellStarter(const Place &place, const std::string &text);
// Holds the bench's lock (taken: another server holds it), then listens at its address,
// reachable only by the user; or why it can do neither. What it holds stays open for the
// process's life.
struct Listener {
    Link link = kNoLink;  // the listening socket, or the pipe instance the next program connects to
    Link lock = kNoLink;
    std::string address;
};
enum class Claimed { listening, taken };
Result<Claimed> claim(const Place &place, Listener &listener);
// Switches the server off once its bench can no longer be reached (its socket removed or
// replaced); or why it cannot be reached now.
Result<> endWhenUnreachable(const Place &place);
// A request to end the server from outside (SIGTERM: a package being removed, a user's kill)
// takes its bench away first, as a stop does. Called before the server starts any thread.
void endOnRequest(const Place &place);
// The next program's connection, checked to be this user's; kNoLink once no more can be taken.
Link acceptNext(Listener &listener);
// The bench goes away before its server ends: no program reaches it any more.
void closeBench(const Place &place, Listener &listener);

}  // namespace sim::sharing
