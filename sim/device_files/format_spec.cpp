// SPDX-License-Identifier: MIT
#include "sim/device_files/format_spec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "sim/common/numbers.h"

namespace sim {
namespace {

// Caps that keep every number inside the conversion buffer below and a typo like {:99999999d}
// from asking for gigabytes.
constexpr int kMaxPrecision = 200;
// Counted in characters, not bytes: a fill of up to four bytes is repeated whole, so padding at
// the cap can take 40000 bytes.
constexpr std::size_t kMaxWidth = 10000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes of the UTF-8 sequence that starts with c (1 for anything that is not a lead byte).
std::size_t sequenceLength(char c)
{
    // The cast matters where char is signed: a lead byte such as 0xc3 would otherwise be negative
    // and fail each comparison below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0xf0 && byte < 0xf8)
        return 4;
    // Bytes from 0xf8 up also reach this test; they start no UTF-8 sequence and count as single
    // bytes, as stray continuation bytes (0x80 to 0xbf) do at the end.
    if (byte >= 0xe0)
        return byte < 0xf0 ? 3 : 1;
    if (byte >= 0xc0)
        return 2;
    return 1;
}

// Python pads and cuts text by characters, not bytes.
std::size_t characters(std::string_view text)
{
    // Counts the bytes that are not continuation bytes (10xxxxxx), so "é", two bytes long, counts
    // once.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string_view firstCharacters(std::string_view text, std::size_t count)
{
    // k is a byte offset and seen a character count. The step is clamped to the bytes left, so a
    // sequence cut off at the end of the text cannot push k past it.
    std::size_t k = 0;
    for (std::size_t seen = 0; k < text.size() && seen < count; ++seen)
        k += std::min(sequenceLength(text[k]), text.size() - k);
    return text.substr(0, k);
}

std::string repeated(const std::string &fill, std::size_t count)
{
    // fill is one character but maybe several bytes, hence a string and not a char; count says how
    // many times it is written.
    std::string out;
    out.reserve(fill.size() * count);
    for (std::size_t k = 0; k < count; ++k)
        out += fill;
    return out;
}

// Separators are placed by the number of digits still to come, so the short group ends up in
// front: with seven digits and every = 3 they fall before the digits at k = 1 and k = 4, giving
// 1,234,567. every must not be 0.
std::string grouped(const std::string &digits, char separator, std::size_t every)
{
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % every == 0)
            out += separator;
        out += digits[k];
    }
    return out;
}

void toUpper(std::string &text)
{
    // Changes ASCII letters only and ignores the locale; digits, points and signs pass through.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
}

// A number laid out for padding: sign, base prefix, the integer digits (grouped and zero-padded),
// and the rest (fraction, exponent, percent sign, or inf and nan).
struct Number {
    std::string sign;
    std::string prefix;
    // Empty for inf and nan, which keeps pad from inserting grouped zeros in front of them.
    std::string digits;
    std::string rest;
    // Decimal digits group by three; formatWhole sets 4 for binary, octal and hex.
    std::size_t groupEvery = 3;
};

// Last step for every number: completes the digits with zeros if they are grouped, inserts the
// separators, then fills up to the width on the side the alignment names. A number longer than the
// width is never cut. Takes n by value because it rewrites the digits.
std::string pad(const FormatSpec &spec, Number n)
{
    // An explicit alignment or fill wins over the 0 flag. With the flag alone, padding goes
    // between sign and digits, so -42 at width 6 becomes -00042; with neither, numbers go to the
    // right.
    const char align = spec.align != '\0' ? spec.align : (spec.zeroPad ? '=' : '>');
    const std::string fill = !spec.fill.empty() ? spec.fill : (spec.zeroPad ? "0" : " ");
    // Zeros that pad a grouped number are grouped too: 0,001,234 rather than 0001,234.
    if (spec.grouping != '\0' && align == '=' && fill == "0" && !n.digits.empty()) {
        // Only the integer digits can grow, so the sign, prefix and fraction are taken off the
        // width first.
        const std::size_t fixed = n.sign.size() + n.prefix.size() + n.rest.size();
        const std::size_t wanted = spec.width > fixed ? spec.width - fixed : 0;
        // Looks for the smallest digit count that, with its separators, fills the room. For 1234
        // in 9 columns, 6 digits give 7 characters and 7 digits give 9, so three zeros are added.
        // In 8 columns the answer is still 7 digits, one column over, since the result may not
        // start with a separator. The check for empty digits above keeps count - 1 from wrapping.
        std::size_t count = n.digits.size();
        while (count + (count - 1) / n.groupEvery < wanted)
            ++count;
        n.digits.insert(0, count - n.digits.size(), '0');
    }
    // Must follow the zero insertion, which counts bare digits, and come before the length is
    // taken, which has to include the separators.
    if (spec.grouping != '\0')
        n.digits = grouped(n.digits, spec.grouping, n.groupEvery);
    // Bytes serve as characters here, because everything but the fill is ASCII.
    const std::size_t length = n.sign.size() + n.prefix.size() + n.digits.size() + n.rest.size();
    const std::size_t missing = spec.width > length ? spec.width - length : 0;
    const std::string body = n.digits + n.rest;
    switch (align) {
    case '<': return n.sign + n.prefix + body + repeated(fill, missing);
    // When the missing count is odd, the extra fill character goes to the right: 5 missing gives 2
    // before and 3 after.
    case '^': return repeated(fill, missing / 2) + n.sign + n.prefix + body + repeated(fill, missing - missing / 2);
    case '=': return n.sign + n.prefix + repeated(fill, missing) + body;
    default: return repeated(fill, missing) + n.sign + n.prefix + body;
    }
}

// A '-' in the spec asks for what happens anyway, so only '+' and ' ' change how a number that is
// not negative looks.
std::string signOf(const FormatSpec &spec, bool negative)
{
    if (negative)
        return "-";
    if (spec.sign == '+' || spec.sign == ' ')
        return std::string(1, spec.sign);
    return "";
}

// |value| rounded to that many significant digits (shortest round trip when none): its digits
// and the decimal exponent of the first.
struct Decimal {
    // Without a point: 1500 is held as "15" with exponent 3 when shortest digits are asked for,
    // and as "1500" with exponent 3 at four significant digits.
    std::string digits;
    int exponent = 0;
};
// Prints in scientific form and takes the text apart again, so the exponent is the one after
// rounding. A significant count must be at least 1, because one digit always stands before the
// point; callers raise 0 to 1.
Decimal decimal(double magnitude, std::optional<int> significant)
{
    std::array<char, 64 + kMaxPrecision> buffer{};
    const auto result = significant ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                                    std::chars_format::scientific, *significant - 1)
                                    : std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                                    std::chars_format::scientific);
    const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    Decimal d;
    const std::size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (isDigit(c))
            d.digits += c;
    // std::from_chars does not accept a leading '+', which std::to_chars writes for exponents of
    // zero and up, so it is dropped first.
    std::string_view exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent[0] == '+')
        exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), d.exponent);
    return d;
}

