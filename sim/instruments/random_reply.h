// SPDX-License-Identifier: MIT
#pragma once
// The numbers a device file's reply draws each time it is sent (random_directive.h says how a
// reply asks for them).
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "sim/common/result.h"
#include "sim/device_files/random_directive.h"

namespace sim {

// Where a device's numbers come from: the same sequence on every system for one seed; without
// one, a sequence of its own.
class Draws {
public:
    explicit Draws(std::optional<std::uint64_t> seed);
    // Uniform between min and max, both included (either may be the larger).
    double uniform(double min, double max);
    // Where the sequence stands, so that it goes on from there after a bench was switched off.
    const std::mt19937_64 &engine() const { return engine_; }
    void continueFrom(const std::mt19937_64 &engine) { engine_ = engine; }

private:
    std::mt19937_64 engine_;
};

// The reply with its numbers drawn, or why it cannot be sent (longer than kMaxDrawnReply).
Result<std::string> drawReply(const RandomReply &reply, Draws &draws);

}  // namespace sim
