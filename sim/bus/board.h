// SPDX-License-Identifier: MIT
#pragma once
// Board 0 as every program on it shares it: the bus with its devices, and the lock each call holds
// (and gives up while it waits, so that a wait sees what other calls cause). A private bench has
// one of its own; the shared bench's server has one for all the programs attached to it.
#include <condition_variable>
#include <mutex>

#include "sim/bus/bus.h"

namespace sim {

struct Board {
    explicit Board(Bus wired) : bus(std::move(wired)) {}
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    Bus bus;
    std::mutex lock;
    std::condition_variable changed;
};

}  // namespace sim
