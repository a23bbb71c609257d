// SPDX-License-Identifier: MIT
// The suite's main: every test binary's benches are private unless a test asks for the shared one,
// so that the suite never meets, nor leaves behind, a bench of the user's.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    (void)::setenv("GPIB_SIM_SHARED", "0", 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
