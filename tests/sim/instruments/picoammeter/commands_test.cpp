// SPDX-License-Identifier: MIT
// The picoammeter's option commands: what each one sets, as the machine status word shows it, and
// what a refused group raises in the error word while changing nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/instruments/picoammeter/meter_rig.h"

namespace {

using namespace meter_test;
using sim::Picoammeter;

struct Case {
    std::vector<std::string> writes;
    std::string status;  // U0 after the writes
};

std::string label(const std::vector<std::string> &writes)
{
    std::string all;
    for (const std::string &write : writes)
        all += "[" + write + "]";
    return all;
}

TEST(Commands, SetWhatTheStatusWordShows)
{
    const std::vector<Case> cases = {
        {{}, u0()},
        {{"X"}, u0()},
        {{"A2X"}, u0({"A2"})},
        {{"B3X"}, u0({"B3"})},
        {{"C0X"}, u0({"C0"})},
        {{"C2X"}, u0({"C1"})},
        {{"DHELLO WORLDX"}, u0({"D1"})},
        {{"DHELLOX", "DX"}, u0({"D0"})},
        {{"F1X"}, u0({"F1"})},
        {{"G7X"}, u0({"G7"})},
        {{"K3X"}, u0({"K3"})},
        {{"M137X"}, u0({"M137"})},
        {{"M1X"}, u0({"M001"})},
        {{"N512X"}, u0({"N512"})},
        {{"O1X"}, u0({"O1"})},
        {{"P1X"}, u0({"P1"})},
        {{"R7X"}, u0({"R7"})},
        {{"S0X"}, u0({"S0"})},
        {{"T7X"}, u0({"T7"})},
        {{"V-100,1,0X"}, u0({"V10"})},
        {{"V60,1X", "V7X"}, u0({"V11"})},  // the source range stays until changed
        {{"V1,,0X"}, u0({"V00"})},
        {{"Y3X"}, u0({"Y3"})},
        {{"C0Z1X"}, u0({"C0", "Z1"})},
        {{"C0Z1X", "Z0X"}, u0({"C0", "Z0"})},
        {{"J0X"}, u0()},
        {{"W1.5Q0.25X"}, u0()},
        {{"R0C0O1X"}, u0({"C0", "O1"})},
        {{"R1 C0\r\n X"}, u0({"R1", "C0"})},
        // R8 keeps the range autorange is on: the 4 pA offset sits on 2 nA, 0.3 uA on 2 uA.
        {{"R8X"}, u0({"R1"})},
        {{"C0O1V300,1X", "R8X"}, u0({"C0", "O1", "V11", "R4"})},
        // Text waits for the X that executes it, across writes: here R5 runs with the status
        // word's X.
        {{"R3", "X"}, u0({"R3"})},
        {{"R3XR5"}, u0({"R5"})},
        {{"R3XR5", "G1X"}, u0({"R5", "G1"})},
        {{"R3XR5XR6X"}, u0({"R6"})},
    };
    for (const Case &c : cases) {
        MeterRig bench;
        bench.write(c.writes);
        EXPECT_EQ(bench.ask("U0X"), c.status) << label(c.writes);
        EXPECT_EQ(bench.ask("U1X"), u1()) << label(c.writes);
    }
}

TEST(Commands, ARefusedGroupChangesNothingAndRaisesItsError)
{
    struct Refused {
        std::string write;
        Error error;
    };
    const std::vector<Refused> cases = {
        {"E1X", Picoammeter::kInvalidCommand},
        {"H1X", Picoammeter::kInvalidCommand},  // no front panel to press
        {"r3X", Picoammeter::kInvalidCommand},
        {"R3E1X", Picoammeter::kInvalidCommand},
        {"Q-1X", Picoammeter::kInvalidCommand},
        {"R3%X", Picoammeter::kInvalidCommand},
        {"R9X", Picoammeter::kInvalidOption},
        {"RX", Picoammeter::kInvalidOption},
        {"R3O2X", Picoammeter::kInvalidOption},
        {"A3X", Picoammeter::kInvalidOption},
        {"B5X", Picoammeter::kInvalidOption},
        {"C3X", Picoammeter::kInvalidOption},
        {"F2X", Picoammeter::kInvalidOption},
        {"G8X", Picoammeter::kInvalidOption},
        {"J1X", Picoammeter::kInvalidOption},
        {"K4X", Picoammeter::kInvalidOption},
        {"L2X", Picoammeter::kInvalidOption},
        {"M64X", Picoammeter::kInvalidOption},  // RQS is no condition to ask for
        {"M256X", Picoammeter::kInvalidOption},
        {"N513X", Picoammeter::kInvalidOption},
        {"P2X", Picoammeter::kInvalidOption},
        {"Q1000X", Picoammeter::kInvalidOption},
        {"S2X", Picoammeter::kInvalidOption},
        {"T8X", Picoammeter::kInvalidOption},
        {"U10X", Picoammeter::kInvalidOption},
        {"W1.2.3X", Picoammeter::kInvalidOption},
        {"Y5X", Picoammeter::kInvalidOption},
        {"Z2X", Picoammeter::kInvalidOption},
        {"V506,1X", Picoammeter::kInvalidOption},
        {"V,1X", Picoammeter::kInvalidOption},
        {"V1,2X", Picoammeter::kInvalidOption},
        {"V1,0,0,0X", Picoammeter::kInvalidOption},
        {"V1.2.3X", Picoammeter::kInvalidOption},
        {"V60X", Picoammeter::kSourceConflict},  // beyond the 50 V range
        {"R3V-51,0X", Picoammeter::kSourceConflict},
        {"Z1X", Picoammeter::kZeroCheck},  // the baseline would be the shunted input
        // The rel baseline cannot be an overflow: 50 V into 1 GOhm on the 2 nA range.
        {"C0O1V50R1Z1X", Picoammeter::kConflict},
    };
    for (const Refused &c : cases) {
        MeterRig bench;
        bench.write(c.write);
        EXPECT_EQ(bench.ask("U0X"), u0()) << c.write;
        EXPECT_EQ(bench.ask("U1X"), u1({c.error})) << c.write;
        EXPECT_EQ(bench.ask("U1X"), u1()) << c.write << ": reading the error word clears it";
    }
}

TEST(Commands, AGroupAfterARefusedOneStillExecutes)
{
    MeterRig bench;
    bench.write("R9XR3X");
    EXPECT_EQ(bench.ask("U0X"), u0({"R3"}));
    EXPECT_EQ(bench.ask("U1X"), u1({Picoammeter::kInvalidOption}));
}

TEST(Commands, ErrorsOfSeveralGroupsAddUpUntilRead)
{
    MeterRig bench;
    bench.write({"E1X", "R9X", "V60X"});
    EXPECT_EQ(bench.ask("U1X"),
              u1({Picoammeter::kInvalidCommand, Picoammeter::kInvalidOption, Picoammeter::kSourceConflict}));
}

TEST(Remote, ProgrammingInLocalIsRefusedUntilRemoteIsEnabled)
{
    MeterRig bench;
    bench.device->remote(false);
    bench.write("R3X");
    bench.device->remote(true);
    EXPECT_EQ(bench.ask("U0X"), u0());
    EXPECT_EQ(bench.ask("U1X"), u1({Picoammeter::kNoRemote}));

    // After go-to-local, being addressed to listen with REN true is remote again.
    bench.device->goToLocal();
    bench.write("R3X");
    EXPECT_EQ(bench.ask("U0X"), u0({"R3"}));
    EXPECT_EQ(bench.ask("U1X"), u1());
}

TEST(Setup, DeviceClearRestoresTheSavedSetupAndLeavesOperateAsItWas)
{
    const std::vector<Case> cases = {
        {kRun + std::vector<std::string>{"G1A1T3M8N10X"}, u0({"O1"})},
        {{"R3G1X", "L1X", "R5Y2X"}, u0({"R3", "G1"})},
        {{"R3G1L1X", "L0X"}, u0()},
        {{"R3L1G1X"}, u0({"R3"})},  // the setup as it was when L1 came
        {{"C0Z1DHIX"}, u0()},       // rel and the display text are no part of a setup
    };
    for (const Case &c : cases) {
        MeterRig bench;
        bench.write(c.writes);
        bench.device->clear();
        EXPECT_EQ(bench.ask("U0X"), c.status) << label(c.writes);
    }
}

TEST(Setup, DeviceClearDropsWaitingTextTheQueuedWordAndTheSourceValue)
{
    MeterRig bench;
    bench.write(kRun + std::vector<std::string>{"U2X", "R5"});
    bench.device->clear();
    EXPECT_EQ(bench.ask("X"), "CDCA+4.00000E-12");  // a reading, not U2; R5 never executes
    EXPECT_EQ(bench.ask("U8X"), "+0.00000E+00");
    EXPECT_EQ(bench.ask("C0X"), "NDCA+4.00000E-12");  // correction gone, the source at 0 V
}

TEST(Setup, FactorySetupIsNowAndAfterEveryClear)
{
    MeterRig bench;
    bench.write({"R3G1L1X", "R4L0X"});
    EXPECT_EQ(bench.ask("U0X"), u0());
    bench.write("R6X");
    bench.device->clear();
    EXPECT_EQ(bench.ask("U0X"), u0());
}

}  // namespace
