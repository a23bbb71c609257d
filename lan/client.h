// SPDX-License-Identifier: MIT
#pragma once
// One process's connection to a LAN/GPIB gateway's VXI-11 core channel: found through the
// gateway's portmapper unless its port is given, made at the first call that needs it, one call at
// a time. A call that fails on the network (no answer within its deadline, the connection lost, an
// answer that is no reply to it) ends the connection, and its links with it: the next call makes a
// new one, and the driver makes its links again (generation() says when).
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>

#include "lan/interrupts.h"
#include "rpc/message.h"
#include "rpc/socket.h"

namespace lan {

using sim::Result;

// Where the gateway is: as the user named it, its address, and its core channel's port (0: ask its
// portmapper).
struct Gateway {
    std::string name;
    rpc::Endpoint core;
};

// GPIB_LAN_GATEWAY=HOST[:PORT], as the environment has it; or why it names no gateway.
Result<Gateway> gatewayFrom(const char *setting);

// The boards a gateway file names, in lines "gpibN = HOST[:PORT]" (N from 0 to 15; # begins a
// comment), each the HOST[:PORT] text; or why the text is not such a file (its line named).
Result<std::map<int, std::string>> readGatewayFile(const std::string &text);

// Each board's gateway, or why it has none: the files' (later files over earlier ones; a file that
// is not there names nothing), then GPIB_LAN_GATEWAY, when set, board 0's over them.
std::map<int, Result<Gateway>> gatewaysOf(const char *setting, const std::vector<std::string> &files);
// The files the driver reads: the machine's, then the user's own (on Windows %ProgramData% and
// %APPDATA%, each's picoamp\gateway.conf).
std::vector<std::string> gatewayFiles();

class Client {
public:
    explicit Client(Gateway gateway) : gateway_(std::move(gateway)) {}

    struct Reply {
        rpc::Accepted how = rpc::Accepted::success;
        std::string results;
    };
    // The longest reply taken: the most a read asks for, and its headers.
    static constexpr std::size_t kLongestReply = (1U << 20) + 4096;

    // One call of the core channel, answered within ms milliseconds (the connection made first, if
    // need be, within the same time); or why it was not, said for the user.
    Result<Reply> call(std::uint32_t procedure, std::string_view arguments, int ms);

    // The abort channel's device_abort for lid, at the port the gateway gave with its links: it ends
    // a call of lid's in progress on the core channel with error 23. Its own connection, so that a
    // call waiting on the core channel does not hold it. The gateway's answer, or why none came.
    Result<std::int32_t> abort(std::int32_t lid, int ms);
    void abortPortIs(std::uint16_t port) { abortPort_ = port; }

    // The interrupt channel the gateway calls on the current connection, asked for with
    // create_intr_chan at the first wait that wants it. Empty when the gateway has none (it refuses
    // the call, or this end cannot listen): the driver then polls. Or why the gateway did not answer.
    Result<std::shared_ptr<Interrupts>> interrupts(int ms);

    // Counts the connections made: a link belongs to the connection it was made on.
    std::uint64_t generation() const;
    const Gateway &gateway() const { return gateway_; }
    // After fork, in the child: the parent's connection is the parent's, never written by the child.
    void forget() noexcept;

private:
    Result<> connect(int ms);
    void drop() noexcept;

    Gateway gateway_;
    mutable std::mutex lock_;
    rpc::Socket socket_;
    std::uint64_t generation_ = 0;
    std::uint32_t xid_ = 0x4c414e00;
    std::atomic<std::uint16_t> abortPort_{0};
    std::mutex abortLock_;
    rpc::Socket abortSocket_;  // under abortLock_
    std::uint32_t abortXid_ = 0x41424f00;
    std::mutex interruptsLock_;                // over the asking, so that it is asked once
    std::shared_ptr<Interrupts> interrupts_;   // under lock_
    std::uint64_t interruptsGeneration_ = 0;  // the connection they were asked on (under lock_)
    bool interruptsMade_ = false;             // and whether the gateway took them (under lock_)
};

}  // namespace lan
