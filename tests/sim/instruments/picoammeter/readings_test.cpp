// SPDX-License-Identifier: MIT
// The picoammeter's readings: from the settings and the circuit to the bytes a talk sends, in every
// data format, function and resolution, with rel, the filter and noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "sim/instruments/picoammeter/meter_rig.h"
#include "sim/common/numbers.h"

namespace {

using namespace meter_test;

// The factory status word already shows S1, so appending this to a run names the 5 1/2 digits
// without changing them. It is a list of writes so that operator+ can join it to kRun.
const std::vector<std::string> kFine = {"S1X"};

// The expected currents are the source voltage over the resistance, plus the 4 pA offset unless C2
// and C0 have corrected it away. With 0.3 V and 1 GOhm that is 300 pA corrected and 304 pA
// uncorrected.
TEST(Readings, FollowFromTheSettingsAndTheCircuit)
{
    // The writes reach the meter in order, one listen call each, and the reading is compared byte
    // for byte, terminator included.
    struct Case {
        const char *name;
        double resistance;
        std::vector<std::string> writes;
        std::string reading;
    };
    // In the 2 nA cases 0.1234 uV over 1 MOhm is 123.4 fA, which steps of 10 fA turn into 120 fA
    // and steps of 100 fA into 100 fA. In the binary counts, 04 93 e0 is 300000 and f1 is -15 as a
    // signed byte. Rel takes 300 pA from the 900 pA that 0.9 V drives, and gives zero in ohms
    // because 0.6 V finds the same 1 GOhm.
    const std::vector<Case> cases = {
        {"power-up: zero check shows the offset", 1e9, {}, "CDCA+4.00000E-12\r\n"},
        {"the bench program's run", 1e9, kRun, "NDCA+3.00000E-10\r\n"},
        {"the run at 5 1/2 digits", 1e9, kRun + kFine, "NDCA+3.00000E-10\r\n"},
        {"the run at 4 1/2 digits", 1e9, kRun + std::vector<std::string>{"S0X"}, "NDCA+3.0000E-10\r\n"},
        {"the run, 1 MOhm", 1e6, kRun + kFine, "NDCA+3.00000E-07\r\n"},
        {"without zero correction the offset adds", 1e9, {"S1C0O1V0.3X"}, "NDCA+3.04000E-10\r\n"},
        {"in standby no current flows", 1e9, {"S1C2X", "C0V0.3X"}, "NDCA+0.00000E+00\r\n"},
        {"zero check on after correction reads zero", 1e9, {"S1C2X"}, "CDCA+0.00000E+00\r\n"},
        {"negative source", 1e9, {"S1C2X", "C0O1V-0.3X"}, "NDCA-3.00000E-10\r\n"},
        // Rounded to the range's resolution: 10 fA on 2 nA, 100 fA on 20 nA at 5 1/2 digits.
        {"2 nA range, 5 1/2 digits", 1e6, {"S1C2X", "C0O1V0.0000001234X"}, "NDCA+1.20000E-13\r\n"},
        {"2 nA range, 4 1/2 digits", 1e6, {"S0C2X", "C0O1V0.0000001234X"}, "NDCA+1.0000E-13\r\n"},
        {"20 nA range, 5 1/2 digits", 1e6, {"S1C2X", "C0O1V0.01234567X"}, "NDCA+1.23457E-08\r\n"},
        {"20 nA range, 4 1/2 digits", 1e6, {"S0C2X", "C0O1V0.01234567X"}, "NDCA+1.2346E-08\r\n"},
        {"fixed range that holds the current", 1e6, {"S1R4C2X", "C0O1V0.3X"}, "NDCA+3.00000E-07\r\n"},
        {"fixed range too small overflows", 1e6, {"S1R1C2X", "C0O1V0.3X"}, "ODCA+9.9999E+99\r\n"},
        {"negative overflow", 1e6, {"S1R1C2X", "C0O1V-0.3X"}, "ODCA-9.9999E+99\r\n"},
        {"the 25 uA limit clamps the current and marks it", 1e3, {"S1C2X", "C0O1V50,0,0X"}, "LDCA+2.50000E-05\r\n"},
        {"2.5 mA limit is beyond the top range", 1e3, {"S1C2X", "C0O1V50X"}, "ODCA+9.9999E+99\r\n"},
        {"G1 drops the prefix", 1e9, kRun + kFine + std::vector<std::string>{"G1X"}, "+3.00000E-10\r\n"},
        {"G2 adds the location, 000 for a live reading", 1e9, kRun + kFine + std::vector<std::string>{"G2X"},
         "NDCA+3.00000E-10,000\r\n"},
        {"G3 the location without prefix", 1e9, kRun + kFine + std::vector<std::string>{"G3X"}, "+3.00000E-10,000\r\n"},
        {"G4 single float, least significant byte first", 1e9, kRun + kFine + std::vector<std::string>{"G4X"},
         "N\x3f\xed\xa4\x2f"},
        {"G5 single float, most significant byte first", 1e9, kRun + kFine + std::vector<std::string>{"G5X"},
         "N\x2f\xa4\xed\x3f"},
        // 300000 counts times 10^-15.
        {"G6 counts and exponent, reversed", 1e9, kRun + kFine + std::vector<std::string>{"G6X"},
         std::string("N\xf1\xe0\x93\x04", 5)},
        {"G7 counts and exponent", 1e9, kRun + kFine + std::vector<std::string>{"G7X"},
         std::string("N\x04\x93\xe0\xf1", 5)},
        {"Y1 LF CR", 1e9, {"S1Y1X"}, "CDCA+4.00000E-12\n\r"},
        {"Y2 CR", 1e9, {"S1Y2X"}, "CDCA+4.00000E-12\r"},
        {"Y3 LF", 1e9, {"S1Y3X"}, "CDCA+4.00000E-12\n"},
        {"Y4 no terminator", 1e9, {"S1Y4X"}, "CDCA+4.00000E-12"},
        {"F1 resistance from the source and the current", 1e9, kRun + kFine + std::vector<std::string>{"F1X"},
         "NOHM+1.00000E+09\r\n"},
        {"F1 with no current is an ohms overflow", 1e9, {"S1C2X", "C0F1X"}, "OOHM+9.9999E+99\r\n"},
        {"F1 with the current over range is an ohms underflow",
         1e6,
         {"S1R1C2X", "C0O1V0.3F1X"},
         "OOHM+0.00000E+00\r\n"},
        {"Z1 subtracts the baseline", 1e9, kRun + kFine + std::vector<std::string>{"Z1X", "V0.9X"},
         "ZDCA+6.00000E-10\r\n"},
        {"Z1 in ohms", 1e9, kRun + kFine + std::vector<std::string>{"Z1F1X", "V0.6X"}, "ZOHM+0.00000E+00\r\n"},
        {"Z0 ends rel", 1e9, kRun + kFine + std::vector<std::string>{"Z1X", "Z0X"}, "NDCA+3.00000E-10\r\n"},
        {"zero check outranks the limit mark", 1e3, {"S1O1V50,0,0X"}, "CDCA+4.00000E-12\r\n"},
        {"A, D, J, K change no reading", 1e9, kRun + kFine + std::vector<std::string>{"A2DHIJ0X", "K1X"},
         "NDCA+3.00000E-10\r\n"},
    };
    for (const Case &c : cases) {
        sim::Circuit circuit;
        circuit.resistance = c.resistance;
        // A new rig for each case, since settings, rel and zero correction persist from write to
        // write.
        MeterRig bench(circuit);
        bench.write(c.writes);
        // This uses read() because ask() strips trailing CR and LF, which would make the Y cases
        // indistinguishable.
        EXPECT_EQ(bench.read(), c.reading) << c.name;
    }
}

TEST(Readings, EndWithEoiUnlessKSaysOtherwise)
{
    for (const auto &[command, eoi] :
         std::vector<std::pair<std::string, bool>>{{"K0X", true}, {"K1X", false}, {"K2X", true}, {"K3X", false}}) {
        MeterRig bench;
        bench.write(command);
        // The rig's read() keeps only the bytes, so the EOI flag has to come from talk() itself.
        EXPECT_EQ(bench.device->talk().eoi, eoi) << command;
        bench.write("U0X");
        EXPECT_EQ(bench.device->talk().eoi, eoi) << command << ", a status word";
    }
}

// Takes count talks in a row and parses their numbers. It needs a text format with the
// four-character prefix, such as NDCA, which substr(4) skips; under G1 the same cut would remove
// digits. std::stod stops at the terminator.
std::vector<double> values(MeterRig &bench, int count)
{
    std::vector<double> read;
    for (int k = 0; k < count; ++k)
        read.push_back(std::stod(bench.read().substr(4)));
    return read;
}

// The resistance keeps its default, with which kRun reads 300 pA, so noise is the one departure
// from the plain circuit. Equal seeds must yield equal series, which both the repeatability and
// the filter tests build on.
sim::Circuit noisy(std::uint64_t seed)
{
    sim::Circuit circuit;
    circuit.noise = 1e-12;
    circuit.seed = seed;
    return circuit;
}

TEST(Noise, IsRepeatableWithASeedAndAbsentWithout)
{
    const auto readings = [](const sim::Circuit &circuit) {
        MeterRig bench(circuit);
        bench.write(kRun + kFine);
        // Braced initializers are evaluated left to right, so the three readings are stored in the
        // order they were taken.
        return std::vector<std::string>{bench.read(), bench.read(), bench.read()};
    };
    const auto first = readings(noisy(42));
    EXPECT_EQ(readings(noisy(42)), first);
    EXPECT_NE(first[0], first[1]) << "a continuous series has a new reading for every talk";
    EXPECT_NE(readings(noisy(43)), first);
    // A default circuit has no noise, so three talks must agree to the last byte.
    EXPECT_EQ(readings(sim::Circuit{}), std::vector<std::string>(3, "NDCA+3.00000E-10\r\n"));
}

// Two meters with the same seed see the same noise, so the plain one supplies the conversions that
// the filtered one averages. Its readings are themselves rounded to 10 fA, so their mean can be 5
// fA off, and rounding the filtered result adds up to 5 fA more; the tolerance of 15 fA covers
// both.
TEST(Filter, SendsTheMeanOfTheLastFourConversions)
{
    MeterRig plain(noisy(7));
    MeterRig filtered(noisy(7));
    plain.write(kRun + kFine);
    filtered.write(kRun + kFine + std::vector<std::string>{"P1X"});
    const std::vector<double> raw = values(plain, 6);
    const std::vector<double> mean = values(filtered, 6);
    // The filter does not wait to fill: the first reading after P1 is the mean of one conversion,
    // and none from before P1 enters it.
    EXPECT_DOUBLE_EQ(mean[0], raw[0]);
    // Each filtered reading is rounded to 10 fA after averaging.
    EXPECT_NEAR(mean[3], std::accumulate(raw.begin(), raw.begin() + 4, 0.0) / 4, 1.5e-14);
    // By the sixth reading the window has moved on: it holds raw[2] to raw[5], and the two oldest
    // have dropped out.
    EXPECT_NEAR(mean[5], std::accumulate(raw.begin() + 2, raw.begin() + 6, 0.0) / 4, 1.5e-14);
}

// A reading's number is printf's %+.<digits>E to the last digit, however the driver works it out:
// readings of every range at both resolutions, values a hair either side of half a digit, and
// values either side of a power of ten, where rounding carries into the exponent.
TEST(Numbers, AreWrittenAsPrintfWritesThemToTheLastDigit)
{
    // std::to_chars with a precision is specified to give what printf gives in the C locale, so it
    // serves as the reference. It writes a lowercase e and no plus sign, hence the two
    // adjustments. A negative zero would come out with both signs, and none of the loops below
    // passes one.
    const auto printfs = [](double value, int precision) {
        char text[80];
        const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, precision);
        std::string expected(text, written.ptr);
        std::replace(expected.begin(), expected.end(), 'e', 'E');
        return value < 0 ? expected : "+" + expected;
    };
    // ASSERT_EQ returns from this lambda only, so a mismatch is reported and the loops carry on
    // with the next value.
    const auto check = [&](double value, int precision) {
        ASSERT_EQ(sim::realText(value, 'E', precision, true), printfs(value, precision)) << "precision " << precision;
    };
    for (const double fullScale : {2e-9, 2e-8, 2e-7, 2e-6, 2e-5, 2e-4, 2e-3}) {
        for (const int precision : {4, 5}) {
            // As the meter rounds them: a whole number of counts of its resolution.
            const int fullCounts = precision == 4 ? 20000 : 200000;
            // For 2 nA at precision 5 this is 2e-9 / 200000, or 10 fA.
            const double resolution = fullScale / fullCounts;
            // Both signs and zero are covered. Precision 4 tries every count; precision 5 has ten
            // times as many and tries every fifth.
            for (int counts = -fullCounts; counts <= fullCounts; counts += precision == 4 ? 1 : 5)
                check(counts * resolution, precision);
        }
    }
    // The fixed seed repeats the engine's sequence on each run, so a failure can be reproduced.
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> decades(-18.0, 18.0);
    for (int k = 0; k < 100000; ++k) {
        const int precision = static_cast<int>(random() % 9);
        const int exponent = static_cast<int>(random() % 36) - 18;
        // Half a unit in the last digit, and the doubles next to it.
        const double half = (static_cast<double>(random() % 1000000) + 0.5) * std::pow(10.0, exponent);
        // The last value is negative with a random magnitude between 1e-18 and 1e18, which
        // exercises the minus sign.
        for (const double value :
             {half, std::nextafter(half, 0.0), std::nextafter(half, 1e300), -std::pow(10.0, decades(random))})
            check(value, precision);
    }
    for (int exponent = -20; exponent <= 20; ++exponent) {
        for (int precision = 0; precision < 9; ++precision) {
            const double power = std::pow(10.0, exponent);
            // Halfway between the power and the largest number below it that the precision can
            // show. For power 1 and precision 2 it is 0.9995, between 9.99E-01 and 1.00E+00.
            const double carry = power * (1 - 0.5 * std::pow(10.0, -precision - 1));
            for (double value : {power, carry}) {
                double below = value, above = value;
                // Walks one representable double at a time away from the value in both directions,
                // because pow and the product are themselves rounded and may land on either side
                // of the exact boundary.
                for (int k = 0; k < 20; ++k, below = std::nextafter(below, 0.0), above = std::nextafter(above, 1e300)) {
                    check(below, precision);
                    check(above, precision);
                }
            }
        }
    }
}

}  // namespace
