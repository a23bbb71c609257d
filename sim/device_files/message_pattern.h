// SPDX-License-Identifier: MIT
#pragma once
// A message with replacement fields, as device files write replies and setter commands:
// "!FREQ {:.2f}", "{:+.8E}", "LSG Serial #1234". Braces are doubled to stand for themselves.
// Every field stands for the one value of a property: {} once, or {0} as often as wanted.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/common/result.h"
#include "sim/device_files/format_spec.h"
#include "sim/device_files/value.h"

namespace sim {

struct MessagePattern {
    std::vector<std::string> literals;  // the text around the fields: one more than fields
    std::vector<FormatSpec> fields;
};

Result<MessagePattern> parsePattern(std::string_view text);

// The pattern with the value printed in each field.
Result<std::string> printPattern(const MessagePattern &pattern, const Value &value);

// The field's text when the whole message is the pattern's text around one field of its kind
// ("!FREQ 10.3" for "!FREQ {:.2f}" gives "10.3"), or nothing when it does not match. A pattern
// that reads a value has exactly one field.
std::optional<FieldText> matchPattern(const MessagePattern &pattern, std::string_view message);

}  // namespace sim
