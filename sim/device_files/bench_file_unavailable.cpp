// SPDX-License-Identifier: MIT
// The driver without a bench-file reader (a build without libyaml): every bench file is refused
// with the reason, so a user who set GPIB_SIM_BENCH learns why instead of getting some other bench.
#include "sim/device_files/bench_file.h"

namespace sim {

Result<BenchFile> readBenchFile(const std::string &, const Circuit &) { return failure(kNoYamlError); }

}  // namespace sim
