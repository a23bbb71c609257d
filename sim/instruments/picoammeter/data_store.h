// SPDX-License-Identifier: MIT
#pragma once
// The picoammeter's data store: readings kept by location once a trigger has started storage,
// wrapping around (N0) or stopping when full (Nn).
#include <cstddef>
#include <vector>

#include "sim/instruments/picoammeter/settings.h"

namespace sim::picoammeter {

struct DataStore {
    static constexpr std::size_t kCapacity = 512;

    // Empty, and waiting for the first trigger to start storing.
    void rearm();
    // What keeping a reading brought about.
    struct Filled {
        bool halfFull = false;
        bool full = false;
    };
    // Keeps the reading when the store is collecting, for a store of that size (N).
    Filled keep(Reading reading, int size);

    std::vector<Reading> readings;  // by location - 1
    std::size_t next = 0;           // where the next stored reading goes
    bool started = false;           // storage begins at the first trigger after arming
    bool full = false;
    bool halfFull = false;
    std::size_t playback = 0;  // B1: the next stored reading a talk sends
};

}  // namespace sim::picoammeter
