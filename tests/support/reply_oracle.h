// SPDX-License-Identifier: MIT
#pragma once
// What the program must print from the read on, and how it must end, for a given reply, worked out
// from the reply's bytes alone: the raw reply as far as the read's count and its first NUL, then the
// value (bytes 4 to ibcnt - 3) when it is a reading in the meter's number format under a lead that
// names a reading of current, or the report that refuses it: too long when the value is over 12
// characters (or the count over the 100 bytes read), not a reading otherwise. A reply of 6 bytes or
// fewer has no value and ends well, whatever its lead.
#include <optional>
#include <string>

namespace testing_support {

struct ExpectedEnding {
    std::string out;
    int exitCode;
};

// reply is everything the instrument offers; the read takes 100 bytes of it at most, with END when
// that is all of it. An empty reply means nothing to send, so the read times out. reportedCount is
// the byte count a lying driver reports instead of what it delivered.
ExpectedEnding expectedFromRead(const std::string &reply, std::optional<int> reportedCount = std::nullopt);

}  // namespace testing_support
