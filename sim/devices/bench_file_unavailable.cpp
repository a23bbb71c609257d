// The build without yaml-cpp (the Windows cross builds): every bench file is refused, so a user
// who set GPIB_SIM_BENCH learns why instead of getting some other bench.
#include "sim/devices/bench_file.h"

namespace sim {

Parsed<BenchFile> readBenchFile(const std::string &, const Circuit &)
{
    return {std::nullopt, kNoYamlError};
}

}  // namespace sim
