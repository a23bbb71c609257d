// SPDX-License-Identifier: MIT
#pragma once
// What the shared bench needs of the operating system for one connection and for the process it
// runs in: a connection is a Unix socket on Linux and a named pipe's handle on Windows (Wine's
// sockets have no Unix family), held here as one number so that everything above it is written
// once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sim::sharing {

// A connected socket's descriptor, or a pipe's HANDLE; kNoLink is neither (INVALID_HANDLE_VALUE
// on Windows).
using Link = std::intptr_t;
inline constexpr Link kNoLink = -1;

// Whether a program may fork (and its child call the library): Windows programs cannot.
#if defined(_WIN32)
inline constexpr bool kForks = false;
#else
inline constexpr bool kForks = true;
#endif

// All of data out; false when the peer is gone.
bool sendAll(Link link, const char *data, std::size_t size);
// Some bytes in, at most size: how many, 0 when the peer is gone.
std::size_t receiveSome(Link link, char *data, std::size_t size);
// The same with a descriptor beside the bytes (a Unix socket's SCM_RIGHTS; on Windows none goes
// and none comes). A descriptor that came is fd's, opened close-on-exec; any more are closed.
std::size_t sendSomeWithDescriptor(Link link, const char *data, std::size_t size, int fd);
std::size_t receiveSomeWithDescriptor(Link link, char *data, std::size_t size, int &fd);
// Waits at most milliseconds (-1: for ever) until there is something to read, or the peer is gone.
enum class Ready { yes, timedOut, failed };
Ready awaitReadable(Link link, int milliseconds);
// Every send and receive on link ends after at most milliseconds, whatever the peer does: a peer
// that stops reading or stops in the middle of a frame cannot hold this end for ever.
void boundTransfers(Link link, int milliseconds);
void closeLink(Link link);
// Waits until the peer has read everything sent (a pipe's unread bytes may die with its server).
void flushLink(Link link);
// Whether the program at the other end has closed its end (a server asks while a call waits).
bool peerGone(Link link);

// What a kept connection is, so that one a program has closed, and whose number now names a file
// it opened, is never taken for ours (Linux: its device and inode; Windows has no such habit).
struct Pin {
    unsigned long long device = 0;
    unsigned long long inode = 0;
};
bool pinOf(Link link, Pin &pin);
bool stillOurs(Link link, const Pin &pin);

// The process at the other end, as the system says (not as it says itself); 0 when unknown.
long peerProcess(Link link);

// Whether this process's program file has been removed or replaced since it started (a package
// removed or upgraded): a server then ends once nobody needs it.
bool programReplaced();

// This process, as the bench's status and the server's sessions name it.
long processId();
std::string programName();
// This process's file-creation mask, read without changing it (another thread may be creating a
// file); nothing where the system has none to tell.
std::optional<unsigned> fileCreationMask();

// A number nobody can guess: a program's token on the bench.
std::uint64_t freshToken();

}  // namespace sim::sharing
