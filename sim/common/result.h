// SPDX-License-Identifier: MIT
#pragma once
// What the simulator's own work gives back when it can fail: the value, or why there is none, in
// words fit for the user. Nothing inside the simulator throws across a part's edge; a failure
// travels as one of these.
#include <optional>
#include <string>

namespace sim {

template <typename T>
struct Parsed {
    std::optional<T> value;
    std::string error;  // set when value is empty
};

}  // namespace sim
