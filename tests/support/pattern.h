// SPDX-License-Identifier: MIT
#pragma once
// Text checked against a pattern: POSIX extended syntax, with \d for a digit. Not std::regex, in
// which GCC 12 warns of a value that may be used uninitialized when the suite is built with the
// sanitizers (and warnings fail that build).
#include <regex.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

inline std::string posixPattern(const std::string &pattern)
{
    std::string out;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        if (pattern[k] == '\\' && k + 1 < pattern.size() && pattern[k + 1] == 'd') {
            out += "[0-9]";
            ++k;
        } else {
            out += pattern[k];
        }
    }
    return out;
}

// Every match of pattern in text, left to right; with whole, only a match of all of text.
inline std::vector<std::string> matchesOf(const std::string &text, const std::string &pattern, bool whole = false)
{
    regex_t compiled;
    const std::string written = whole ? "^(" + posixPattern(pattern) + ")$" : posixPattern(pattern);
    if (::regcomp(&compiled, written.c_str(), REG_EXTENDED) != 0)
        return {};
    std::vector<std::string> found;
    const char *at = text.c_str();
    regmatch_t match;
    while (*at != '\0' && ::regexec(&compiled, at, 1, &match, found.empty() ? 0 : REG_NOTBOL) == 0 &&
           match.rm_eo > match.rm_so) {
        found.emplace_back(at + match.rm_so, static_cast<std::size_t>(match.rm_eo - match.rm_so));
        at += match.rm_eo;
        if (whole)
            break;
    }
    ::regfree(&compiled);
    return found;
}

// The first group of pattern when it matches all of text; nothing when it does not.
inline std::optional<std::string> firstGroupOfWhole(const std::string &text, const std::string &pattern)
{
    regex_t compiled;
    const std::string written = "^(" + posixPattern(pattern) + ")$";
    if (::regcomp(&compiled, written.c_str(), REG_EXTENDED) != 0)
        return std::nullopt;
    regmatch_t match[3];
    std::optional<std::string> group;
    if (::regexec(&compiled, text.c_str(), 3, match, 0) == 0 && match[2].rm_so >= 0)
        group = text.substr(static_cast<std::size_t>(match[2].rm_so),
                            static_cast<std::size_t>(match[2].rm_eo - match[2].rm_so));
    ::regfree(&compiled);
    return group;
}

inline bool matchesWhole(const std::string &text, const std::string &pattern)
{
    return !matchesOf(text, pattern, true).empty();
}

}  // namespace testing_support
