// SPDX-License-Identifier: MIT
#pragma once
// The arguments of a call as the transcript writes them: "ibwrt(17, \"?IDN\\n\", 5)". The simulated
// driver's sessions and the tap in front of a real driver write the same lines.
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "gpib/api/codes.h"
#include "gpib/api/operations.h"
#include "sim/common/quoted.h"

namespace sim::callText {

// Bytes a program hands over are shown up to this many.
inline constexpr long kShownBytes = 80;

inline std::string shownBytes(const void *buf, long count)
{
    if (buf == nullptr)
        return "NULL";
    if (count < 0)
        return "buf";
    const auto shown = static_cast<std::size_t>(count < kShownBytes ? count : kShownBytes);
    return quoted(std::string_view(static_cast<const char *>(buf), shown)) + (count > kShownBytes ? "..." : "");
}

inline std::string one(const char *text)
{
    if (text == nullptr)
        return "NULL";
    const std::size_t n = ::strnlen(text, kShownBytes + 1);
    return quoted(std::string_view(text, n < kShownBytes ? n : kShownBytes)) + (n > kShownBytes ? "..." : "");
}
inline std::string one(const Addr4882_t *list)
{
    if (list == nullptr)
        return "NULL";
    std::string text = "{";
    for (int k = 0; k < 32 && list[k] != NOADDR; ++k)
        text += (k == 0 ? "" : ", ") + std::to_string(list[k]);
    return text + "}";
}
template <typename T>
inline std::string one(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return value == nullptr ? "NULL" : "&";
    else
        return std::to_string(value);
}

inline void separate(std::string &text)
{
    if (text.back() != '(')
        text += ", ";
}

template <typename... Rest>
void describe(std::string &text, const void *bytes, GpibCount count, Rest... rest);
// Each argument after the last; a buffer that receives bytes is left out (its count says enough).
template <typename First, typename... Rest>
void describe(std::string &text, First first, Rest... rest)
{
    if constexpr (!std::is_same_v<First, void *>) {
        separate(text);
        text += one(first);
    }
    if constexpr (sizeof...(rest) > 0)
        describe(text, rest...);
}
// Bytes going out, with their count: the bytes themselves are shown.
template <typename... Rest>
void describe(std::string &text, const void *bytes, GpibCount count, Rest... rest)
{
    separate(text);
    text += shownBytes(bytes, static_cast<long>(count)) + ", " + std::to_string(static_cast<long>(count));
    if constexpr (sizeof...(rest) > 0)
        describe(text, rest...);
}

}  // namespace sim::callText
