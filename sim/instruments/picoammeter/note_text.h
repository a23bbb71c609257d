// SPDX-License-Identifier: MIT
#pragma once
// Pieces of the transcript notes that say what the picoammeter did.
#include <string>

#include "sim/common/numbers.h"

namespace sim::picoammeter {

// Every number the instrument writes is in its own format, whatever the program's locale.
inline std::string printf1(const char *pattern, double value) { return realText(pattern, value); }

inline std::string amperes(double value) { return printf1("%+.4E A", value); }

inline std::string seconds(double value) { return printf1("%g s", value); }

// Adds an item to a transcript note, after a separator when the note already says something.
inline void appendTo(std::string &note, const char *separator, const std::string &item)
{
    note += (note.empty() ? "" : separator) + item;
}

}  // namespace sim::picoammeter
