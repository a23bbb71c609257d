// SPDX-License-Identifier: MIT
#pragma once
// Resource names as device files write them: GPIB0::22::INSTR, GPIB::22::INSTR (board 0) and
// GPIB0::22::5::INSTR (secondary address 5). Other interface types (TCPIP, ASRL, USB, ...) and a
// board's own resource (GPIB0::INTFC) place no device on a GPIB bus.
#include <optional>
#include <string>
#include <string_view>

#include "sim/common/result.h"

namespace sim {

struct GpibAddress {
    int board = 0;
    int pad = 0;  // 1 to 30: 0 is the board's own
    int sad = 0;  // 0 for none, else 0x60 + the secondary address (0 to 30), as ibdev takes it
};

struct ResourceName {
    std::optional<GpibAddress> address;  // a GPIB instrument
    std::string notADevice;              // else why it places no device on the bus
};

// A malformed GPIB instrument name is an error; anything that is not one is told apart, not refused.
Result<ResourceName> parseResourceName(std::string_view text);

}  // namespace sim
