// SPDX-License-Identifier: MIT
#pragma once
// What a VXI-11 client names in create_link, read as LAN/GPIB gateways in use read it (VXI-11.2):
// "gpib0,22" the device at primary address 22, "gpib0,22,5" with secondary address 5 (written as
// 0 to 30, or as the GPIB byte 96 to 126), "gpib0" the interface itself, "inst0" the gateway's own
// default instrument. "hpib" for "gpib", and the interface's number left out, are taken too.
// A name that is refused says which error the gateway answers.
#include <string_view>

#include "rpc/vxi11.h"

namespace sim::gateway {

struct DeviceName {
    enum class Kind { device, interface, instrument, refused } kind = Kind::refused;
    int pad = 0;
    int sad = 0;  // 0: none; else 0x60 to 0x7e, as ibdev takes it
    rpc::vxi11::Error refusal = rpc::vxi11::noError;
};

DeviceName readDeviceName(std::string_view name);

}  // namespace sim::gateway
