// SPDX-License-Identifier: MIT
#include "sim/device_files/bench_file.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>

#include "sim/common/numbers.h"
#include "sim/device_files/device_file.h"
#include "sim/device_files/resource_name.h"

namespace sim {
namespace {

constexpr const char *kPicoammeter = "picoammeter";

// The device-under-test keys a picoammeter's entry may carry, each as its GPIB_SIM_* setting reads it.
struct CircuitKey {
    const char *name;
    double low;
    const char *meaning;
    double Circuit::*target;
};
constexpr double kHuge = std::numeric_limits<double>::max();
const CircuitKey kCircuitKeys[] = {
    {"resistance", std::numeric_limits<double>::min(), "ohms above 0", &Circuit::resistance},
    {"offset", -kHuge, "amperes", &Circuit::offset},
    {"noise", 0.0, "amperes rms, 0 or more", &Circuit::noise},
};

class BenchReader {
public:
    BenchReader(const std::string &path, const Circuit &picoammeter) : bench_(path), picoammeter_(picoammeter) {}

    BenchFile read()
    {
        const YamlNode resources = bench_.root()["resources"];
        if (!resources || resources.isNull())
            bench_.fail(bench_.root(), "no resources: a bench file places its devices there "
                                       "(GPIB0::22::INSTR: {device: picoammeter})");
        bench_.forEach(
            resources, "resources",
            [this](const std::string &name, const YamlNode &key, const YamlNode &entry) { place(name, key, entry); });
        result_.duplicates = bench_.duplicates();
        for (const auto &file : includedInOrder_)
            for (const std::string &line : file->duplicates())  // a file that names itself is read twice
                if (std::find(result_.duplicates.begin(), result_.duplicates.end(), line) == result_.duplicates.end())
                    result_.duplicates.push_back(line);
        return result_;
    }

private:
    void place(const std::string &name, const YamlNode &key, const YamlNode &entry)
    {
        const auto parsed = parseResourceName(name);
        if (!parsed.value)
            bench_.fail(key, parsed.error);
        if (!parsed.value->address) {
            result_.skipped.push_back(bench_.where(key) + ": " + name + " skipped: " + parsed.value->notADevice);
            return;
        }
        const GpibAddress address = *parsed.value->address;
        if (address.board != 0) {
            result_.skipped.push_back(bench_.where(key) + ": " + name +
                                      " skipped: the simulated bench has board 0 only");
            return;
        }
        if (!entry.isMap() || !entry["device"])
            bench_.fail(key, name + " needs the device it places (device: <name>)");
        if (entry["bundled"])
            bench_.fail(entry["bundled"], "bundled: the Python simulator's own files are not part of this bench "
                                          "(copy the device into a file of yours and name it with filename:)");
        for (const auto &field : entry.entries()) {
            const std::string fieldName = bench_.text(field.key, "a key of " + name);
            bool known = fieldName == "device" || fieldName == "filename" || fieldName == "seed";
            for (const CircuitKey &circuitKey : kCircuitKeys)
                known = known || fieldName == circuitKey.name;
            if (!known)
                bench_.fail(
                    field.key,
                    "unknown key '" + fieldName + "' in " + name +
                        " (it takes device, filename, and for the picoammeter resistance, offset, noise, seed)");
        }

        DevicePlacement placement;
        placement.pad = address.pad;
        placement.sad = address.sad;
        placement.resource = name;
        placement.file = bench_.path();
        placement.line = bench_.line(key);
        const YamlNode device = entry["device"];
        const std::string deviceName = bench_.text(device, "device");
        std::shared_ptr<const DeviceDefinition> definition;
        if (const YamlNode filename = entry["filename"]) {
            const DeviceFile &file = include(filename);
            definition = file.device(deviceName);
            if (!definition)
                bench_.fail(device, "no device '" + deviceName + "' in " + file.path() +
                                        " (it has: " + file.deviceNames() + ")");
        } else {
            definition = bench_.device(deviceName);
            if (!definition && deviceName != kPicoammeter)
                bench_.fail(device, "unknown device '" + deviceName + "' (this file defines: " + bench_.deviceNames() +
                                        "; picoammeter is built in)");
        }
        if (definition) {
            placement.device = definition;
            // One seed for the bench, a sequence for each address: the address spread over all
            // 64 bits (by the golden ratio's odd multiple) so that neighbouring addresses and
            // neighbouring seeds do not meet.
            if (picoammeter_.seed) {
                const std::uint64_t where =
                    static_cast<std::uint64_t>(placement.pad) * 128 + static_cast<std::uint64_t>(placement.sad) + 1;
                placement.seed = *picoammeter_.seed ^ (0x9e3779b97f4a7c15u * where);
            }
        } else {
            placement.device = circuit(entry);
        }
        for (const char *circuitOnly : {"resistance", "offset", "noise", "seed"})
            if (definition && entry[circuitOnly])
                bench_.fail(entry[circuitOnly], std::string(circuitOnly) +
                                                    " is a setting of the built-in picoammeter, not of '" + deviceName +
                                                    "'");

        // A device with secondary addresses shares its primary address only with others that have them.
        for (const auto &other : result_.devices)
            if (other.pad == placement.pad && (other.sad == placement.sad || other.sad == 0 || placement.sad == 0))
                bench_.fail(key, "two devices at " + name + " (first at line " + std::to_string(other.line) + ", " +
                                     other.resource + ")");
        result_.devices.push_back(std::move(placement));
    }

