// SPDX-License-Identifier: MIT
#include "sim/device_files/bench_file.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <optional>

#include "sim/common/numbers.h"
#include "sim/device_files/device_file.h"
#include "sim/device_files/resource_name.h"

namespace sim {
namespace {

// The name is not reserved: place looks for a definition in the bench file first, so a device
// defined there as picoammeter takes precedence over the built-in one.
constexpr const char *kPicoammeter = "picoammeter";

// The device-under-test keys a picoammeter's entry may carry, each as its GPIB_SIM_* setting reads it.
struct CircuitKey {
    const char *name;
    // The smallest value allowed; the upper bound is kHuge for every key.
    double low;
    const char *meaning;
    // A pointer to member, so that one loop in circuit can store each key in its own field.
    double Circuit::*target;
};
constexpr double kHuge = std::numeric_limits<double>::max();
// seed is not in this table because it is a whole number and not a double; the key check in place
// and the reading in circuit both treat it separately.
const CircuitKey kCircuitKeys[] = {
    {"resistance", std::numeric_limits<double>::min(), "ohms above 0", &Circuit::resistance},
    {"offset", -kHuge, "amperes", &Circuit::offset},
    {"noise", 0.0, "amperes rms, 0 or more", &Circuit::noise},
};

// Serves for a single read of one bench file. read opens the file and placeAll passes each
// resource to place, which checks it, finds its device and adds a placement to result_; include
// supplies other device files and circuit the wiring of a built-in picoammeter. The first failure
// ends the whole read, while resources this bench cannot hold are only noted as skipped.
class BenchReader {
public:
    static Result<BenchFile> read(const std::string &path, const Circuit &picoammeter)
    {
        Result<std::unique_ptr<DeviceFile>> bench = DeviceFile::open(path);
        if (!bench.ok())
            return failure(std::move(bench.error));
        return BenchReader(std::move(*bench.value), picoammeter).placeAll();
    }

private:
    BenchReader(std::unique_ptr<DeviceFile> bench, const Circuit &picoammeter)
        : bench_(std::move(bench)),
          picoammeter_(picoammeter)
    {}

    Result<BenchFile> placeAll()
    {
        const YamlNode resources = bench_->root()["resources"];
        // Covers both a missing key and a "resources:" with nothing after it.
        if (!resources || resources.isNull())
            return bench_->fail(bench_->root(), "no resources: a bench file places its devices there "
                                                "(GPIB0::22::INSTR: {device: picoammeter})");
        Result<> placed = bench_->forEach(resources, "resources",
                                          [this](const std::string &name, const YamlNode &key, const YamlNode &entry) {
                                              return place(name, key, entry);
                                          });
        if (!placed.ok())
            return failure(std::move(placed.error));
        // Collected only after the placing, because the included files are not known until the
        // entries naming them have been read.
        result_.duplicates = bench_->duplicates();
        for (const auto &file : includedInOrder_)
            for (const std::string &line : file->duplicates())  // a file that names itself is read twice
                if (std::find(result_.duplicates.begin(), result_.duplicates.end(), line) == result_.duplicates.end())
                    result_.duplicates.push_back(line);
        return result_;
    }

