// The driver without a bench-file reader (no libyaml, or a build that leaves it out): every bench
// file is refused with the reason, so a user who set GPIB_SIM_BENCH learns why instead of getting
// some other bench.
#include "sim/devices/bench_file.h"

namespace sim {

Parsed<BenchFile> readBenchFile(const std::string &, const Circuit &)
{
    const std::string reason = PICOAMP_NO_BENCH_FILES;
    return {std::nullopt, reason.empty() ? kNoYamlError : reason};
}

}  // namespace sim
