// SPDX-License-Identifier: MIT
#pragma once
// Bytes as text that survives any file or line: two lower-case hex digits a byte. Inline, since
// the parts that write it (the identity, the kept state, the tap's and the page's random names)
// are linked into different programs.
#include <string>
#include <string_view>

namespace sim {

inline std::string hexOf(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const char c : bytes) {
        text += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xf];
        text += kDigits[static_cast<unsigned char>(c) & 0xf];
    }
    return text;
}

}  // namespace sim
