// SPDX-License-Identifier: MIT
#pragma once
// ONC RPC messages (RFC 5531): a call's header before its arguments, a reply's header before its
// results. Credentials and verifiers are taken as any flavor and never looked at: VXI-11 has no
// authentication, and its clients send AUTH_NONE.
#include <cstdint>
#include <string>
#include <string_view>

#include "rpc/xdr.h"
#include "sim/common/result.h"

namespace rpc {

using sim::Result;

inline constexpr std::uint32_t kRpcVersion = 2;
// The most an opaque_auth carries (RFC 5531 §8.2).
inline constexpr std::size_t kLongestAuth = 400;

struct CallHeader {
    std::uint32_t xid = 0;
    std::uint32_t rpcVersion = kRpcVersion;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
};

// How a server answers a call it accepted (accept_stat).
enum class Accepted : std::uint32_t {
    success = 0,
    programUnavailable = 1,
    programMismatch = 2,  // followed by the lowest and highest version served
    procedureUnavailable = 3,
    garbageArguments = 4,
    systemError = 5,
};

// The call's header, written with AUTH_NONE, then its arguments.
std::string callOf(const CallHeader &call, std::string_view arguments);
// A call's header, read from its record; r is then at its arguments. Fails on a record that is not
// a call (a reply, or cut short).
Result<CallHeader> readCall(XdrReader &r);

// An accepted reply to xid: how it was accepted, then its results (or, for programMismatch, the
// lowest and highest version).
std::string replyOf(std::uint32_t xid, Accepted how, std::string_view results = {});
// The reply a call with the wrong RPC version gets: denied, RPC_MISMATCH, version 2 alone.
std::string rpcMismatchOf(std::uint32_t xid);

// A reply's header as a client reads it: r is then at its results.
struct ReplyHeader {
    std::uint32_t xid = 0;
    bool accepted = false;  // false: denied (RPC or authentication mismatch)
    Accepted how = Accepted::success;
};
Result<ReplyHeader> readReply(XdrReader &r);

}  // namespace rpc