    Result<> place(const std::string &name, const YamlNode &key, const YamlNode &entry)
    {
        const auto parsed = parseResourceName(name);
        if (!parsed.ok())
            return bench_->fail(key, parsed.error);
        // A well-formed name that is not a device on the bus is no error: it is noted with its
        // reason, and the other resources are still placed.
        if (!parsed.value->address) {
            result_.skipped.push_back(bench_->where(key) + ": " + name + " skipped: " + parsed.value->notADevice);
            return {};
        }
        const GpibAddress address = *parsed.value->address;
        if (address.board != 0) {
            result_.skipped.push_back(bench_->where(key) + ": " + name +
                                      " skipped: the simulated bench has board 0 only");
            return {};
        }
        if (!entry.isMap() || !entry["device"])
            return bench_->fail(key, name + " needs the device it places (device: <name>)");
        // Has to come before the key check below, which would otherwise refuse bundled as merely
        // unknown and not say what to do instead.
        if (entry["bundled"])
            return bench_->fail(entry["bundled"],
                                "bundled: the Python simulator's own files are not part of this bench "
                                "(copy the device into a file of yours and name it with filename:)");
        // Every key must be known, so that a misspelt "resistence" is refused and does not quietly
        // leave the default resistance in place.
        for (const auto &field : entry.entries()) {
            const Result<std::string> fieldName = bench_->text(field.key, "a key of " + name);
            if (!fieldName.ok())
                return failure(fieldName.error);
            bool known = *fieldName.value == "device" || *fieldName.value == "filename" || *fieldName.value == "seed";
            for (const CircuitKey &circuitKey : kCircuitKeys)
                known = known || *fieldName.value == circuitKey.name;
            if (!known)
                return bench_->fail(
                    field.key,
                    "unknown key '" + *fieldName.value + "' in " + name +
                        " (it takes device, filename, and for the picoammeter resistance, offset, noise, seed)");
        }

        DevicePlacement placement;
        placement.pad = address.pad;
        placement.sad = address.sad;
        placement.resource = name;
        placement.file = bench_->path();
        placement.line = bench_->line(key);
        const YamlNode device = entry["device"];
        const Result<std::string> named = bench_->text(device, "device");
        if (!named.ok())
            return failure(named.error);
        const std::string &deviceName = *named.value;
        std::shared_ptr<const DeviceDefinition> definition;
        // With a filename, only that file is searched: neither the bench file's own devices nor
        // the built-in picoammeter stand in for a name it lacks.
        if (const YamlNode filename = entry["filename"]) {
            const Result<const DeviceFile *> included = include(filename);
            if (!included.ok())
                return failure(included.error);
            const DeviceFile &file = **included.value;
            definition = file.device(deviceName);
            if (!definition)
                return bench_->fail(device, "no device '" + deviceName + "' in " + file.path() +
                                                " (it has: " + file.deviceNames() + ")");
        } else {
            definition = bench_->device(deviceName);
            // From here on, no definition means the built-in picoammeter, since any other unknown
            // name has been refused.
            if (!definition && deviceName != kPicoammeter)
                return bench_->fail(device, "unknown device '" + deviceName + "' (this file defines: " +
                                                bench_->deviceNames() + "; picoammeter is built in)");
        }
        if (definition) {
            placement.device = definition;
            // One seed for the bench, a sequence for each address: the address spread over all
            // 64 bits (by the golden ratio's odd multiple) so that neighbouring addresses and
            // neighbouring seeds do not meet.
            if (picoammeter_.seed) {
                // Pad 22 with sad 0 gives 22 * 128 + 0 + 1 = 2817. The factor 128 keeps pads apart
                // as long as sad stays below it, and the 1 keeps the number from being 0, which
                // would leave the bench's seed unchanged.
                const std::uint64_t where =
                    static_cast<std::uint64_t>(placement.pad) * 128 + static_cast<std::uint64_t>(placement.sad) + 1;
                // Unsigned multiplication wraps round modulo 2^64, and with an odd factor it maps
                // different numbers to different results, so no two addresses numbered differently
                // share a seed.
                placement.seed = *picoammeter_.seed ^ (0x9e3779b97f4a7c15u * where);
            }
        } else {
            Result<Circuit> wired = circuit(entry);
            if (!wired.ok())
                return failure(std::move(wired.error));
            placement.device = *wired.value;
        }
        // The key check above accepts these keys for any device, as it runs before the device is
        // known; on a defined device they would have no effect, so they are refused here.
        if (definition) {
            const char *const circuitOnly[] = {"resistance", "offset", "noise", "seed"};
            const auto *given =
                std::find_if(std::begin(circuitOnly), std::end(circuitOnly),
                             [&entry](const char *setting) { return static_cast<bool>(entry[setting]); });
            if (given != std::end(circuitOnly))
                return bench_->fail(entry[*given], std::string(*given) +
                                                       " is a setting of the built-in picoammeter, not of '" +
                                                       deviceName + "'");
        }

        // A device with secondary addresses shares its primary address only with others that have them.
        const auto other =
            std::find_if(result_.devices.begin(), result_.devices.end(), [&placement](const auto &placed) {
                // Two devices on pad 5 with sads 1 and 2 can stand together, but one with sad 0
                // clashes with any other on pad 5.
                return placed.pad == placement.pad &&
                       (placed.sad == placement.sad || placed.sad == 0 || placement.sad == 0);
            });
        if (other != result_.devices.end())
            return bench_->fail(key, "two devices at " + name + " (first at line " + std::to_string(other->line) +
                                         ", " + other->resource + ")");
        result_.devices.push_back(std::move(placement));
        return {};
    }

