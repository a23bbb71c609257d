// SPDX-License-Identifier: MIT
#include "sim/device_files/device_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "sim/common/file_text.h"
#include "sim/common/numbers.h"

namespace sim {
namespace {

constexpr double kHuge = std::numeric_limits<double>::max();

// A wrong path (a FIFO, a device, a log, a disk image) is refused before it is read.
std::string readWhole(const std::string &path)
{
    Result<std::string> text = readDeviceFileText(path);
    if (!text.value)
        throw FileError{text.error};
    return std::move(*text.value);
}

// A scalar the YAML file wrote without quotes, as Python's YAML loader types it: a whole number,
// a real, or text.
ValueType plainScalarType(const std::string &text)
{
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+')
        digits.remove_prefix(1);
    if (wholeNumber<long long>(digits, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()))
        return ValueType::integer;
    if (realNumber(text, -kHuge, kHuge, true))
        return ValueType::real;
    return ValueType::text;
}

Value zeroOf(ValueType type)
{
    switch (type) {
    case ValueType::integer: return 0LL;
    case ValueType::real: return 0.0;
    case ValueType::text: break;
    }
    return std::string();
}

// The key node of that entry of a map, for the line of a message.
YamlNode keyOf(const YamlNode &map, const char *name)
{
    const auto entries = map.entries();
    const auto found = std::find_if(entries.begin(), entries.end(), [name](const YamlNode::Entry &entry) {
        return entry.key.isScalar() && entry.key.scalar() == name;
    });
    return found == entries.end() ? map : found->key;
}

}  // namespace

DeviceFile::DeviceFile(std::string path) : path_(std::move(path))
{
    document_ = std::make_unique<YamlDocument>(readWhole(path_));
    if (!document_->ok())
        throw FileError{path_ +
                        (document_->errorLine() > 0 ? ":" + std::to_string(document_->errorLine()) : std::string()) +
                        ": " + document_->error()};
    root_ = document_->root();
    if (!root_.isMap())
        fail(root_, "a device file is a map with spec, devices and resources");
    onlyKeys(root_, "a device file", {"spec", "devices", "resources"});
    const YamlNode spec = root_["spec"];
    if (!spec)
        fail(root_, "no spec: a device file names its format version (spec: \"1.1\")");
    const std::string version = text(spec, "spec");
    if (version != "1.0" && version != "1.1")
        fail(spec, "spec \"" + version + "\" is not a format version this bench reads (1.0, 1.1)");
    if (const YamlNode devices = root_["devices"]; devices && !devices.isNull())
        forEach(devices, "devices", [&](const std::string &name, const YamlNode &key, const YamlNode &node) {
            devices_.emplace_back(name, readDevice(name, key, node));
        });
}

std::shared_ptr<const DeviceDefinition> DeviceFile::device(const std::string &name) const
{
    for (const auto &[known, definition] : devices_)
        if (known == name)
            return definition;
    return nullptr;
}

std::string DeviceFile::deviceNames() const
{
    std::string names;
    for (const auto &entry : devices_)
        names += (names.empty() ? "" : ", ") + entry.first;
    return names.empty() ? "none" : names;
}

std::vector<std::string> DeviceFile::duplicates() const
{
    const auto &duplicates = document_->duplicates();
    std::vector<std::string> found(duplicates.size());
    std::transform(duplicates.begin(), duplicates.end(), found.begin(), [this](const auto &duplicate) {
        return path_ + ":" + std::to_string(duplicate.line) + ": '" + duplicate.key +
               "' written twice in one map (first at line " + std::to_string(duplicate.firstLine) +
               "): the last is taken, as the Python simulator takes it";
    });
    return found;
}

int DeviceFile::line(const YamlNode &node) const { return node.line(); }

void DeviceFile::fail(const YamlNode &node, const std::string &what) const
{
    const int at = line(node);
    throw FileError{path_ + (at > 0 ? ":" + std::to_string(at) : std::string()) + ": " + what};
}

std::string DeviceFile::text(const YamlNode &node, const std::string &what) const
{
    if (!node.isScalar())
        fail(node, what + " must be a single value, not a " +
                       (node.isMap()        ? "map"
                        : node.isSequence() ? "list"
                                            : "null"));
    return node.scalar();
}

void DeviceFile::onlyKeys(const YamlNode &map, const std::string &what, std::initializer_list<const char *> keys) const
{
    for (const auto &entry : map.entries()) {
        const std::string key = text(entry.key, "a key of " + what);
        bool known = false;
        std::string list;
        for (const char *name : keys) {
            known = known || key == name;
            list += (list.empty() ? "" : ", ") + std::string(name);
        }
        if (!known)
            fail(entry.key, "unknown key '" + key + "' in " + what + " (it takes " + list + ")");
    }
}

DeviceDefinition::Reply DeviceFile::reply(const YamlNode &node, const std::string &what) const
{
    if (!node || node.isNull())
        return std::nullopt;
    std::string reply = text(node, what);
    if (reply == "null_response")
        return std::nullopt;
    return reply;
}

MessagePattern DeviceFile::pattern(const YamlNode &node, const std::string &what) const
{
    auto parsed = parsePattern(text(node, what));
    if (!parsed.value)
        fail(node, "bad format in " + what + ": " + parsed.error);
    return *parsed.value;
}

std::shared_ptr<const DeviceDefinition> DeviceFile::readDevice(const std::string &name, const YamlNode &key,
                                                               const YamlNode &node) const
{
    const std::string what = "device '" + name + "'";
    if (!node.isMap())
        fail(key, what + " must be a map");
    if (node["channels"])
        fail(keyOf(node, "channels"), what + ": channels are not supported by this bench (give each channel's "
                                             "dialogues and properties to the device itself)");
    onlyKeys(node, what, {"eom", "error", "dialogues", "properties"});
    auto made = std::make_shared<DeviceDefinition>();
    made->name = name;
    made->origin = where(key);
    if (const YamlNode eom = node["eom"]; eom && !eom.isNull()) {
        // Only the GPIB instrument's ends matter on this bus; those of other interfaces are not ours.
        forEach(eom, what + " eom", [&](const std::string &interface, const YamlNode &, const YamlNode &ends) {
            if (interface != "GPIB INSTR")
                return;
            if (!ends.isMap())
                fail(ends, "eom for GPIB INSTR must be a map with q and r");
            onlyKeys(ends, "eom for GPIB INSTR", {"q", "r"});
            if (ends["q"])
                made->queryEnd = text(ends["q"], "eom q");
            if (ends["r"])
                made->replyEnd = text(ends["r"], "eom r");
        });
    }
    if (const YamlNode error = node["error"])
        readErrors(error, made->errors);
    if (const YamlNode dialogues = node["dialogues"]; dialogues && !dialogues.isNull()) {
        if (!dialogues.isSequence())
            fail(dialogues, what + " dialogues must be a list of {q, r}");
        for (const auto &dialogue : dialogues.items()) {
            if (!dialogue.isMap() || !dialogue["q"])
                fail(dialogue, "a dialogue is a map with q and, for a reply, r");
            onlyKeys(dialogue, "a dialogue", {"q", "r"});
            DeviceDefinition::Dialogue read{
                text(dialogue["q"], "a dialogue's q"), reply(dialogue["r"], "a dialogue's r"), {}};
            if (read.reply && drawsNumbers(*read.reply))
                read.random = DeviceDefinition::Random{parseRandomReply(*read.reply), where(dialogue["r"])};
            made->dialogues.push_back(std::move(read));
        }
    }
    if (const YamlNode properties = node["properties"]; properties && !properties.isNull())
        forEach(properties, what + " properties",
                [&](const std::string &property, const YamlNode &propertyKey, const YamlNode &definition) {
                    made->properties.push_back(readProperty(property, propertyKey, definition));
                });
    return made;
}

void DeviceFile::readErrors(const YamlNode &node, DeviceDefinition::Errors &errors) const
{
    if (node.isNull())
        return;
    if (node.isScalar()) {
        errors.commandError = reply(node, "error");
        return;
    }
    if (!node.isMap())
        fail(node, "error must be a text or a map with response, status_register and error_queue");
    onlyKeys(node, "error", {"response", "status_register", "error_queue"});
    if (const YamlNode response = node["response"]; response && !response.isNull()) {
        if (!response.isMap())
            fail(response, "error response must be a map with command_error and query_error");
        onlyKeys(response, "error response", {"command_error", "query_error"});
        errors.commandError = reply(response["command_error"], "command_error");
        errors.queryError = reply(response["query_error"], "query_error");
    }
    if (const YamlNode registers = node["status_register"]; registers && !registers.isNull()) {
        if (!registers.isSequence())
            fail(registers, "status_register must be a list of {q, command_error, query_error}");
        for (const auto &entry : registers.items()) {
            if (!entry.isMap() || !entry["q"])
                fail(entry, "a status register is a map with q and the bits of each error");
            onlyKeys(entry, "a status register", {"q", "command_error", "query_error"});
            DeviceDefinition::StatusRegister status;
            status.query = text(entry["q"], "a status register's q");
            const std::pair<const char *, int *> bits[] = {{"command_error", &status.commandError},
                                                           {"query_error", &status.queryError}};
            for (const auto &[name, target] : bits) {
                if (const YamlNode value = entry[name]) {
                    const std::string written = text(value, name);
                    const auto number = wholeNumber<int>(std::string_view(written), 0, 0xffff);
                    if (!number)
                        fail(value, std::string(name) + " must be register bits, 0 to 65535");
                    *target = *number;
                }
            }
            errors.registers.push_back(status);
        }
    }
    if (const YamlNode queues = node["error_queue"]; queues && !queues.isNull()) {
        if (!queues.isSequence())
            fail(queues, "error_queue must be a list of {q, default, command_error, query_error}");
        for (const auto &entry : queues.items()) {
            if (!entry.isMap() || !entry["q"])
                fail(entry, "an error queue is a map with q, default and the text of each error");
            // strict means nothing to the Python simulator either; files may carry it.
            onlyKeys(entry, "an error queue", {"q", "default", "strict", "command_error", "query_error"});
            if (!entry["default"])
                fail(entry, "an error queue needs its default, the answer when it is empty");
            DeviceDefinition::ErrorQueue queue;
            queue.query = text(entry["q"], "an error queue's q");
            queue.empty = queueText(entry["default"], "an error queue's default");
            if (const YamlNode value = entry["command_error"])
                queue.commandError = queueText(value, "an error queue's command_error");
            if (const YamlNode value = entry["query_error"])
                queue.queryError = queueText(value, "an error queue's query_error");
            errors.queues.push_back(std::move(queue));
        }
    }
}

// A text an error queue answers: written empty (default:), it is the empty text.
std::string DeviceFile::queueText(const YamlNode &node, const std::string &what) const
{
    return node.isNull() ? std::string() : text(node, what);
}

DeviceDefinition::Property DeviceFile::readProperty(const std::string &name, const YamlNode &key,
                                                    const YamlNode &node) const
{
    const std::string what = "property '" + name + "'";
    if (!node.isMap())
        fail(key, what + " must be a map");
    onlyKeys(node, what, {"default", "getter", "setter", "specs"});
    DeviceDefinition::Property property;
    property.name = name;
    const YamlNode specs = node["specs"];
    const YamlNode initial = node["default"];
    if (specs && !specs.isNull()) {
        if (!specs.isMap())
            fail(specs, what + " specs must be a map");
        onlyKeys(specs, what + " specs", {"min", "max", "valid", "type"});
    }
    // Without a type in the specs the default's own type (as YAML gives it) is the property's.
    if (specs && specs.isMap() && specs["type"]) {
        const std::string type = text(specs["type"], "type");
        if (type == "float")
            property.type = ValueType::real;
        else if (type == "int")
            property.type = ValueType::integer;
        else if (type == "str")
            property.type = ValueType::text;
        else
            fail(specs["type"], what + ": type '" + type + "' is not float, int or str");
    } else if (initial.isPlain()) {
        property.type = plainScalarType(initial.scalar());
    }
    property.initial = zeroOf(property.type);
    if (initial && !initial.isNull()) {
        const std::string written = text(initial, what + " default");
        const auto value = toValue(FieldText{written, 10, false, false}, property.type);
        if (!value)
            fail(initial, what + ": the default '" + written + "' is not " + aValueOf(property.type));
        property.initial = *value;
    }
    if (specs && specs.isMap()) {
        const std::pair<const char *, std::optional<double> *> limits[] = {{"min", &property.min},
                                                                           {"max", &property.max}};
        for (const auto &[limit, target] : limits) {
            const YamlNode value = specs[limit];
            if (!value || value.isNull())
                continue;
            if (property.type == ValueType::text)
                fail(value, what + ": " + limit + " is for int and float properties, this one is a str");
            *target = realNumber(text(value, limit), -kHuge, kHuge, true);
            if (!*target)
                fail(value, what + ": " + limit + " '" + value.scalar() + "' is not a number");
        }
        if (property.min && property.max && *property.min > *property.max)
            fail(specs, what + ": min is above max");
        if (const YamlNode valid = specs["valid"]; valid && !valid.isNull()) {
            if (!valid.isSequence())
                fail(valid, what + ": valid must be a list of values");
            for (const auto &entry : valid.items()) {
                const std::string written = text(entry, "a valid value");
                const auto value = toValue(FieldText{written, 10, false, false}, property.type);
                if (!value)
                    fail(entry, what + ": the valid value '" + written + "' is not " + aValueOf(property.type));
                property.valid.push_back(*value);
            }
        }
    }
    if (const YamlNode getter = node["getter"]; getter && !getter.isNull()) {
        if (!getter.isMap() || !getter["q"] || !getter["r"])
            fail(getter, what + " getter must be a map with q and r");
        onlyKeys(getter, what + " getter", {"q", "r"});
        property.getterQuery = text(getter["q"], "a getter's q");
        const std::string written = text(getter["r"], what + " getter r");
        if (drawsNumbers(written)) {
            // Its numbers are drawn, not the value's: its mistakes are the query's, as in Python.
            property.getterRandom = DeviceDefinition::Random{parseRandomReply(written), where(getter["r"])};
        } else {
            property.getterReply = pattern(getter["r"], what + " getter r");
            // Python would refuse the reply's format at the first query; here the file is refused.
            const auto printed = printPattern(property.getterReply, property.initial);
            if (!printed.value)
                fail(getter["r"], "bad format in " + what + " getter r for its " + typeName(property.type) +
                                      " value: " + printed.error);
        }
    }
    if (const YamlNode setter = node["setter"]; setter && !setter.isNull()) {
        if (!setter.isMap() || !setter["q"])
            fail(setter, what + " setter must be a map with q and, optionally, r and e");
        onlyKeys(setter, what + " setter", {"q", "r", "e"});
        property.setter = pattern(setter["q"], what + " setter q");
        if (property.setter->fields.size() != 1)
            fail(setter["q"], what + " setter q must hold exactly one field for the value, such as {:.2f}");
        property.setterReply = reply(setter["r"], "a setter's r");
        if (setter["e"])
            property.setterError = reply(setter["e"], "a setter's e");
    }
    return property;
}

}  // namespace sim
