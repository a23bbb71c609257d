// SPDX-License-Identifier: MIT
#pragma once
// The portmapper (RFC 1833), version 2: how a client finds the port of an RPC program. The
// gateway registers its core channel with the system's portmapper (SET, UNSET) or answers GETPORT
// and DUMP itself; a client asks GETPORT.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "rpc/fields.h"

namespace rpc::portmap {

inline constexpr std::uint32_t kProgram = 100000;
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint16_t kPort = 111;

enum Procedure : std::uint32_t { null = 0, set = 1, unset = 2, getPort = 3, dump = 4 };

inline constexpr std::uint32_t kTcp = 6;
inline constexpr std::uint32_t kUdp = 17;

// The arguments of SET, UNSET and GETPORT, and one row of DUMP's answer.
struct Mapping {
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t protocol = kTcp;
    std::uint32_t port = 0;
    static constexpr auto kFields =
        std::make_tuple(&Mapping::program, &Mapping::version, &Mapping::protocol, &Mapping::port);
};

// DUMP's answer: a list of mappings, each after a true, the end a false.
std::string dumpOf(const std::vector<Mapping> &mappings);
// Read back, at most longest rows (a list that goes on is refused).
sim::Result<std::vector<Mapping>> readDump(XdrReader &r, std::size_t longest);

}  // namespace rpc::portmap
