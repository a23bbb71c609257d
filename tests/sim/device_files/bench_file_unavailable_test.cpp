// SPDX-License-Identifier: MIT
// A build without libyaml refuses every bench file, saying why, rather than running some other bench.
#include <gtest/gtest.h>

#include "sim/device_files/bench_file.h"

TEST(BenchFileWithoutYaml, IsRefusedWithTheReason)
{
    const auto bench = sim::readBenchFile("bench.yaml");
    EXPECT_FALSE(bench.ok());
    EXPECT_EQ(bench.error, sim::kNoYamlError);
}
