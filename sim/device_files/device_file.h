// SPDX-License-Identifier: MIT
#pragma once
// A device file read with libyaml: its format version checked and every device it defines read
// into a definition. Internal to the bench reader: whatever is wrong with the file comes back as
// one message, "file:line: ...", the first met.
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/common/result.h"
#include "sim/device_files/device_definition.h"
#include "sim/device_files/yaml_document.h"

namespace sim {

class DeviceFile {
public:
    // Reads and checks the whole file.
    static Result<std::unique_ptr<DeviceFile>> open(std::string path);

    const std::string &path() const { return path_; }
    const YamlNode &root() const { return root_; }
    // The device of that name, or null.
    std::shared_ptr<const DeviceDefinition> device(const std::string &name) const;
    std::string deviceNames() const;  // "a, b", for a message
    // Each key written twice in one map, "file:line: ...", worth telling the user: a file that
    // means the first value behaves otherwise than its author thinks.
    std::vector<std::string> duplicates() const;

    int line(const YamlNode &node) const;
    std::string where(const YamlNode &node) const { return path_ + ":" + std::to_string(line(node)); }
    // What is wrong at node, as the file's message says it.
    Failure fail(const YamlNode &node, const std::string &what) const;

    // A scalar's text; anything else is an error naming what it should have been.
    Result<std::string> text(const YamlNode &node, const std::string &what) const;
    // Each entry of a map, its key's text and its value (of a key written twice, the last), until
    // one fails.
    template <typename Each>
    Result<> forEach(const YamlNode &map, const std::string &what, Each each) const;

private:
    explicit DeviceFile(std::string path);
    Result<> readAll();
    // Reads one device; its encoding holds for its texts until the next device is read.
    Result<std::shared_ptr<const DeviceDefinition>> readDevice(const std::string &name, const YamlNode &key,
                                                               const YamlNode &node);
    Result<> readEnds(const YamlNode &ends, DeviceDefinition &device) const;
    Result<> readDialogues(const YamlNode &dialogues, const std::string &what, DeviceDefinition &device) const;
    // A recorded bench's status bytes (serial_poll:).
    Result<> readSerialPolls(const YamlNode &polls, const std::string &what, DeviceDefinition &device) const;
    Result<DeviceDefinition::Property> readProperty(const std::string &name, const YamlNode &key,
                                                    const YamlNode &node) const;
    Result<> readLimits(const YamlNode &specs, const std::string &what, DeviceDefinition::Property &property) const;
    Result<> readGetter(const YamlNode &getter, const std::string &what, DeviceDefinition::Property &property) const;
    Result<> readSetter(const YamlNode &setter, const std::string &what, DeviceDefinition::Property &property) const;
    Result<> readErrors(const YamlNode &node, DeviceDefinition::Errors &errors) const;
    Result<> readRegisters(const YamlNode &registers, DeviceDefinition::Errors &errors) const;
    Result<> readQueues(const YamlNode &queues, DeviceDefinition::Errors &errors) const;
    // A text of the device that goes on the bus or is matched against what comes from it: as
    // written, or each character one byte where the device is latin-1.
    Result<std::string> busText(const YamlNode &node, const std::string &what) const;
    Result<DeviceDefinition::Reply> reply(const YamlNode &node, const std::string &what) const;
    Result<std::string> queueText(const YamlNode &node, const std::string &what) const;
    Result<MessagePattern> pattern(const YamlNode &node, const std::string &what) const;
    Result<> onlyKeys(const YamlNode &map, const std::string &what, std::initializer_list<const char *> keys) const;

    std::string path_;
    std::unique_ptr<YamlDocument> document_;
    YamlNode root_;  // a view into document_
    std::vector<std::pair<std::string, std::shared_ptr<const DeviceDefinition>>> devices_;
    bool latin1_ = false;  // the device being read is encoding: latin-1
};

template <typename Each>
Result<> DeviceFile::forEach(const YamlNode &map, const std::string &what, Each each) const
{
    if (!map.isMap())
        return fail(map, what + " must be a map");
    for (const auto &entry : map.entries()) {
        Result<std::string> key = text(entry.key, "a key of " + what);
        if (!key.ok())
            return failure(std::move(key.error));
        if (Result<> done = each(*key.value, entry.key, entry.value); !done.ok())
            return done;
    }
    return {};
}

}  // namespace sim
