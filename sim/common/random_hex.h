// SPDX-License-Identifier: MIT
#pragma once
// Random bytes from the system's own source, as hex: what nobody can foresee (a secret, a file's
// name in a folder others may write).
#include <cstddef>
#include <string>

#include "sim/common/result.h"

namespace sim {

// bytes random bytes as 2 * bytes hex digits; or, when the system gives none, why (for what: the
// words naming what they were for).
Result<std::string> randomHex(std::size_t bytes, const std::string &forWhat);

}  // namespace sim