// Writes at least two exponent digits, as C and Python do: e+05, e-12, e+100.
std::string exponentText(int exponent)
{
    const int magnitude = exponent < 0 ? -exponent : exponent;
    return std::string(exponent < 0 ? "e-" : "e+") + (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
}

// Python's general layout: fixed or scientific as the exponent says; without the alternate form
// trailing zeros go; addDotZero keeps a fixed result looking like a real ("100.0").
std::string general(const Decimal &d, bool scientific, bool alternate, bool addDotZero)
{
    // One digit is always kept, so zero stays "0" and does not become empty.
    std::string digits = d.digits;
    if (!alternate)
        while (digits.size() > 1 && digits.back() == '0')
            digits.pop_back();
    std::string out;
    if (scientific) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        else if (alternate)
            out += ".";
        return out + exponentText(d.exponent);
    }
    std::string fraction;
    if (d.exponent >= 0) {
        // The first digit stands at 10^exponent, so exponent + 1 digits belong before the point.
        // Digits "12345" with exponent 1 give 12.345; "15" with exponent 3 has too few and is
        // filled with zeros to 1500.
        const auto integerDigits = static_cast<std::size_t>(d.exponent) + 1;
        out = digits.substr(0, integerDigits);
        out.append(integerDigits - out.size(), '0');
        if (digits.size() > integerDigits)
            fraction = digits.substr(integerDigits);
    } else {
        out = "0";
        // An exponent of -3 puts two zeros between the point and the first digit: "5" becomes
        // 0.005.
        fraction = std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + digits;
    }
    if (!fraction.empty())
        out += "." + fraction;
    else if (addDotZero)
        out += ".0";
    else if (alternate)
        out += ".";
    return out;
}

