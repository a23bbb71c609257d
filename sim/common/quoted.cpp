// SPDX-License-Identifier: MIT
#include "sim/common/quoted.h"

namespace sim {

// Builds an escaped, double-quoted text one byte at a time: five characters get short escapes,
// other printable ASCII passes through, and the rest become \x with two lowercase digits, so 0x1b
// gives \x1b.
std::string quoted(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\r': text += "\\r"; break;
        case '\n': text += "\\n"; break;
        case '\t': text += "\\t"; break;
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        default:
            if (byte >= 0x20 && byte < 0x7f) {
                text += c;
            } else {
                text += "\\x";
                // Indexed through the unsigned byte: a negative char would shift to an index
                // before the table.
                text += kHex[byte >> 4];
                text += kHex[byte & 0xf];
            }
        }
    }
    return text + "\"";
}

}  // namespace sim
