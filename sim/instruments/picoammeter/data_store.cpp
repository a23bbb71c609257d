// SPDX-License-Identifier: MIT
#include "sim/instruments/picoammeter/data_store.h"

namespace sim::picoammeter {

// Keeps readings in a ring that fills only while started is set, which no method here does, and
// reports the moments it becomes half full and full.
void DataStore::rearm()
{
    readings.clear();
    next = 0;
    started = false;
    full = false;
    halfFull = false;
    playback = 0;
}

DataStore::Filled DataStore::keep(Reading reading, int size)
{
    if (!started || full)
        return {};
    reading.location = static_cast<int>(next) + 1;
    if (next < readings.size())
        readings[next] = reading;
    else
        readings.push_back(reading);
    next = (next + 1) % kCapacity;  // N0 wraps around; Nn stops at n
    if (size == 0)
        return {};
    Filled occurred;
    const auto count = static_cast<int>(readings.size());
    // Doubling the count avoids a rounded half: a size of 5 is half full at 3 readings, as 6 >= 5
    // but 4 < 5.
    if (!halfFull && 2 * count >= size) {
        halfFull = true;
        occurred.halfFull = true;
    }
    if (count == size) {
        full = true;
        occurred.full = true;
    }
    return occurred;
}

}  // namespace sim::picoammeter
