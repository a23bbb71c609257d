// SPDX-License-Identifier: MIT
#pragma once
// A device file read with libyaml: its format version checked and every device it defines read
// into a definition. Internal to the bench reader: it throws FileError for the reader's single
// catch to turn into one message.
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/device_files/device_definition.h"
#include "sim/device_files/yaml_document.h"

namespace sim {

struct FileError {
    std::string message;  // with file and line
};

class DeviceFile {
public:
    // Reads and checks the whole file.
    explicit DeviceFile(std::string path);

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
    [[noreturn]] void fail(const YamlNode &node, const std::string &what) const;

    // A scalar's text; anything else is an error naming what it should have been.
    std::string text(const YamlNode &node, const std::string &what) const;
    // Each entry of a map, its key's text and its value (of a key written twice, the last).
    template <typename Each>
    void forEach(const YamlNode &map, const std::string &what, Each each) const;

private:
    std::shared_ptr<const DeviceDefinition> readDevice(const std::string &name, const YamlNode &key,
                                                       const YamlNode &node) const;
    DeviceDefinition::Property readProperty(const std::string &name, const YamlNode &key, const YamlNode &node) const;
    void readErrors(const YamlNode &node, DeviceDefinition::Errors &errors) const;
    DeviceDefinition::Reply reply(const YamlNode &node, const std::string &what) const;
    std::string queueText(const YamlNode &node, const std::string &what) const;
    MessagePattern pattern(const YamlNode &node, const std::string &what) const;
    void onlyKeys(const YamlNode &map, const std::string &what, std::initializer_list<const char *> keys) const;

    std::string path_;
    std::unique_ptr<YamlDocument> document_;
    YamlNode root_;  // a view into document_
    std::vector<std::pair<std::string, std::shared_ptr<const DeviceDefinition>>> devices_;
};

template <typename Each>
void DeviceFile::forEach(const YamlNode &map, const std::string &what, Each each) const
{
    if (!map.isMap())
        fail(map, what + " must be a map");
    for (const auto &entry : map.entries())
        each(text(entry.key, "a key of " + what), entry.key, entry.value);
}

}  // namespace sim