    Result<Circuit> circuit(const YamlNode &entry) const
    {
        // Starts from the circuit given to readBenchFile, so an entry only needs the keys in which
        // it differs.
        Circuit circuit = picoammeter_;
        for (const CircuitKey &key : kCircuitKeys) {
            if (const YamlNode value = entry[key.name]) {
                const Result<std::string> written = bench_->text(value, key.name);
                if (!written.ok())
                    return failure(written.error);
                const auto number = realNumber(*written.value, key.low, kHuge);
                if (!number)
                    return bench_->fail(value, std::string(key.name) + " '" + value.scalar() + "' is not a number of " +
                                                   key.meaning);
                circuit.*key.target = *number;
            }
        }
        if (const YamlNode value = entry["seed"]) {
            const Result<std::string> written = bench_->text(value, "seed");
            if (!written.ok())
                return failure(written.error);
            const auto seed = wholeNumber<std::uint64_t>(std::string_view(*written.value), 0,
                                                         std::numeric_limits<std::uint64_t>::max());
            if (!seed)
                return bench_->fail(value, "seed '" + value.scalar() + "' is not a whole number from 0");
            // Applies to this picoammeter alone; the seeds of defined devices are still derived
            // from picoammeter_.
            circuit.seed = *seed;
        }
        return circuit;
    }

    // Another device file, named relative to the bench file; each is read once.
    Result<const DeviceFile *> include(const YamlNode &filename)
    {
        namespace fs = std::filesystem;
        const Result<std::string> written = bench_->text(filename, "filename");
        if (!written.ok())
            return failure(written.error);
        fs::path path = fs::u8path(*written.value);
        // A relative name starts from the bench file's folder, not the process's working
        // directory, so the bench reads the same wherever the program is started.
        if (path.is_relative())
            path = fs::u8path(bench_->path()).parent_path() / path;
        // Different spellings such as "a/../x.yaml" and "x.yaml" become one name, which is the key
        // that keeps a file from being opened twice.
        const std::string name = path.lexically_normal().u8string();
        std::error_code error;
        // With an error code given, a failed query does not throw but shows in the status, which
        // the two tests below examine.
        const auto status = fs::status(path, error);
        if (!fs::exists(status))
            return bench_->fail(filename, name + ": no such file");
        if (!fs::is_regular_file(status))
            return bench_->fail(filename, name + ": not a regular file");
        auto found = included_.find(name);
        if (found == included_.end()) {
            Result<std::unique_ptr<DeviceFile>> file = DeviceFile::open(name);
            if (!file.ok())
                return failure(std::move(file.error));
            // The map holds pointers, so a DeviceFile stays where it is as further files are
            // added, and the plain pointers to it remain good.
            found = included_.emplace(name, std::move(*file.value)).first;
            includedInOrder_.push_back(found->second.get());
            result_.deviceFiles.push_back(name);
        }
        return static_cast<const DeviceFile *>(found->second.get());
    }

    std::unique_ptr<DeviceFile> bench_;
    // Used in two ways: as the starting circuit of each built-in picoammeter, and for its seed,
    // from which the defined devices' seeds are made.
    Circuit picoammeter_;
    std::map<std::string, std::unique_ptr<DeviceFile>> included_;
    // Borrowed from included_, in the order the files were first named; the map itself sorts by
    // name, which would reorder the reported duplicates.
    std::vector<const DeviceFile *> includedInOrder_;
    BenchFile result_;
};

}  // namespace

// On failure no partial bench comes back: placements made before the refused entry are dropped
// with the reader.
Result<BenchFile> readBenchFile(const std::string &path, const Circuit &picoammeter)
{
    // Whatever goes wrong comes back as the message; nothing is thrown into the caller's process.
    try {
        return BenchReader::read(path, picoammeter);
    } catch (const std::exception &e) {
        return failure(path + ": " + e.what());
    } catch (...) {
        return failure(path + ": cannot be read");
    }
}

}  // namespace sim
