// SPDX-License-Identifier: MIT
#pragma once
// Replies that draw their numbers each time they are sent, as device files write them:
// "{RANDOM(0, 10.5, 5):.2f}" is five numbers drawn uniformly between 0 and 10.5, each printed with
// .2f, joined by ", ". The reply with the directive taken out is the format of one value, text
// around the field included, as the Python simulator prints it ("V={RANDOM(0, 1, 2):.1f}" gives
// "V=0.3, V=0.8").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/common/result.h"
#include "sim/device_files/message_pattern.h"

namespace sim {

struct RandomReply {
    double min = 0.0;
    double max = 0.0;
    std::size_t count = 0;
    MessagePattern format;  // one value's text
};

// Far more values than a scan of a lab instrument holds, and a reply a reader takes in one piece.
inline constexpr std::size_t kMaxRandomCount = 10000;
inline constexpr std::size_t kMaxDrawnReply = std::size_t{1} << 20;

// Whether a reply asks for numbers to be drawn: it holds RANDOM( anywhere. Any other reply is sent
// as it is written, braces and all.
bool drawsNumbers(std::string_view reply);

// The directive of a reply that draws numbers, or why it is malformed.
Result<RandomReply> parseRandomReply(std::string_view reply);

}  // namespace sim