std::string fixedOrScientific(double magnitude, std::chars_format format, int precision)
{
    // The largest double has 309 integer digits; with the point and 200 decimals that makes 510
    // characters, which fits. Raising kMaxPrecision enlarges the buffer with it.
    std::array<char, 400 + kMaxPrecision> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, format, precision);
    return std::string(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
}

// The digits of a finite |value| for a real presentation type.
std::string realBody(const FormatSpec &spec, double magnitude)
{
    const char type = static_cast<char>(spec.type | 0x20);  // the case only changes letters
    switch (spec.type) {
    case 'f':
    case 'F':
    case '%': {
        const int precision = spec.precision.value_or(6);
        std::string out =
            fixedOrScientific(spec.type == '%' ? magnitude * 100 : magnitude, std::chars_format::fixed, precision);
        // With no decimals std::to_chars writes no point, so the alternate form adds it here,
        // before the percent sign: 50.%.
        if (spec.alternate && precision == 0)
            out += '.';
        return spec.type == '%' ? out + '%' : out;
    }
    case 'e':
    case 'E': {
        const int precision = spec.precision.value_or(6);
        std::string out = fixedOrScientific(magnitude, std::chars_format::scientific, precision);
        // Index 1 is right after the only mantissa digit: 5e+03 becomes 5.e+03.
        if (spec.alternate && precision == 0)
            out.insert(1, ".");
        return out;
    }
    default: break;
    }
    if (type == 'g') {
        // A precision of 0 counts as 1. The layout is chosen by the exponent after rounding:
        // 999999.5 at 6 digits rounds to 1.00000e+06, whose exponent 6 is no longer below the
        // precision, so it prints as 1e+06.
        const int precision = std::max(1, spec.precision.value_or(6));
        const Decimal d = decimal(magnitude, precision);
        return general(d, d.exponent < -4 || d.exponent >= precision, spec.alternate, false);
    }
    // No type: the shortest text that reads back as the same number (Python's repr), or with a
    // precision general layout that keeps a digit after the point.
    if (!spec.precision) {
        // Fixed layout holds up to exponent 15: 1e15 prints as 1000000000000000.0, 1e16 as 1e+16.
        const Decimal d = decimal(magnitude, std::nullopt);
        return general(d, d.exponent < -4 || d.exponent >= 16, spec.alternate, true);
    }
    // The switch to scientific comes one exponent earlier than for g, leaving room for the digit
    // after the point: at precision 3, 12 prints as 12.0 but 100 as 1e+02.
    const int precision = std::max(1, *spec.precision);
    const Decimal d = decimal(magnitude, precision);
    return general(d, d.exponent < -4 || d.exponent >= precision - 1, spec.alternate, true);
}

