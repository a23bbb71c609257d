// SPDX-License-Identifier: MIT
#include "sim/device_files/message_pattern.h"

namespace sim {

// Splits a message into literal text and parsed field specs, then uses that split in both
// directions: to print a value into the fields, or to cut one field's text out of a received
// message. Literals and fields alternate, beginning and ending with a literal, so literals[k]
// stands before field k and literals[k + 1] after it. Parsing sets up that count, and the printing
// and matching index by it unchecked, so a pattern put together by hand must keep it too.
Result<MessagePattern> parsePattern(std::string_view text)
{
    MessagePattern pattern;
    pattern.literals.emplace_back();
    bool automatic = false;  // a {} seen
    bool numbered = false;   // a {0} seen
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        // Pairs are consumed first, so only a lone brace reaches the tests below: "a{{b" gives the
        // literal "a{b".
        if ((c == '{' || c == '}') && k + 1 < text.size() && text[k + 1] == c) {
            pattern.literals.back() += c;
            ++k;
            continue;
        }
        if (c == '}')
            return failure("a single '}' (write '}}' for the character)");
        if (c != '{') {
            pattern.literals.back() += c;
            continue;
        }
        const std::size_t close = text.find('}', k + 1);
        if (close == std::string_view::npos)
            return failure("a '{' without its '}' (write '{{' for the character)");
        const std::string_view field = text.substr(k + 1, close - k - 1);
        if (field.find('{') != std::string_view::npos)
            return failure("nested fields ({:{width}}) are not supported");
        const std::size_t colon = field.find(':');
        const std::string_view name = field.substr(0, colon);
        if (name.find('!') != std::string_view::npos)
            return failure("conversions (!r, !s) are not supported");
        if (name == "ch_id")
            return failure("{ch_id} belongs to channels, which are not supported");
        if (name.empty()) {
            if (automatic)
                return failure("two {} fields, but a message holds one value (repeat it with {0})");
            automatic = true;
        } else if (name == "0") {
            numbered = true;
        } else {
            return failure("the field '" + std::string(name) + "': a message holds one value, {} or {0}");
        }
        // Tested after each field, so the mix is refused whichever form comes first.
        if (automatic && numbered)
            return failure("{} and {0} mixed in one message");
        auto spec = parseFormatSpec(colon == std::string_view::npos ? std::string_view() : field.substr(colon + 1));
        if (!spec.ok())
            return failure("the field '{" + std::string(field) + "}': " + spec.error);
        pattern.fields.push_back(*spec.value);
        // Opened even when no text follows: "{}" gives one field between two empty literals.
        pattern.literals.emplace_back();
        k = close;
    }
    return pattern;
}

Result<std::string> printPattern(const MessagePattern &pattern, const Value &value)
{
    std::string out = pattern.literals[0];
    for (std::size_t k = 0; k < pattern.fields.size(); ++k) {
        auto field = formatValue(pattern.fields[k], value);
        if (!field.ok())
            return field;
        out += *field.value;
        out += pattern.literals[k + 1];
    }
    return out;
}

std::optional<FieldText> matchPattern(const MessagePattern &pattern, std::string_view message)
{
    // Must come before literals[1] is touched: a pattern without fields has a single literal.
    if (pattern.fields.size() != 1)
        return std::nullopt;
    const std::string &before = pattern.literals[0];
    const std::string &after = pattern.literals[1];
    // The length test keeps the two literals from overlapping and the subtractions from wrapping.
    // For "ab{}ba" the message "aba" begins and ends correctly, but 3 is less than 4, so it does
    // not match.
    if (message.size() < before.size() + after.size() || message.substr(0, before.size()) != before ||
        message.substr(message.size() - after.size()) != after)
        return std::nullopt;
    return scanField(pattern.fields[0], message.substr(before.size(), message.size() - before.size() - after.size()));
}

}  // namespace sim
