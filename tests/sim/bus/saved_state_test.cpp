// SPDX-License-Identifier: MIT
// What a bench switched off for want of anyone attached keeps of its bus: every device's state, taken
// back together or not at all.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/instruments/picoammeter.h"

namespace {

sim::Circuit noisy()
{
    sim::Circuit circuit;
    circuit.noise = 1e-13;
    circuit.seed = 7;
    return circuit;
}

sim::Bus twoMeters()
{
    std::vector<sim::Station> stations(2);
    for (std::size_t k = 0; k < stations.size(); ++k) {
        stations[k].pad = 22 + static_cast<int>(k);
        stations[k].name = "meter " + std::to_string(k);
        stations[k].device = sim::makePicoammeter(noisy());
    }
    return sim::Bus(std::move(stations), true);
}

// A bench's devices come back together or not at all: a state the second refuses leaves the first
// as it was, not half restored.
TEST(BusState, ComesBackWholeOrNotAtAll)
{
    sim::Bus left = twoMeters();
    left.stations()[0].device->listen("O1XV1X");
    left.stations()[1].device->listen("R2X");
    left.stations()[1].output = "unread";
    left.setRen(false);
    const std::string state = left.keptState();

    sim::Bus back = twoMeters();
    ASSERT_TRUE(back.restoreState(state).ok());
    EXPECT_EQ(back.keptState(), state);
    EXPECT_FALSE(back.ren());
    EXPECT_EQ(back.stations()[1].output, "unread");

    sim::Bus other = twoMeters();
    other.stations()[0].device->listen("R5X");
    const std::string before = other.keptState();
    std::string damaged = state;
    damaged.replace(damaged.rfind("range 2\n"), 8, "range 9\n");
    EXPECT_FALSE(other.restoreState(damaged).ok());
    EXPECT_EQ(other.keptState(), before);
    other.stations()[1].name = "another meter";
    EXPECT_FALSE(other.restoreState(state).ok()) << "the state of other devices";
}

}  // namespace