// The body is built from the absolute value, and the sign is decided separately afterwards, since
// z can only judge the digits once they are rounded.
Result<std::string> formatReal(const FormatSpec &spec, double value)
{
    Number n;
    // signbit and not value < 0, so that -0.0 keeps its minus; a nan never shows one.
    bool negative = std::signbit(value) && !std::isnan(value);
    std::string body;
    if (std::isfinite(value)) {
        body = realBody(spec, std::fabs(value));
        // A body without a digit from 1 to 9 has rounded to zero: -0.04 at one decimal gives "0.0"
        // and loses its minus. Scientific text fits the test too, as a value other than zero has a
        // mantissa digit that is not 0.
        if (spec.noNegativeZero && std::none_of(body.begin(), body.end(), [](char c) { return c >= '1' && c <= '9'; }))
            negative = false;
    } else {
        body = std::isnan(value) ? "nan" : "inf";
        if (spec.type == '%')
            body += '%';
    }
    if (spec.type == 'E' || spec.type == 'F' || spec.type == 'G')
        toUpper(body);
    n.sign = signOf(spec, negative);
    // Only the leading run of digits can be grouped and zero-filled; the point, decimals, exponent
    // and percent sign go to rest. 1e+06 splits into "1" and "e+06", while inf leaves digits
    // empty.
    const auto digitsEnd = std::find_if(body.begin(), body.end(), [](char c) { return !isDigit(c); });
    n.digits.assign(body.begin(), digitsEnd);
    n.rest.assign(digitsEnd, body.end());
    return pad(spec, n);
}

// Expects type b, o, d, x, X or none; formatValue sends real types and s elsewhere before calling.
Result<std::string> formatWhole(const FormatSpec &spec, long long value)
{
    const char type = spec.type == '\0' ? 'd' : spec.type;
    if (spec.precision)
        return failure("a whole number takes no precision");
    if (spec.noNegativeZero)
        return failure("z is only for reals");
    const int base = type == 'b' ? 2 : type == 'o' ? 8 : (type == 'x' || type == 'X') ? 16 : 10;
    // Digits in base 2, 8 and 16 can be grouped only with '_', and then by four: 65536 under #_x
    // is 0x1_0000.
    if (base != 10 && spec.grouping == ',')
        return failure(std::string("',' cannot group the digits of type '") + type + "'");
    const bool negative = value < 0;
    // Negated as unsigned because -LLONG_MIN does not fit a long long; unsigned subtraction wraps
    // to the right magnitude.
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // Base 2 needs the most room, 64 digits for the largest magnitude.
    std::array<char, 70> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, base);
    Number n;
    n.sign = signOf(spec, negative);
    n.digits.assign(buffer.data(), result.ptr);
    n.groupEvery = base == 10 ? 3 : 4;
    if (spec.alternate && base != 10)
        n.prefix = std::string("0") + (base == 2 ? 'b' : base == 8 ? 'o' : 'x');
    if (type == 'X') {
        // The prefix changes case as well: 255 under #X prints as 0XFF.
        toUpper(n.digits);
        toUpper(n.prefix);
    }
    return pad(spec, n);
}

// Refuses the options that only mean something for numbers, then cuts to the precision before
// padding to the width, so the width applies to the shortened text.
Result<std::string> formatText(const FormatSpec &spec, const std::string &value)
{
    if (spec.type != '\0' && spec.type != 's')
        return failure(std::string("type '") + spec.type + "' cannot print a str");
    if (spec.sign != '\0')
        return failure("a str takes no sign");
    if (spec.alternate || spec.noNegativeZero)
        return failure("a str takes no # or z");
    if (spec.grouping != '\0')
        return failure("a str takes no digit grouping");
    if (spec.align == '=')
        return failure("'=' alignment is only for numbers");
    const std::string_view shown =
        spec.precision ? firstCharacters(value, static_cast<std::size_t>(*spec.precision)) : value;
    const std::string fill = !spec.fill.empty() ? spec.fill : (spec.zeroPad ? "0" : " ");
    // Counted in characters, so that "é" takes up one column of the width; its byte size would
    // leave the field one short.
    const std::size_t length = characters(shown);
    const std::size_t missing = spec.width > length ? spec.width - length : 0;
    switch (spec.align) {
    case '>': return repeated(fill, missing) + std::string(shown);
    case '^': return repeated(fill, missing / 2) + std::string(shown) + repeated(fill, missing - missing / 2);
    // Text goes to the left unless told otherwise, even under the 0 flag, where "ab" at width 5
    // becomes ab000.
    default: return std::string(shown) + repeated(fill, missing);
    }
}

