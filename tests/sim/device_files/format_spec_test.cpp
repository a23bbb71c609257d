// SPDX-License-Identifier: MIT
// Python's format-spec mini language as device files use it: replies printed exactly as Python's
// format() prints them (the expected texts are what Python gives), values read back out of setter
// messages, and the specs Python refuses refused when the file is read rather than at a query.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "sim/device_files/device_files.h"
#include "sim/device_files/message_pattern.h"
#include "sim/instruments/random_reply.h"
#include "support/pattern.h"

namespace {

using sim::Value;
using sim::ValueType;

struct PrintCase {
    const char *spec;
    Value value;
    const char *expected;
};

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

const std::vector<PrintCase> kPrintCases = {
    // no type: a real as Python's str() writes it, shortest, fixed from 1e-4 to below 1e16
    {"", Value(100.0), "100.0"},
    {"", Value(0.1), "0.1"},
    {"", Value(1e+16), "1e+16"},
    {"", Value(1000000000000000.0), "1000000000000000.0"},
    {"", Value(123456789.123), "123456789.123"},
    {"", Value(1.5e-05), "1.5e-05"},
    {"", Value(0.0001), "0.0001"},
    {"", Value(-0.0), "-0.0"},
    {"", Value(5e-324), "5e-324"},
    {"", Value(1.7976931348623157e+308), "1.7976931348623157e+308"},
    // no type with a precision: general, but a fixed result keeps a digit after the point
    {".3", Value(1e-07), "1e-07"},
    {".2", Value(10.0), "1e+01"},
    {".3", Value(10.0), "10.0"},
    {".3", Value(1234567.0), "1.23e+06"},
    {"#.3", Value(100.0), "1.00e+02"},
    // f e g and %
    {".2f", Value(10.3), "10.30"},
    {"+.8E", Value(100.0), "+1.00000000E+02"},
    {".0f", Value(2.5), "2"},
    {".2f", Value(0.125), "0.12"},
    {"#.0f", Value(100.0), "100."},
    {"#.0e", Value(100.0), "1.e+02"},
    {".3e", Value(1e+300), "1.000e+300"},
    {"g", Value(123456789.0), "1.23457e+08"},
    {"g", Value(0.0), "0"},
    {"g", Value(1e-05), "1e-05"},
    {"G", Value(0.0001), "0.0001"},
    {".3G", Value(1e+100), "1E+100"},
    {"#.3g", Value(100.0), "100."},
    {"%", Value(0.5), "50.000000%"},
    {".1%", Value(0.5), "50.0%"},
    {"z.1f", Value(-0.001), "0.0"},
    {".1f", Value(-0.001), "-0.0"},
    // padding, signs and grouping; zeros that pad a grouped number are grouped too
    {"_.2f", Value(12345678.9), "12_345_678.90"},
    {",.1f", Value(1e+16), "10,000,000,000,000,000.0"},
    {"012,.2f", Value(1234.5), "0,001,234.50"},
    {"=+12,.1f", Value(1234.5), "+    1,234.5"},
    {"^9.2f", Value(1.5), "  1.50   "},
    {"010.3f", Value(-1.0), "-00001.000"},
    {"08", Value(kInf), "00000inf"},
    {"+F", Value(kNan), "+NAN"},
    {".2f", Value(-kInf), "-inf"},
    // whole numbers, also printed as reals
    {"", Value(5LL), "5"},
    {"+.8E", Value(100LL), "+1.00000000E+02"},
    {"e", Value(5LL), "5.000000e+00"},
    {"g", Value(5LL), "5"},
    {"%", Value(5LL), "500.000000%"},
    {".2f", Value(5LL), "5.00"},
    {" ,d", Value(-1234LL), "-1,234"},
    {" d", Value(1234LL), " 1234"},
    {"08,", Value(1234LL), "0,001,234"},
    {"0>10,", Value(1234LL), "000001,234"},
    {"*=10,", Value(1234LL), "*****1,234"},
    {"010_", Value(1234LL), "00_001_234"},
    {"<05", Value(5LL), "50000"},
    {"=+6", Value(-5LL), "-    5"},
    {"#010x", Value(255LL), "0x000000ff"},
    {"#X", Value(12LL), "0XC"},
    {"#b", Value(1234LL), "0b10011010010"},
    {"_o", Value(1234LL), "2322"},
    {"_x", Value(123456789012345678LL), "1b6_9b4b_a630_f34e"},
    {"d", Value(LLONG_MIN), "-9223372036854775808"},
    {"\xe2\x86\x92^7", Value(42LL),
     "\xe2\x86\x92\xe2\x86\x92"
     "42"
     "\xe2\x86\x92\xe2\x86\x92\xe2\x86\x92"},
    // text: padded and cut by characters, not bytes
    {"^5", Value(std::string("ab")), " ab  "},
    {".2", Value(std::string("abc")), "ab"},
    {"05", Value(std::string("ab")), "ab000"},
    {">4", Value(std::string("ab")), "  ab"},
    {"s", Value(std::string("LSG")), "LSG"},
    {"*^5", Value(std::string("\xc3\xa9")), "**\xc3\xa9**"},
    {"3", Value(std::string("")), "   "},
};

std::string printed(const char *spec, const Value &value)
{
    const auto parsed = sim::parseFormatSpec(spec);
    if (!parsed.ok())
        return "refused: " + parsed.error;
    const auto text = sim::formatValue(*parsed.value, value);
    return text.value ? *text.value : "refused: " + text.error;
}

void expectPythonOutput()
{
    for (const auto &c : kPrintCases)
        EXPECT_EQ(printed(c.spec, c.value), c.expected) << "{:" << c.spec << "}";
}

TEST(FormatSpec, PrintsAsPythonDoes) { expectPythonOutput(); }

TEST(FormatSpec, RefusesWhatPythonRefusesAndWhatWeDoNotSupport)
{
    // Arrays of structs: each value is made in its place, where GCC 12 with the sanitizers warns
    // about the moved temporaries of a vector's initializer list though nothing is uninitialised.
    const struct {
        const char *spec;
        Value value;
    } refused[] = {
        {".2q", Value(1.0)},   // unknown type
        {".", Value(1.0)},     // a point without precision
        {".2fx", Value(1.0)},  // text after the type
        {",_d", Value(1LL)},   // two groupings
        {"n", Value(1LL)},     // the locale's format
        {"c", Value(65LL)},
        {"99999", Value(1LL)},  // width beyond reason
        {".999", Value(1.0)},   // precision beyond reason
        {"d", Value(1.5)},      // Python: Unknown format code 'd' for object of type 'float'
        {"s", Value(1.5)},
        {"s", Value(1LL)},
        {".2f", Value(std::string("a"))},
        {".2d", Value(1LL)},  // Precision not allowed in integer format specifier
        {",x", Value(1LL)},   // Cannot specify ',' with 'x'
        {"+s", Value(std::string("a"))},
        {"=5", Value(std::string("a"))},
        {",", Value(std::string("a"))},
        {"z", Value(1LL)},
    };
    for (const auto &c : refused)
        EXPECT_EQ(printed(c.spec, c.value).rfind("refused: ", 0), 0u) << "{:" << c.spec << "}";
}

TEST(MessagePattern, KeepsLiteralsAndEscapedBracesAroundOneValue)
{
    const struct {
        const char *pattern;
        Value value;
        const char *expected;
    } cases[] = {
        {"{:.2f}", Value(100.0), "100.00"},
        {"FREQ {}", Value(100.0), "FREQ 100.0"},
        {"LSG Serial #1234", Value(1LL), "LSG Serial #1234"},
        {"{{{0:d}}} = {0:#x}", Value(255LL), "{255} = 0xff"},
        {"}}{:s}{{", Value(std::string("x")), "}x{"},
    };
    for (const auto &c : cases) {
        const auto parsed = sim::parsePattern(c.pattern);
        ASSERT_TRUE(parsed.ok()) << c.pattern << ": " << parsed.error;
        EXPECT_EQ(sim::printPattern(*parsed.value, c.value).value.value_or("refused"), c.expected) << c.pattern;
    }
    for (const char *bad :
         {"{", "}", "{:.2f", "x}y", "{:{w}d}", "{ch_id}", "{} {}", "{} {0}", "{1}", "{name}", "{!r}", "{:.2q}"})
        EXPECT_FALSE(sim::parsePattern(bad).value) << bad;
}

struct ReadCase {
    const char *pattern;
    const char *message;
    ValueType type;
    std::optional<Value> expected;  // nothing: the message does not match, or holds no value of the type;
                                    // (plain literals, so each value is made in its place)
};

TEST(MessagePattern, ReadsTheValueOutOfASetterMessage)
{
    const ReadCase cases[] = {
        {"!FREQ {:.2f}", "!FREQ 10.3", ValueType::real, 10.3},
        {"!FREQ {:.2f}", "!FREQ 0", ValueType::real, 0.0},  // a real field takes a whole number too
        {"!FREQ {:.2f}", "!FREQ -1.5e3", ValueType::real, -1500.0},
        {"!FREQ {:.2f}", "!FREQ .5", ValueType::real, 0.5},
        {"!FREQ {:.2f}", "!FREQ abc", ValueType::real, std::nullopt},
        {"!FREQ {:.2f}", "!FREQ 1.2.3", ValueType::real, std::nullopt},
        {"!FREQ {:.2f}", "!FREQ  10", ValueType::real, std::nullopt},
        {"!FREQ {:.2f}", "!FREQ", ValueType::real, std::nullopt},
        {"!FREQ {:.2f}", "?FREQ 10", ValueType::real, std::nullopt},
        {"!FREQ {:.2f}", "!FREQ 10 Hz", ValueType::real, std::nullopt},
        {"!FREQ {:.2f} Hz", "!FREQ 10 Hz", ValueType::real, 10.0},
        {":VOLT {:+.8E}", ":VOLT +1.00000000E+02", ValueType::real, 100.0},
        {"!OUT {:d}", "!OUT 1", ValueType::integer, 1LL},
        {"!OUT {:d}", "!OUT -23", ValueType::integer, -23LL},
        {"!OUT {:d}", "!OUT 1.0", ValueType::integer, std::nullopt},
        {"!OUT {:d}", "!OUT 99999999999999999999", ValueType::integer, std::nullopt},
        {"!N {:,d}", "!N 1,234", ValueType::integer, 1234LL},
        {"!N {:x}", "!N ff", ValueType::integer, 255LL},
        {"!N {:#x}", "!N 0xFF", ValueType::integer, 255LL},
        {"!N {:>6d}", "!N    -42", ValueType::integer, -42LL},
        {"!P {:.1%}", "!P 50.0%", ValueType::real, 0.5},
        {"!P {:.1%}", "!P 50.0", ValueType::real, std::nullopt},
        // a whole-number field into a real property, a real one into a whole-number property
        {"!F {:d}", "!F 12", ValueType::real, 12.0},
        {"!N {:f}", "!N 12.0", ValueType::integer, 12LL},
        {"!N {:f}", "!N 12.5", ValueType::integer, std::nullopt},
        // {} and {:s} take any text; the property's type decides
        {"!NAME {:s}", "!NAME sine wave", ValueType::text, std::string("sine wave")},
        {"!F {}", "!F 2.5", ValueType::real, 2.5},
        {"!F {}", "!F sine", ValueType::real, std::nullopt},
        {"{}", "", ValueType::text, std::string()},
    };
    for (const auto &c : cases) {
        const auto pattern = sim::parsePattern(c.pattern);
        ASSERT_TRUE(pattern.ok()) << c.pattern;
        const auto field = sim::matchPattern(*pattern.value, c.message);
        const auto value = field ? sim::toValue(*field, c.type) : std::nullopt;
        EXPECT_EQ(value, c.expected) << c.pattern << " <- " << c.message;
    }
}

// A client program that runs in German: C's and C++'s locale both write 1,5 for one and a half.
// The instrument's numbers stay as the file says.
class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedC_ = std::setlocale(LC_ALL, nullptr);
        try {
            savedCpp_ = std::locale::global(std::locale("de_DE.UTF-8"));
        } catch (const std::runtime_error &) {
            GTEST_SKIP() << "de_DE.UTF-8 is not installed (locale-gen it to run this case)";
        }
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    void TearDown() override
    {
        std::setlocale(LC_ALL, savedC_.c_str());
        std::locale::global(savedCpp_);
    }

private:
    std::string savedC_;
    std::locale savedCpp_;
};

