// SPDX-License-Identifier: MIT
#include "sim/instruments/random_reply.h"

#include <algorithm>
#include <chrono>

namespace sim {
namespace {

std::uint64_t freshSeed()
{
    try {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ device();
    } catch (...) {  // no source of entropy: the clock still makes each bench's sequence its own
        return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

}  // namespace

Draws::Draws(std::optional<std::uint64_t> seed) : engine_(seed ? *seed : freshSeed()) {}

double Draws::uniform(double min, double max)
{
    // 53 random bits: every double of [0, 1) that the step 2^-53 reaches, equally likely.
    const double unit = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
    // Weighted, not min + (max - min) * unit, which overflows for the widest ranges; rounding
    // must not carry a value past either end.
    const double value = min * (1.0 - unit) + max * unit;
    return std::clamp(value, std::min(min, max), std::max(min, max));
}

Result<std::string> drawReply(const RandomReply &reply, Draws &draws)
{
    std::string out;
    for (std::size_t k = 0; k < reply.count; ++k) {
        const auto printed = printPattern(reply.format, draws.uniform(reply.min, reply.max));
        if (!printed.ok())
            return printed;
        if (k > 0)
            out += ", ";
        out += *printed.value;
        if (out.size() > kMaxDrawnReply)
            return failure("the reply grows past " + std::to_string(kMaxDrawnReply >> 20) + " MiB");
    }
    return out;
}

}  // namespace sim
