// SPDX-License-Identifier: MIT
#include "sim/assembly/identity.h"

#include <charconv>
#include <cstdint>

#include "sim/common/file_text.h"
#include "sim/common/hex.h"
#include "sim/device_files/bench_file.h"

namespace sim {
namespace {

std::string exact(double value)
{
    char text[40];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

}  // namespace

Result<std::string> benchIdentity(const Settings &settings)
{
    std::string text = std::string("dialect=") + (settings.dialect == Dialect::openDriver ? "open" : "vendor") + "\n";
    text += "address=" + std::to_string(settings.address) + "\n";
    text += "power=" + std::to_string(settings.power ? 1 : 0) + "\n";
    text += "real-time=" + std::to_string(settings.realTime ? 1 : 0) + "\n";
    text += "resistance=" + exact(settings.circuit.resistance) + "\n";
    text += "offset=" + exact(settings.circuit.offset) + "\n";
    text += "noise=" + exact(settings.circuit.noise) + "\n";
    text += "seed=" + (settings.circuit.seed ? std::to_string(*settings.circuit.seed) : std::string("none")) + "\n";
    text += "reply=" + (settings.reply ? "x" + hexOf(*settings.reply) : std::string("none")) + "\n";
    if (settings.benchPath.empty())
        return text;

    // A bench file stands for its devices, and so do the device files it takes devices from: their
    // whole texts are part of the identity, so an edit of any of them makes another bench. Each is
    // read as the bench reader reads it, refused before a byte is read when it is no device file.
    const auto refused = [](const std::string &why) { return failure("GPIB_SIM_BENCH: " + why); };
    const Result<std::string> benchText = readDeviceFileText(settings.benchPath);
    if (!benchText.ok())
        return refused(benchText.error);
    const Result<BenchFile> bench = readBenchFile(settings.benchPath, settings.circuit);
    if (!bench.ok())
        return refused(bench.error);
    text += "bench=" + normalWholePath(settings.benchPath) + "\n";
    text += "bench-text=" + hexOf(*benchText.value) + "\n";
    std::uintmax_t total = benchText.value->size();
    for (const std::string &path : bench.value->deviceFiles) {
        const Result<std::string> deviceText = readDeviceFileText(path);
        if (!deviceText.ok())
            return refused(deviceText.error);
        // A program's hello carries the identity: it must stay far below the largest frame.
        total += deviceText.value->size();
        if (total > kMaxDeviceFileSize)
            return refused("the bench file and the device files it names are larger than " +
                           std::to_string(kMaxDeviceFileSize >> 20) + " MiB together, more than a shared bench takes");
        text += "device-file=" + normalWholePath(path) + "\n";
        text += "device-file-text=" + hexOf(*deviceText.value) + "\n";
    }
    return text;
}

}  // namespace sim
