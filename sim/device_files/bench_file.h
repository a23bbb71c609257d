// SPDX-License-Identifier: MIT
#pragma once
// A bench file (GPIB_SIM_BENCH): a device file whose resources place devices at GPIB addresses.
// The device name picoammeter is built in; any other device comes from the file's own devices or,
// with filename:, from another device file. A bench is read whole or refused whole: the first
// mistake comes back as one message with its file and line.
//
// Needs libyaml; a build without it refuses every bench file with kNoYamlError.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sim/common/circuit.h"
#include "sim/common/result.h"

namespace sim {

struct DeviceDefinition;

struct DevicePlacement {
    int pad = 0;
    int sad = 0;           // 0 for none, else 0x60 + the secondary address, as ibdev takes it
    std::string resource;  // as written: "GPIB0::22::INSTR"
    std::string file;      // where it was placed
    int line = 0;
    // The built-in picoammeter wired to this circuit, or a device-file device: the definition
    // makeFileDevice (sim/instruments/file_device.h) makes a device of its own from, one per placement.
    std::variant<Circuit, std::shared_ptr<const DeviceDefinition>> device;
    // For a device-file device: its draws ({RANDOM(...)} replies) repeat when set. The bench's
    // seed (GPIB_SIM_SEED) made this address's own, so that two devices do not draw alike.
    std::optional<std::uint64_t> seed;
};

struct BenchFile {
    std::vector<DevicePlacement> devices;  // in the file's order
    // Resources that place nothing on this bus, each "file:line: NAME skipped: why" (other
    // interface types, boards other than 0): worth telling the user, never an error.
    std::vector<std::string> skipped;
    // Keys written twice in one map of the bench file or a file it names, each "file:line: ...":
    // the last value is taken, as the Python simulator takes it, which the user should hear of.
    std::vector<std::string> duplicates;
    // The device files its filename: entries name, each once, in the order read: with the bench
    // file, everything the bench is made of.
    std::vector<std::string> deviceFiles;
};

inline constexpr const char kNoYamlError[] = "bench files need libyaml, which this build lacks";

// picoammeter is the circuit of a picoammeter whose entry does not say otherwise (its
// resistance, offset, noise and seed keys each replace one part); its seed also makes the
// device-file devices' draws repeat. Never throws.
Result<BenchFile> readBenchFile(const std::string &path, const Circuit &picoammeter = {});

}  // namespace sim
