// SPDX-License-Identifier: MIT
#pragma once
// One replacement field's format spec, in Python's format-spec mini language:
//   [[fill]align][sign][z][#][0][width][grouping][.precision][type]
// printed as Python's format(value, spec) prints it, whatever the process's locale. The types are
// d b o x X for whole numbers, e E f F g G % for reals (whole numbers too), s for text, and none.
// n and c are refused: n follows the locale, which a driver library must never do, and c has no
// use in an instrument's message.
#include <optional>
#include <string>
#include <string_view>

#include "sim/common/result.h"
#include "sim/device_files/value.h"

namespace sim {

struct FormatSpec {
    std::string fill;             // one character (UTF-8 allowed); empty: the default for the value
    char align = '\0';            // < > = ^, or none
    char sign = '\0';             // + - or space, or none
    bool noNegativeZero = false;  // z: a real that rounds to zero prints without its minus
    bool alternate = false;       // #
    bool zeroPad = false;         // 0 before the width
    std::size_t width = 0;
    char grouping = '\0';  // , or _, or none
    std::optional<int> precision;
    char type = '\0';  // none, or one of the types above
};

// Reads the text after the colon of a field ("+.8E", ".2f", ">10s", "").
Result<FormatSpec> parseFormatSpec(std::string_view text);

// The value printed with that spec, or why Python would refuse to (an f spec for a str, a
// precision for a whole number, ...).
Result<std::string> formatValue(const FormatSpec &spec, const Value &value);

// What a field of that spec accepts when it reads a value out of a message: the text of the field,
// cleaned of padding and digit grouping, in what base, and whether it was a percentage.
struct FieldText {
    std::string text;
    int base = 10;
    bool percent = false;
    bool number = false;  // a number field (d f e g ...): its text is a number; else any text
};
// The whole of text read as one field of that spec, or nothing when it is not one.
std::optional<FieldText> scanField(const FormatSpec &spec, std::string_view text);

// The field's text as a value of the property's type, or nothing when it is not one.
std::optional<Value> toValue(const FieldText &field, ValueType type);

}  // namespace sim
