// The instrument model on its own: command strings to settings, settings and circuit to reading bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/picoammeter.h"

namespace {

using sim::Circuit;
using sim::Picoammeter;

// The settings in the instrument's own words, plus Z when a zero correction is stored and ERR when
// the serial poll reports an invalid command (polling clears it, as on the instrument).
std::string settings(Picoammeter &meter)
{
    const auto &m = meter.meter();
    const auto &s = meter.source();
    char text[96];
    // Volts are printed to the millivolt, so smaller differences do not show in a comparison. The
    // G digit is inverted: prefix on prints as G0, prefix off as G1.
    std::snprintf(text, sizeof text, "R%d C%d O%d V%.3f,%d,%d G%d Y%d", m.range, m.zeroCheck ? 1 : 0, s.operate ? 1 : 0,
                  s.volts, s.range, s.limit, m.prefix ? 0 : 1, m.terminator);
    // The serial poll makes this function change the meter: a second call after a refused command
    // would no longer show ERR.
    return std::string(text) + (m.zeroCorrection ? " Z" : "") +
           ((meter.serialPoll() & Picoammeter::kInvalidCommand) != 0 ? " ERR" : "");
}

// Autorange, zero check on, the source in standby at 0 V on its low range with limit 1, prefix on
// and terminator 0. A refused case expects this text plus ERR, which shows that nothing else
// moved.
const std::string kPowerUp = "R0 C1 O0 V0.000,0,1 G0 Y0";

TEST(Commands, TakeEffectOnlyWhenTheWholeGroupIsValid)
{
    struct Case {
        std::vector<std::string> writes;
        std::string expected;
    };
    // R3Q1X leaves the range at R0, because the invalid Q1 refuses the valid R3 in the same group.
    // R3XR9X ends at R3 with an error, because the first X had already executed its group. The
    // voltage is checked against the source range: V60 is refused on range 0 but accepted as
    // V60,1, while V506 is too much even for range 1. Spaces and line ends inside a group are
    // skipped, but a lower-case letter is refused.
    const std::vector<Case> cases = {
        {{}, kPowerUp},
        {{"X"}, kPowerUp},
        {{"R3X"}, "R3 C1 O0 V0.000,0,1 G0 Y0"},
        {{"R0C0O1X"}, "R0 C0 O1 V0.000,0,1 G0 Y0"},
        {{"C2X", "C0X"}, "R0 C0 O0 V0.000,0,1 G0 Y0 Z"},
        {{"V0.300X"}, "R0 C1 O0 V0.300,0,1 G0 Y0"},
        {{"V+1E1X"}, "R0 C1 O0 V10.000,0,1 G0 Y0"},
        {{"V-100,1,0X"}, "R0 C1 O0 V-100.000,1,0 G0 Y0"},
        {{"V60,1X", "V7X"}, "R0 C1 O0 V7.000,1,1 G0 Y0"},  // the range stays until changed
        {{"G1Y3X"}, "R0 C1 O0 V0.000,0,1 G1 Y3"},
        {{"R1 C0\r\n X"}, "R1 C0 O0 V0.000,0,1 G0 Y0"},
        // Refused: the state stays as it was and the error shows in the serial poll.
        {{"R3"}, kPowerUp + " ERR"},
        {{"R8X"}, kPowerUp + " ERR"},
        {{"Q1X"}, kPowerUp + " ERR"},
        {{"R3Q1X"}, kPowerUp + " ERR"},
        {{"r3X"}, kPowerUp + " ERR"},
        {{"RX"}, kPowerUp + " ERR"},
        {{"O2X"}, kPowerUp + " ERR"},
        {{"Y5X"}, kPowerUp + " ERR"},
        {{"V60X"}, kPowerUp + " ERR"},
        {{"V506,1X"}, kPowerUp + " ERR"},
        {{"V,1X"}, kPowerUp + " ERR"},
        {{"V1,2X"}, kPowerUp + " ERR"},
        {{"V1,0,0,0X"}, kPowerUp + " ERR"},
        {{"V1.2.3X"}, kPowerUp + " ERR"},
        // Groups execute one by one; what follows the last X never does.
        {{"R3XR9X"}, "R3 C1 O0 V0.000,0,1 G0 Y0 ERR"},
        {{"R3XR5"}, "R3 C1 O0 V0.000,0,1 G0 Y0 ERR"},
    };
    for (const Case &c : cases) {
        // Each case starts from a new meter at power-up, so its expected text depends on its own
        // writes alone.
        Picoammeter meter{Circuit{}};
        std::string all;
        for (const std::string &write : c.writes) {
            meter.listen(write);
            // Collects the writes for the failure message, for example [C2X][C0X], so that the
            // boundaries between them stay visible.
            all += "[" + write + "]";
        }
        EXPECT_EQ(settings(meter), c.expected) << all;
    }
}

// The run a bench program performs: zero correction, then the source on at 0.300 V.
const std::vector<std::string> kRun = {"R0X", "C2X", "C0X", "O1X", "V0.300X"};

TEST(Readings, FollowFromTheSettingsAndTheCircuit)
{
    struct Case {
        const char *name;
        std::vector<std::string> writes;
        double resistance;
        std::string reading;
    };
    // C2 has to come while zero check still shows the bare offset: it stores the 4 pA, and C0 then
    // lets the corrected current through. Two cases put 50 V across 1 kOhm, which would drive 50
    // mA. With limit 0 the source stops at 25 uA, which the meter can show; with the default limit
    // 2.5 mA flows, above the top range, and the reading overflows. At 0.1234 uV into 1 MOhm the
    // current is 123.4 fA, or 12.34 steps of 10 fA, so 1.2000E-13 is sent.
    const std::vector<Case> cases = {
        {"power-up: zero check shows the offset", {}, 1e9, "ZDCA+4.0000E-12\r\n"},
        {"the run", kRun, 1e9, "NDCA+3.0000E-10\r\n"},
        {"the run, 1 MOhm", kRun, 1e6, "NDCA+3.0000E-07\r\n"},
        {"without zero correction the offset adds", {"C0X", "O1X", "V0.3X"}, 1e9, "NDCA+3.0400E-10\r\n"},
        {"in standby no current flows", {"C2X", "C0X", "V0.3X"}, 1e9, "NDCA+0.0000E+00\r\n"},
        {"zero check on after correction reads zero", {"C2X"}, 1e9, "ZDCA+0.0000E+00\r\n"},
        {"negative source", {"C2X", "C0X", "O1X", "V-0.3X"}, 1e9, "NDCA-3.0000E-10\r\n"},
        {"fixed range that holds the current", {"R4X", "C2X", "C0X", "O1X", "V0.3X"}, 1e6, "NDCA+3.0000E-07\r\n"},
        {"fixed range too small overflows", {"R1X", "C2X", "C0X", "O1X", "V0.3X"}, 1e6, "ODCA+9.9999E+99\r\n"},
        {"25 uA limit clamps the current", {"C2X", "C0X", "O1X", "V50,0,0X"}, 1e3, "NDCA+2.5000E-05\r\n"},
        {"2.5 mA limit is beyond the top range", {"C2X", "C0X", "O1X", "V50X"}, 1e3, "ODCA+9.9999E+99\r\n"},
        {"10 fA resolution on the 2 nA range", {"C2X", "C0X", "O1X", "V0.0000001234X"}, 1e6, "NDCA+1.2000E-13\r\n"},
        {"G1 drops the prefix", {"R0X", "C2X", "C0X", "O1X", "V0.300X", "G1X"}, 1e9, "+3.0000E-10\r\n"},
        {"Y1 LF CR", {"Y1X"}, 1e9, "ZDCA+4.0000E-12\n\r"},
        {"Y2 CR", {"Y2X"}, 1e9, "ZDCA+4.0000E-12\r"},
        {"Y3 LF", {"Y3X"}, 1e9, "ZDCA+4.0000E-12\n"},
        {"Y4 no terminator", {"Y4X"}, 1e9, "ZDCA+4.0000E-12"},
    };
    for (const Case &c : cases) {
        Circuit circuit;
        // The resistance is set before the meter is built, since the meter is constructed from
        // this circuit.
        circuit.resistance = c.resistance;
        Picoammeter meter{circuit};
        for (const std::string &write : c.writes)
            meter.listen(write);
        EXPECT_EQ(meter.talk().bytes, c.reading) << c.name;
    }
}

TEST(DeviceClear, RestoresTheMeterButLeavesTheSourceOn)
{
    Picoammeter meter{Circuit{}};
    for (const std::string &write : kRun)
        meter.listen(write);
    // Q1 is invalid, so this group is refused and leaves an error for the clear to remove; G1 does
    // not take effect either.
    meter.listen("G1Q1X");
    meter.clear();
    // No Z and no ERR: the clear dropped the correction and the error and turned zero check back
    // on, but O1 and 0.300 V are still there.
    EXPECT_EQ(settings(meter), "R0 C1 O1 V0.300,0,1 G0 Y0");
    // Zero check goes off without a new C2, so the reading is 3.0E-10 plus the 4 pA offset,
    // 3.04E-10.
    meter.listen("C0X");
    // Correction gone, source still driving the resistor.
    EXPECT_EQ(meter.talk().bytes, "NDCA+3.0400E-10\r\n");
}

TEST(Noise, IsRepeatableWithASeedAndAbsentWithout)
{
    Circuit noisy;
    noisy.noise = 1e-12;
    noisy.seed = 42;
    // A new meter for each call restarts the noise from the seed, and the braced list makes the
    // three talks run from left to right.
    const auto readings = [](const Circuit &circuit) {
        Picoammeter meter{circuit};
        for (const std::string &write : kRun)
            meter.listen(write);
        return std::vector<std::string>{meter.talk().bytes, meter.talk().bytes, meter.talk().bytes};
    };
    const auto first = readings(noisy);
    EXPECT_EQ(readings(noisy), first);
    // Within one series successive talks must differ; otherwise a meter repeating a single noisy
    // value would pass the comparison above.
    EXPECT_NE(first[0], first[1]);
    noisy.seed = 43;
    EXPECT_NE(readings(noisy), first);
    // A default circuit adds no noise, so all three readings are exactly 0.3 V over its 1 GOhm.
    EXPECT_EQ(readings(Circuit{}), std::vector<std::string>(3, "NDCA+3.0000E-10\r\n"));
}

}  // namespace
