#pragma once
// What the program must print from the read on, and how it must end, for a given reply, worked out
// from the reply's bytes alone: the raw reply up to its first NUL, then either the value (bytes 4
// to ibcnt - 3, up to a NUL) or, when that is longer than 11 characters, the too-long report.
#include <string>

namespace testing_support {

struct ExpectedEnding {
    std::string out;
    int exitCode;
};

// reply is everything the instrument offers; the read takes 100 bytes of it at most, with END when
// that is all of it. An empty reply means nothing to send, so the read times out.
ExpectedEnding expectedFromRead(const std::string &reply);

}  // namespace testing_support
