// SPDX-License-Identifier: MIT
#include "sim/instruments/picoammeter/command_parser.h"

namespace sim::picoammeter {
namespace {

// Whether c can be part of the number after that command letter. The source value takes a
// signed, decimal or exponent number and two more fields; the times take decimals.
bool takes(char letter, char c)
{
    if (c >= '0' && c <= '9')
        return true;
    if (letter == 'V')
        return c == '+' || c == '-' || c == '.' || c == ',' || c == 'E';
    return (letter == 'W' || letter == 'Q') && c == '.';
}

}  // namespace

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool nextCommand(std::string_view group, std::size_t &k, Command &command)
{
    while (k < group.size() && isSpace(group[k]))
        ++k;
    if (k == group.size())
        return false;
    const char letter = group[k];
    if (letter < 'A' || letter > 'Z')
        return false;
    ++k;
    if (letter == 'D') {
        command = {letter, group.substr(k)};
        k = group.size();
        return true;
    }
    const std::size_t start = k;
    while (k < group.size() && takes(letter, group[k]))
        ++k;
    command = {letter, group.substr(start, k - start)};
    return true;
}

bool splits(std::string_view group)
{
    std::size_t k = 0;
    Command command{};
    while (nextCommand(group, k, command)) {
    }
    return k == group.size();
}

}  // namespace sim::picoammeter
