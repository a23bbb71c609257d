// SPDX-License-Identifier: MIT
#pragma once
// A device file read with yaml-cpp: its format version checked and every device it defines read
// into a definition. Internal to the bench reader: it throws FileError (and yaml-cpp's own
// exceptions) for the reader's single catch to turn into one message.
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "sim/devices/device_definition.h"

namespace sim {

struct FileError {
    std::string message;  // with file and line
};

class DeviceFile {
public:
    // Reads and checks the whole file.
    explicit DeviceFile(std::string path);

    const std::string &path() const { return path_; }
    const YAML::Node &root() const { return root_; }
    // The device of that name, or null.
    std::shared_ptr<const DeviceDefinition> device(const std::string &name) const;
    std::string deviceNames() const;  // "a, b", for a message

    int line(const YAML::Node &node) const;
    std::string where(const YAML::Node &node) const { return path_ + ":" + std::to_string(line(node)); }
    [[noreturn]] void fail(const YAML::Node &node, const std::string &what) const;

    // A scalar's text; anything else is an error naming what it should have been.
    std::string text(const YAML::Node &node, const std::string &what) const;
    // Each entry of a map, its key's text and its value; duplicate keys are an error.
    template <typename Each>
    void forEach(const YAML::Node &map, const std::string &what, Each each) const;

private:
    std::shared_ptr<const DeviceDefinition> readDevice(const std::string &name, const YAML::Node &key,
                                                       const YAML::Node &node) const;
    DeviceDefinition::Property readProperty(const std::string &name, const YAML::Node &key,
                                            const YAML::Node &node) const;
    void readErrors(const YAML::Node &node, DeviceDefinition::Errors &errors) const;
    DeviceDefinition::Reply reply(const YAML::Node &node, const std::string &what) const;
    MessagePattern pattern(const YAML::Node &node, const std::string &what) const;
    void onlyKeys(const YAML::Node &map, const std::string &what, std::initializer_list<const char *> keys) const;

    std::string path_;
    YAML::Node root_;
    std::vector<std::pair<std::string, std::shared_ptr<const DeviceDefinition>>> devices_;
};

template <typename Each>
void DeviceFile::forEach(const YAML::Node &map, const std::string &what, Each each) const
{
    if (!map.IsMap())
        fail(map, what + " must be a map");
    std::map<std::string, int> seen;  // key, line
    for (const auto &entry : map) {
        const std::string name = text(entry.first, "a key of " + what);
        const auto [earlier, first] = seen.emplace(name, line(entry.first));
        if (!first)
            fail(entry.first, "'" + name + "' appears twice in " + what + " (first at line " +
                                  std::to_string(earlier->second) + ")");
        each(name, entry.first, entry.second);
    }
}

}  // namespace sim
