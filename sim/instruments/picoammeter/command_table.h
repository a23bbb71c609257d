// SPDX-License-Identifier: MIT
#pragma once
// The picoammeter's commands, one table row a letter: what its argument is, the values it takes
// and what it does to the settings. A group of commands (the text before an X) is applied to a
// copy of the settings, so that a group with one bad command changes nothing.
#include <optional>
#include <string>
#include <string_view>

#include "sim/instruments/picoammeter.h"
#include "sim/instruments/picoammeter/meter.h"
#include "sim/instruments/picoammeter/settings.h"

namespace sim::picoammeter {

// What a group of commands changes, held back until the whole group has been applied.
struct GroupChanges {
    Config config;
    std::optional<Setup> saved;  // L: the setup power-up and a device clear are to restore
    std::optional<int> word;     // U: the status word the next talk sends
    bool rearm = false;          // N: the store starts again
    bool retrigger = false;      // T: triggering starts again
    bool replay = false;         // B: playback starts at the first stored reading
    std::string note;            // what the commands did, when saying
};

// A command of the group refused: the error flag it raises and what the transcript says.
struct Refusal {
    Picoammeter::Error error;
    std::string note;
};

// Applies the commands of a group that splits (see splits) to changes, in order, and says what
// each did in changes.note when saying. The meter takes the readings some commands take (zero
// correction, autorange off, rel). On a refusal, changes is to be dropped.
std::optional<Refusal> applyGroup(std::string_view group, GroupChanges &changes, Meter &meter, bool saying);

}  // namespace sim::picoammeter
