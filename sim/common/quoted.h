// SPDX-License-Identifier: MIT
#pragma once
#include <string>
#include <string_view>

namespace sim {

// Bytes as a C string literal, for the transcript: "R0X", "NDCA+3.0000E-10\r\n". The same text is
// a YAML double-quoted scalar, which is how a recorded bench file keeps them.
std::string quoted(std::string_view bytes);

}  // namespace sim
