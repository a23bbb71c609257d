// SPDX-License-Identifier: MIT
// The whole API of the simulated driver under fuzzing: the input chooses the calls and their
// arguments (see tests/support/hostile_calls.h), on a bench of either driver's status rules, with
// or without a transcript. Any crash, sanitizer report, hang or escaping exception is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/assembly/stations.h"
#include "sim/entry/process_driver.h"
#include "support/hostile_calls.h"

namespace {

const std::string &scratchFile()
{
    static const std::string path = [] {
        char folder[] = "/tmp/picoamp-bench-fuzz-XXXXXX";
        const char *made = ::mkdtemp(folder);
        return std::string(made != nullptr ? made : "/tmp") + "/file";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    hostile::Bytes choices(data, size);
    sim::Settings settings;
    settings.realTime = false;
    settings.dialect = choices.pick(2) == 0 ? sim::Dialect::openDriver : sim::Dialect::vendor;
    std::shared_ptr<sim::Transcript> transcript;
    if (choices.pick(2) == 0)
        transcript = *sim::Transcript::open("/dev/null").value;
    sim::Session bench(settings, sim::instrumentStations(settings), transcript);
    const hostile::Watchdog watchdog(bench);
    hostile::Storage storage(scratchFile());
    const auto &operations = hostile::operations();
    for (int k = 0; k < hostile::Watchdog::kMostDescriptors && !choices.exhausted(); ++k)
        operations[choices.pick(operations.size())].second(bench, choices, storage);
    return 0;
}