bool isRealType(char type) { return type != '\0' && std::string_view("eEfFgG%").find(type) != std::string_view::npos; }

// Skips a run of digits of that base with single separators between them; returns where it ended.
std::size_t skipDigits(std::string_view text, std::size_t k, int base, char separator)
{
    // Letters stand for 10 upwards in either case, and 99 is above every base used, so other
    // characters end the run.
    const auto isBaseDigit = [base](char c) {
        const int lower = c | 0x20;
        const int value = isDigit(c) ? c - '0' : (lower >= 'a' && lower <= 'z') ? lower - 'a' + 10 : 99;
        return value < base;
    };
    const std::size_t start = k;
    while (k < text.size()) {
        // A separator counts only after the start and right before another digit, so "12," stops
        // at 2 and "1,,2" at 1. Group sizes are not checked: "1,2" is accepted whole.
        const bool separated =
            separator != '\0' && text[k] == separator && k > start && k + 1 < text.size() && isBaseDigit(text[k + 1]);
        if (!isBaseDigit(text[k]) && !separated)
            break;
        ++k;
    }
    return k;
}

// A separator of '\0' means the spec has no grouping, and the text is copied unchanged.
std::string withoutSeparators(std::string_view text, char separator)
{
    std::string out;
    for (char c : text)
        if (separator == '\0' || c != separator)
            out += c;
    return out;
}

std::string_view trimmed(std::string_view text, std::string_view fill)
{
    // An empty fill matches everywhere and removes nothing, so the loops below would never end.
    if (fill.empty())
        return text;
    // Trims both ends whatever the alignment, a whole fill character at a time. Text made only of
    // fill becomes empty.
    while (text.size() >= fill.size() && text.substr(0, fill.size()) == fill)
        text.remove_prefix(fill.size());
    while (text.size() >= fill.size() && text.substr(text.size() - fill.size()) == fill)
        text.remove_suffix(fill.size());
    return text;
}

