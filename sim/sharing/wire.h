// SPDX-License-Identifier: MIT
#pragma once
// What a program and the shared bench's server say to each other over the bench's socket: frames of
// a length and bytes, each holding numbers and byte strings in a fixed order (little-endian, no
// padding), so that neither side's locale, word size or compiler changes a byte.
//
// A connection opens with a hello from the program and the server's answer; then each frame is one
// request and each answer one reply. The first two fields of both hellos (the magic and the
// protocol) never change: whatever version of the library meets whatever version of the server,
// each can tell the other's apart and refuse it by name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpib/api/abi.h"
#include "sim/sharing/link.h"

namespace sim::sharing {

inline constexpr std::uint32_t kMagic = 0x4e424150;  // "PABN"
// Raised whenever a frame's layout or the meaning of a field changes.
inline constexpr std::uint32_t kProtocol = 3;

// What a connection is for, said in the hello.
enum class Purpose : std::uint8_t { attach = 1, inspect = 2 };
// What an inspecting connection asks.
// A page asks the server for its front panel page's address, starting the page if none is served;
// a server of an earlier version ends such a connection unanswered.
// A gateway request makes the bench a LAN/GPIB gateway (or finds it one already).
// A doorbell wakes a server asleep in the socket for a call the program wrote into their shared
// memory (sim/sharing/shared_memory.h); it is answered by the call's reply there.
enum class Request : std::uint8_t { call = 1, status = 2, powerCycle = 3, stop = 4, page = 5, gateway = 6, doorbell = 7 };

// The longest frame either side accepts: a whole write of the largest count a call carries, with
// room for the rest of the call.
inline constexpr std::uint32_t kLargestFrame = (16u << 20) + 4096;
// The most data bytes one call carries each way; a larger count is taken as this many.
inline constexpr long kLargestTransfer = 16L << 20;

// Every wait between a program and the server is bounded. A connection says its hello within
// kHelloTime; a frame, once begun, arrives whole (and one sent is taken in) within kTransferTime.
// A program waiting for its call's answer (which may rightly take as long as the call's timeout,
// or for ever under TNONE) asks every kProbeAfter whether the server still answers at all.
inline constexpr int kHelloTime = 10000;  // milliseconds
inline constexpr int kTransferTime = 10000;
inline constexpr int kProbeAfter = 2000;
// How long a probe, or a program's connect and hello, waits for the server.
inline constexpr int kAnswerTime = 5000;

// A server switching off (nobody was attached for its idle time) refuses a hello with this: the
// program asks again, and finds it gone, so it starts the next, which takes up the state kept.
inline constexpr char kSwitchingOff[] = "the bench is switching off";

// A call of ibrdf or ibwrtf carries the program's file-creation mask as it is at the call (a file
// the call creates follows its rules), after the status; this where the program has none.
inline constexpr std::uint32_t kNoMask = 0xffffffff;

class Writer {
public:
    void u8(std::uint8_t v) { bytes_ += static_cast<char>(v); }
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void text(std::string_view v);
    // A call's status: ibsta, iberr, ibcnt.
    void status(const gpib::Status &s);
    const std::string &bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Reads what a Writer wrote. A field past the end, or a length beyond what is left, makes the
// reader bad: every later field reads as zero or empty, and ok() says so.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::uint8_t u8();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    std::string_view text();
    gpib::Status status();
    bool ok() const { return ok_; }
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    bool take(std::size_t n);
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// The program's hello: who it is and which bench it means.
struct Hello {
    Purpose purpose = Purpose::attach;
    std::string identity;      // benchIdentity of the program's settings
    std::uint64_t token = 0;   // the program (process) itself, unguessable
    std::uint64_t parent = 0;  // for a forked program, its parent's token
    long pid = 0;              // for people reading the status
    std::string program;       // likewise
    // The program's GPIB_SIM_* settings as it has them, NAME=VALUE: its fault script and lying
    // counts apply to its own calls.
    std::vector<std::string> settings;
    // Whether the program would make its calls through shared memory, which the answer then
    // carries (as a descriptor beside its bytes) when the server can make it.
    bool sharedMemory = false;
};
std::string writeHello(const Hello &hello);
// Nothing when the bytes are no hello of this protocol; magic and protocol say what they were.
std::optional<Hello> readHello(std::string_view bytes, std::uint32_t &magic, std::uint32_t &protocol);

// The server's answer: accepted, or refused with the reason; either way its version. sharedMemory:
// a descriptor of the connection's shared memory comes with it.
std::string writeAnswer(bool accepted, std::string_view text, bool sharedMemory = false);
struct Answer {
    std::uint32_t magic = 0;
    std::uint32_t protocol = 0;
    bool accepted = false;
    std::string text;
    bool sharedMemory = false;
};
Answer readAnswer(std::string_view bytes);

// One end of a bench connection. Closing it is the owner's business.
class Channel {
public:
    explicit Channel(Link link) : link_(link) {}
    // A whole frame out; false when the peer is gone.
    bool send(const std::string &frame);
    // Waits at most milliseconds (-1: for ever) until the peer's answer begins or the peer is gone.
    Ready await(int milliseconds) { return awaitReadable(link_, milliseconds); }
    // A whole frame in; nothing when the peer is gone or sent what is no frame.
    std::optional<std::string> receive();
    // The same with a descriptor beside the frame (it goes with its first byte): the server's
    // answer to a hello. A descriptor that comes is fd's (the caller's to close), else fd is -1.
    bool sendWithDescriptor(const std::string &frame, int fd);
    std::optional<std::string> receiveWithDescriptor(int &fd);

private:
    // A frame, and with fd not null, the descriptor that came with it.
    std::optional<std::string> receiveFrame(int *fd);
    Link link_;
};

}  // namespace sim::sharing
