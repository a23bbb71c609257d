// SPDX-License-Identifier: MIT
#pragma once
// The server's side of a bench: becoming its server, holding its place and taking its programs'
// connections.
#include <string>

#include "sim/common/result.h"
#include "sim/sharing/link.h"
#include "sim/sharing/place.h"

namespace sim::sharing {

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