std::string_view trimmedSpace(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// Reads the options in their one allowed order, each optional, with k moving past what has been
// taken. An option out of its place is not taken by its own step and is refused as a bad type or
// as text after the type.
Result<FormatSpec> parseFormatSpec(std::string_view text)
{
    FormatSpec spec;
    const std::size_t size = text.size();
    std::size_t k = 0;
    const auto isAlign = [](char c) { return c == '<' || c == '>' || c == '=' || c == '^'; };
    // A fill is known only by the alignment character after it, so that pair is tried first: in
    // ">>5" the first '>' is the fill. A lone "<" has nothing after it and falls to the second
    // branch. The fill may be several bytes long, hence the sequence length.
    const std::size_t fillLength = size == 0 ? 0 : std::min(sequenceLength(text[0]), size);
    if (fillLength < size && isAlign(text[fillLength])) {
        spec.fill = std::string(text.substr(0, fillLength));
        spec.align = text[fillLength];
        k = fillLength + 1;
    } else if (k < size && isAlign(text[k])) {
        spec.align = text[k++];
    }
    if (k < size && (text[k] == '+' || text[k] == '-' || text[k] == ' '))
        spec.sign = text[k++];
    if (k < size && text[k] == 'z') {
        spec.noNegativeZero = true;
        ++k;
    }
    if (k < size && text[k] == '#') {
        spec.alternate = true;
        ++k;
    }
    // Only the first 0 is the flag and the rest is width: "010" means zero padding to 10, and "0"
    // alone sets the flag with width 0.
    if (k < size && text[k] == '0') {
        spec.zeroPad = true;
        ++k;
    }
    std::size_t start = k;
    while (k < size && isDigit(text[k]))
        ++k;
    if (k > start) {
        const auto width = wholeNumber<std::size_t>(text.substr(start, k - start), 0, kMaxWidth);
        if (!width)
            return failure("a width above " + std::to_string(kMaxWidth));
        spec.width = *width;
    }
    if (k < size && (text[k] == ',' || text[k] == '_')) {
        spec.grouping = text[k++];
        if (k < size && (text[k] == ',' || text[k] == '_'))
            return failure("two digit groupings");
    }
    if (k < size && text[k] == '.') {
        // start is set after the point, so a '.' with no digits leaves k == start and is refused.
        start = ++k;
        while (k < size && isDigit(text[k]))
            ++k;
        if (k == start)
            return failure("a '.' without a precision");
        const auto precision = wholeNumber<int>(text.substr(start, k - start), 0, kMaxPrecision);
        if (!precision)
            return failure("a precision above " + std::to_string(kMaxPrecision));
        spec.precision = *precision;
    }
    if (k < size) {
        const char type = text[k++];
        if (type == 'n')
            return failure("type 'n' follows the locale, which this bench never does (use d or g)");
        if (type == 'c')
            return failure("type 'c' is not supported");
        if (std::string_view("bdoxXeEfFgGs%").find(type) == std::string_view::npos)
            return failure(std::string("unknown type '") + type + "'");
        spec.type = type;
    }
    // One character at most is taken as the type, so "dd" ends here with the second d in the
    // message.
    if (k < size)
        return failure("'" + std::string(text.substr(k)) + "' after the type");
    return spec;
}

// The kind of value held picks the formatter, and the type letter must suit it. A whole number may
// be printed with a real type, but a real is not printed with a whole-number type.
Result<std::string> formatValue(const FormatSpec &spec, const Value &value)
{
    if (const auto *whole = std::get_if<long long>(&value)) {
        // The conversion to double rounds whole numbers beyond 2^53 that it cannot hold exactly.
        if (isRealType(spec.type))
            return formatReal(spec, static_cast<double>(*whole));
        if (spec.type == 's')
            return failure("type 's' cannot print an int");
        return formatWhole(spec, *whole);
    }
    if (const auto *real = std::get_if<double>(&value)) {
        if (spec.type != '\0' && !isRealType(spec.type))
            return failure(std::string("type '") + spec.type + "' cannot print a float");
        return formatReal(spec, *real);
    }
    return formatText(spec, std::get<std::string>(value));
}

// The way back from formatValue: strips padding, checks the text against the type, and leaves
// plain digits with their base for toValue. Returns nullopt when the text does not fit; no numeric
// range is checked here.
std::optional<FieldText> scanField(const FormatSpec &spec, std::string_view text)
{
    if (spec.type == '\0' || spec.type == 's') {
        // Any text; padding the reply would have added is not part of the value.
        if (spec.width > 0)
            text = trimmed(text, spec.fill.empty() ? (spec.zeroPad ? "0" : " ") : spec.fill);
        // Marked as not a number, so toValue strips outer white space itself if a number is
        // wanted.
        return FieldText{std::string(text), 10, false, false};
    }
    // Zero padding stays on: trimming zeros from both ends would turn 100 into 1 and 000 into
    // nothing, while leading zeros do no harm as digits.
    if (spec.width > 0 && !spec.zeroPad && spec.fill != "0")
        text = trimmed(text, spec.fill.empty() ? " " : spec.fill);
    FieldText field;
    field.number = true;
    std::string sign;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        sign = std::string(1, text[0]);
        text.remove_prefix(1);
        // For a '*' fill, -**42 keeps its stars through the first trim, because the sign stands in
        // front of them.
        if (spec.width > 0 && !spec.fill.empty() && spec.fill != "0")
            text = trimmed(text, spec.fill);  // '=' puts the padding after the sign
    }
    if (isRealType(spec.type)) {
        if (spec.type == '%') {
            // The percent sign is required. It is cut off and remembered as a flag, so that
            // toValue can divide by 100.
            if (text.empty() || text.back() != '%')
                return std::nullopt;
            text.remove_suffix(1);
            field.percent = true;
        }
        // digits[.digits][e[+-]digits], or .digits, the integer digits grouped as the format asks
        std::size_t k = skipDigits(text, 0, 10, spec.grouping);
        // Digits on one side of the point are enough: "5." and ".5" pass, while a lone "." does
        // not, nor do inf and nan.
        const bool integerDigits = k > 0;
        bool fractionDigits = false;
        if (k < text.size() && text[k] == '.') {
            const std::size_t after = skipDigits(text, k + 1, 10, '\0');
            fractionDigits = after > k + 1;
            k = after;
        }
        if (!integerDigits && !fractionDigits)
            return std::nullopt;
        if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
            std::size_t e = k + 1;
            if (e < text.size() && (text[e] == '+' || text[e] == '-'))
                ++e;
            const std::size_t after = skipDigits(text, e, 10, '\0');
            // An 'e' has to be followed by digits, so "1e" and "1e+" are refused.
            if (after == e)
                return std::nullopt;
            k = after;
        }
        if (k != text.size())
            return std::nullopt;
        field.text = sign + withoutSeparators(text, spec.grouping);
        return field;
    }
    field.base = spec.type == 'b' ? 2 : spec.type == 'o' ? 8 : (spec.type == 'x' || spec.type == 'X') ? 16 : 10;
    // The base prefix is accepted whether or not the spec asks for it, and in either case. A bare
    // "0x" is too short to be stripped and then fails as digits.
    if (field.base != 10 && text.size() > 2 && text[0] == '0') {
        const char marker = static_cast<char>(text[1] | 0x20);
        if ((field.base == 2 && marker == 'b') || (field.base == 8 && marker == 'o') ||
            (field.base == 16 && marker == 'x'))
            text.remove_prefix(2);
    }
    if (text.empty() || skipDigits(text, 0, field.base, spec.grouping) != text.size())
        return std::nullopt;
    field.text = sign + withoutSeparators(text, spec.grouping);
    return field;
}