TEST_F(GermanLocale, ChangesNoNumber)
{
    ASSERT_EQ(std::to_string(1.5), "1,500000");  // the locale is in force
    expectPythonOutput();
    const auto pattern = sim::parsePattern("!FREQ {:.2f}");
    const auto field = sim::matchPattern(*pattern.value, "!FREQ 10.3");
    ASSERT_TRUE(field);
    EXPECT_EQ(sim::toValue(*field, ValueType::real), Value(10.3));
    EXPECT_FALSE(sim::matchPattern(*pattern.value, "!FREQ 10,3"));

    // Nor any a device draws, nor a RANDOM directive's own numbers.
    const auto random = sim::parseRandomReply("{RANDOM(-0.5, 1.5, 3):.3f}");
    ASSERT_TRUE(random.ok()) << random.error;
    sim::Draws draws(1);
    const auto drawn = sim::drawReply(*random.value, draws);
    ASSERT_TRUE(drawn.ok()) << drawn.error;
    EXPECT_TRUE(testing_support::matchesWhole(*drawn.value, "(-?[01]\\.\\d{3}, ){2}-?[01]\\.\\d{3}")) << *drawn.value;

#if PICOAMP_SIM_YAML
    // The device file's own numbers (default 100.0, min 1) are read the same way.
    const auto bench = sim::readBenchFile(device_files::kExamples + "/devices.yaml");
    ASSERT_TRUE(bench.ok()) << bench.error;
    const auto device = device_files::deviceAt(*bench.value, 8);
    for (const auto &[write, reply] : {std::pair{"?FREQ\n", "100.00\n"},
                                       {"!FREQ 10.3\n", "OK\n"},
                                       {"?FREQ\n", "10.30\n"},
                                       {"!FREQ 0.5\n", "FREQ_ERROR\n"}}) {
        device->listen(write);
        EXPECT_EQ(device->talk().bytes, reply) << write;
    }
#endif
}

}  // namespace
