// SPDX-License-Identifier: MIT
// The names VXI-11 clients give create_link, read as LAN/GPIB gateways read them: what each opens,
// or the error a gateway answers.
#include <gtest/gtest.h>

#include <vector>

#include "sim/gateway/device_name.h"

namespace {

using sim::gateway::DeviceName;
using Kind = DeviceName::Kind;
namespace vxi11 = rpc::vxi11;

// A refused name must carry the right error as well as the refusal, since clients tell a bad
// spelling from a bad address by it.
TEST(DeviceNames, OpenWhatGatewaysOpenAndRefuseWithTheirErrors)
{
    struct Case {
        const char *name;
        Kind kind;
        int pad;
        int sad;
        vxi11::Error refusal;
    };
    // A secondary address may be given as 0 to 30 or as its bus byte, 96 to 126: 5 becomes 0x60 +
    // 5 = 0x65, while 96 is 0x60 already. So 31 and 127 fall outside both ranges. A number out of
    // range is an invalid address, but four digits, as in 2222, are a syntax error.
    const std::vector<Case> cases = {
        {"gpib0,22", Kind::device, 22, 0, vxi11::noError},
        {"GPIB0,22", Kind::device, 22, 0, vxi11::noError},
        {"hpib,22", Kind::device, 22, 0, vxi11::noError},
        {"gpib,9", Kind::device, 9, 0, vxi11::noError},
        {"gpib0,22,5", Kind::device, 22, 0x65, vxi11::noError},
        {"gpib0,9,3", Kind::device, 9, 0x63, vxi11::noError},
        {"gpib0,18,96", Kind::device, 18, 0x60, vxi11::noError},
        {"gpib0", Kind::interface, 0, 0, vxi11::noError},
        {"hpib0", Kind::interface, 0, 0, vxi11::noError},
        {"inst0", Kind::instrument, 0, 0, vxi11::noError},
        {"inst1", Kind::refused, 0, 0, vxi11::deviceNotAccessible},
        {"gpib1,22", Kind::refused, 0, 0, vxi11::deviceNotAccessible},
        {"gpib6", Kind::refused, 0, 0, vxi11::deviceNotAccessible},
        {"gpib0,31", Kind::refused, 0, 0, vxi11::invalidAddress},
        {"gpib0,0", Kind::refused, 0, 0, vxi11::invalidAddress},
        {"gpib0,22,31", Kind::refused, 0, 0, vxi11::invalidAddress},
        {"gpib0,22,127", Kind::refused, 0, 0, vxi11::invalidAddress},
        {"gpib0,", Kind::refused, 0, 0, vxi11::syntaxError},
        {"gpib0,22,", Kind::refused, 0, 0, vxi11::syntaxError},
        {"gpib0,x", Kind::refused, 0, 0, vxi11::syntaxError},
        {"gpib0,2222", Kind::refused, 0, 0, vxi11::syntaxError},
        {"xyz", Kind::refused, 0, 0, vxi11::syntaxError},
        {"", Kind::refused, 0, 0, vxi11::syntaxError},
        {"hislip0", Kind::refused, 0, 0, vxi11::syntaxError},
    };
    for (const Case &c : cases) {
        // The trace names the row in each failure below, since the expectations print values
        // alone.
        SCOPED_TRACE(c.name);
        const DeviceName named = sim::gateway::readDeviceName(c.name);
        EXPECT_EQ(named.kind, c.kind);
        EXPECT_EQ(named.refusal, c.refusal);
        // For the other kinds the table's zeros are fillers, so the addresses are compared for
        // devices alone.
        if (c.kind == Kind::device) {
            EXPECT_EQ(named.pad, c.pad);
            EXPECT_EQ(named.sad, c.sad);
        }
    }
}

}  // namespace