    Circuit circuit(const YamlNode &entry) const
    {
        Circuit circuit = picoammeter_;
        for (const CircuitKey &key : kCircuitKeys) {
            if (const YamlNode value = entry[key.name]) {
                const std::string written = bench_.text(value, key.name);
                const auto number = realNumber(written, key.low, kHuge);
                if (!number)
                    bench_.fail(value,
                                std::string(key.name) + " '" + value.scalar() + "' is not a number of " + key.meaning);
                circuit.*key.target = *number;
            }
        }
        if (const YamlNode value = entry["seed"]) {
            const std::string written = bench_.text(value, "seed");
            const auto seed =
                wholeNumber<std::uint64_t>(std::string_view(written), 0, std::numeric_limits<std::uint64_t>::max());
            if (!seed)
                bench_.fail(value, "seed '" + value.scalar() + "' is not a whole number from 0");
            circuit.seed = *seed;
        }
        return circuit;
    }

    // Another device file, named relative to the bench file; each is read once.
    const DeviceFile &include(const YamlNode &filename)
    {
        namespace fs = std::filesystem;
        fs::path path = fs::u8path(bench_.text(filename, "filename"));
        if (path.is_relative())
            path = fs::u8path(bench_.path()).parent_path() / path;
        const std::string name = path.lexically_normal().u8string();
        std::error_code error;
        const auto status = fs::status(path, error);
        if (!fs::exists(status))
            bench_.fail(filename, name + ": no such file");
        if (!fs::is_regular_file(status))
            bench_.fail(filename, name + ": not a regular file");
        auto found = included_.find(name);
        if (found == included_.end()) {
            found = included_.emplace(name, std::make_unique<DeviceFile>(name)).first;
            includedInOrder_.push_back(found->second.get());
            result_.deviceFiles.push_back(name);
        }
        return *found->second;
    }

    DeviceFile bench_;
    Circuit picoammeter_;
    std::map<std::string, std::unique_ptr<DeviceFile>> included_;
    std::vector<const DeviceFile *> includedInOrder_;
    BenchFile result_;
};

}  // namespace

Result<BenchFile> readBenchFile(const std::string &path, const Circuit &picoammeter)
{
    // Whatever goes wrong comes back as the message; nothing is thrown into the caller's process.
    try {
        return BenchReader(path, picoammeter).read();
    } catch (const FileError &e) {
        return failure(e.message);
    } catch (const std::exception &e) {
        return failure(path + ": " + e.what());
    } catch (...) {
        return failure(path + ": cannot be read");
    }
}

}  // namespace sim