std::optional<Value> toValue(const FieldText &field, ValueType type)
{
    std::string_view text = field.text;
    if (!field.number)
        text = trimmedSpace(text);  // as Python's int() and float() read text
    std::string_view plain = text;
    if (!plain.empty() && plain[0] == '+')
        plain.remove_prefix(1);
    // In base 16 an 'e' is a digit, so the search for a point or exponent decides only in base 10.
    const bool wholeText = text.find_first_of(".eE") == std::string_view::npos || field.base != 10;
    constexpr double kLargest = std::numeric_limits<double>::max();
    // Built in place: GCC 12 with the sanitizers takes a moved variant's string for uninitialised.
    std::optional<Value> value;
    switch (type) {
    case ValueType::text: value.emplace(std::in_place_type<std::string>, field.text); break;
    case ValueType::integer:
        // A percentage goes through the real branch even without a point, since dividing by 100
        // may leave a fraction: 1200% is 12, while 50% is refused.
        if (wholeText && !field.percent) {
            if (const auto whole = wholeNumber<long long>(plain, LLONG_MIN, LLONG_MAX, field.base))
                value.emplace(std::in_place_type<long long>, *whole);
        } else if (auto real = realNumber(text, -kLargest, kLargest, true)) {
            // A real written for a whole-number property is taken only when it is whole.
            if (field.percent)
                *real /= 100;
            // The bound lies just under 2^63 (about 9.223e18), past which the cast to long long
            // would be undefined. "3.0" gives 3 and "1e3" gives 1000; "2.5" gives no value.
            if (std::trunc(*real) == *real && std::fabs(*real) < 9.2e18)
                value.emplace(std::in_place_type<long long>, static_cast<long long>(*real));
        }
        break;
    case ValueType::real:
        if (field.base != 10) {
            // Digits in another base are read as a whole number first and then converted, so hex
            // ff becomes 255.0.
            if (const auto whole = wholeNumber<long long>(plain, LLONG_MIN, LLONG_MAX, field.base))
                value.emplace(std::in_place_type<double>, static_cast<double>(*whole));
        } else if (const auto real = realNumber(text, -kLargest, kLargest, true)) {
            value.emplace(std::in_place_type<double>, field.percent ? *real / 100 : *real);
        }
        break;
    }
    return value;
}

}  // namespace sim
