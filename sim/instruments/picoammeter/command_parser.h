// SPDX-License-Identifier: MIT
#pragma once
// Command text split into commands: a letter and the characters of its argument.
#include <cstddef>
#include <string_view>

namespace sim::picoammeter {

struct Command {
    char letter;
    std::string_view argument;
};

bool isSpace(char c);

// Reads the command at k, past any space before it, and moves k past it. False at the end of the
// group, or at a character no command can start with. D takes the rest of the group as its text.
bool nextCommand(std::string_view group, std::size_t &k, Command &command);

// Whether the group splits into commands to its end: one that holds a character no command can
// start with is refused whole, before any of it takes effect.
bool splits(std::string_view group);

}  // namespace sim::picoammeter
