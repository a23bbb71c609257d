// SPDX-License-Identifier: MIT
// Every reply length from 0 to 150 bytes, made of seeded random bytes (NULs, line endings and all),
// through the real binary: the raw reply is printed as received up to its first NUL, and the value
// is exactly bytes 4 to ibcnt - 3 when it fits, else the reply is refused as too long.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "console/console.h"
#include "support/process.h"
#include "support/reply_oracle.h"
#include "test_paths.h"

namespace {

constexpr unsigned kSeed = 20261216;
const std::string kBeforeRead =
    "Probiha nulovani pikoampermetru\n" + std::string(kPausePrompt) + "\nVchar je V0.300X" + kPausePrompt + "\n";

std::string escaped(const std::string &bytes)
{
    std::string text;
    for (const char c : bytes) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
        text += hex;
    }
    return text;
}

TEST(ReplySweep, EveryLengthFromNothingToPastTheBuffer)
{
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t length = 0; length <= 150; ++length) {
        std::string reply(length, '\0');
        std::generate(reply.begin(), reply.end(), [&] { return static_cast<char>(byte(random)); });

        const auto expected = testing_support::expectedFromRead(reply);
        const auto outcome = testing_support::run(
            {paths::picoamp}, {{"LD_LIBRARY_PATH", paths::simDriverDir}, {"GPIB_SIM_REPLY", escaped(reply)}}, "");

        ASSERT_EQ(outcome.out, kBeforeRead + expected.out) << "length " << length << ", seed " << kSeed;
        ASSERT_EQ(outcome.exitCode, expected.exitCode) << "length " << length;
    }
}

}  // namespace
