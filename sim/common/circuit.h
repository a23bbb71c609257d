// SPDX-License-Identifier: MIT
#pragma once
// The device under test wired to the bench: a resistor from the source output to the meter input,
// and the meter's own input offset and noise.
#include <cstdint>
#include <optional>

namespace sim {

struct Circuit {
    double resistance = 1e9;            // ohms, source output to meter input
    double offset = 4e-12;              // amperes the meter sees with nothing applied; zero correction removes it
    double noise = 0.0;                 // amperes rms added to every reading
    std::optional<std::uint64_t> seed;  // noise is repeatable when set
};

}  // namespace sim
