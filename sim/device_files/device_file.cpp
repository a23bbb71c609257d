// SPDX-License-Identifier: MIT
#include "sim/device_files/device_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "sim/common/file_text.h"
#include "sim/common/numbers.h"

namespace sim {
namespace {

// The largest finite double. Paired with its negative it forms the range given to realNumber, so
// the range itself shuts out no finite number.
constexpr double kHuge = std::numeric_limits<double>::max();

// A scalar the YAML file wrote without quotes, as Python's YAML loader types it: a whole number,
// a real, or text.
ValueType plainScalarType(const std::string &text)
{
    // A leading plus is dropped for the whole-number test alone: "+5" is tried as "5". The test
    // for a real gets the text as written.
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+')
        digits.remove_prefix(1);
    // Whole numbers are tried first, because a text such as "12" is a real number too and would
    // otherwise be typed as one. Digits that do not fit a long long fail here and go on to the
    // test for a real.
    if (wholeNumber<long long>(digits, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()))
        return ValueType::integer;
    if (realNumber(text, -kHuge, kHuge, true))
        return ValueType::real;
    return ValueType::text;
}

// The value a property starts with until its default is read; one without a default keeps it. The
// literals' types matter: 0LL and 0.0 give a long long and a double, matching the property's type,
// and text gets the empty string after the switch.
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
    // The entries are held in a local so that the iterator found stays valid until the key is
    // returned. Keys that are not scalars are passed over before their text is compared. Without a
    // match the map itself is returned, so the message can still point at the map.
    const auto entries = map.entries();
    const auto found = std::find_if(entries.begin(), entries.end(), [name](const YamlNode::Entry &entry) {
        return entry.key.isScalar() && entry.key.scalar() == name;
    });
    return found == entries.end() ? map : found->key;
}

// A text as latin-1 bytes: each character U+0000 to U+00FF the one byte of its value. YAML hands
// over UTF-8, which libyaml has checked; the first character that is no byte fails, named.
// The failure completes "<what> holds ...".
Result<std::string> latin1Bytes(std::string_view utf8)
{
    std::string bytes;
    bytes.reserve(utf8.size());
    // Each round decodes one character of one to four bytes and moves k past it, so k stands on a
    // lead byte whenever the loop tests it. That rests on the input being well-formed UTF-8.
    for (std::size_t k = 0; k < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[k]);
        // The lead byte alone tells the length: 0x41 is a character by itself, 0xC3 starts two
        // bytes, 0xE2 three and 0xF0 four.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // Keeps the loop over the following bytes from reading past the end when the last
        // character is cut short.
        if (k + length > utf8.size())
            return failure("a broken UTF-8 sequence");
        // The mask strips the length bits from the lead byte, and each following byte adds six
        // bits. For U+00E9, the bytes C3 A9, the mask is 0x7f >> 2 = 0x1f, which leaves 3; then 3
        // << 6 | 0x29 = 0xE9, the one byte put out.
        unsigned long character = length == 1 ? lead : lead & (0x7fu >> length);
        for (std::size_t n = 1; n < length; ++n)
            character = character << 6 | (static_cast<unsigned char>(utf8[k + n]) & 0x3fu);
        // One such character refuses the whole text, so no text is cut or altered in silence. The
        // bytes E2 82 AC decode to 0x20AC and are named U+20AC. Four bytes give at most six hex
        // digits, which fit the buffer.
        if (character > 0xff) {
            char name[24];
            (void)std::snprintf(name, sizeof name, "U+%04lX", character);
            return failure(std::string(name) +
                           ", which is no byte: the texts of a latin-1 device are characters U+0000 to U+00FF, "
                           "each the byte of its value");
        }
        bytes += static_cast<char>(character);
        k += length;
    }
    return bytes;
}

}  // namespace

// Stores the path and nothing more. Reading is left to readAll, which can return a message where a
// constructor has no result to return.
DeviceFile::DeviceFile(std::string path) : path_(std::move(path)) {}

// Makes the object, then has it read its file. When reading fails the partly filled object is
// destroyed with the local pointer and just the message goes back, so a caller that gets a
// DeviceFile has one that was read to its end.
Result<std::unique_ptr<DeviceFile>> DeviceFile::open(std::string path)
{
    std::unique_ptr<DeviceFile> file(new DeviceFile(std::move(path)));
    if (Result<> read = file->readAll(); !read.ok())
        return failure(std::move(read.error));
    return file;
}

// Goes from the outside in: the text, the YAML, the top-level keys, the format version, then the
// devices. The first failure ends it. The resources key is accepted but not looked into here.
Result<> DeviceFile::readAll()
{
    // A wrong path (a FIFO, a device, a log, a disk image) is refused before it is read.
    Result<std::string> whole = readDeviceFileText(path_);
    if (!whole.ok())
        return failure(std::move(whole.error));
    Result<std::unique_ptr<YamlDocument>> document = YamlDocument::read(*whole.value, path_);
    if (!document.ok())
        return failure(std::move(document.error));
    // The document is kept as a member, since duplicates() asks it again after reading is over. It
    // has to be in place before root_ is taken from it.
    document_ = std::move(*document.value);
    root_ = document_->root();
    if (!root_.isMap())
        return fail(root_, "a device file is a map with spec, devices and resources");
    if (Result<> keys = onlyKeys(root_, "a device file", {"spec", "devices", "resources"}); !keys.ok())
        return keys;
    const YamlNode spec = root_["spec"];
    // An absent key gives a node that tests false and has no place of its own, so the message
    // points at the root map instead.
    if (!spec)
        return fail(root_, "no spec: a device file names its format version (spec: \"1.1\")");
    const Result<std::string> version = text(spec, "spec");
    if (!version.ok())
        return failure(version.error);
    // The version is compared as text, not as a number: 1.1 passes with or without quotes, while
    // 1.10 is refused.
    if (*version.value != "1.0" && *version.value != "1.1")
        return fail(spec, "spec \"" + *version.value + "\" is not a format version this bench reads (1.0, 1.1)");
    // A missing or empty devices key is no mistake and leaves devices_ empty. Otherwise each
    // definition is stored under its name as soon as it is complete, and the first device that
    // fails stops the reading.
    if (const YamlNode devices = root_["devices"]; devices && !devices.isNull())
        return forEach(devices, "devices",
                       [&](const std::string &name, const YamlNode &key, const YamlNode &node) -> Result<> {
                           Result<std::shared_ptr<const DeviceDefinition>> device = readDevice(name, key, node);
                           if (!device.ok())
                               return failure(std::move(device.error));
                           devices_.emplace_back(name, std::move(*device.value));
                           return {};
                       });
    return {};
}

// Searches by exact name and returns nullptr for a name the file does not define, which the caller
// has to check. The pointer shares ownership, so the definition stays alive for its holder even
// after this DeviceFile is gone.
std::shared_ptr<const DeviceDefinition> DeviceFile::device(const std::string &name) const
{
    for (const auto &[known, definition] : devices_)
        if (known == name)
            return definition;
    return nullptr;
}

// The names in the order they were stored, joined as in "dmm, psu", or the word "none" when there
// are no devices, so a message built from it is not left with a gap.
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

Failure DeviceFile::fail(const YamlNode &node, const std::string &what) const
{
    const int at = line(node);
    return failure(path_ + (at > 0 ? ":" + std::to_string(at) : std::string()) + ": " + what);
}

// Gives the scalar's text whether or not it was quoted; a caller to whom quotes matter has to ask
// isPlain itself. The argument what begins the message, so it should read as its subject, such as
// "a dialogue's q". A null is refused too, so callers that allow one test for it first.
Result<std::string> DeviceFile::text(const YamlNode &node, const std::string &what) const
{
    if (!node.isScalar())
        return fail(node, what + " must be a single value, not a " +
                              (node.isMap()        ? "map"
                               : node.isSequence() ? "list"
                                                   : "null"));
    return node.scalar();
}

// Like text, but for what is compared with or sent as bus bytes. With latin1_ set each character
// becomes one byte; otherwise the UTF-8 bytes stay as they are. The result depends on readDevice
// having set latin1_ for the device being read.
Result<std::string> DeviceFile::busText(const YamlNode &node, const std::string &what) const
{
    Result<std::string> written = text(node, what);
    if (!written.ok() || !latin1_)
        return written;
    Result<std::string> bytes = latin1Bytes(*written.value);
    if (!bytes.ok())
        return fail(node, what + " holds " + bytes.error);
    return bytes;
}

// Refuses a key outside the given list, so that a misspelt one is reported rather than silently
// ignored. It says nothing of keys that are missing: callers test for those themselves.
Result<> DeviceFile::onlyKeys(const YamlNode &map, const std::string &what,
                              std::initializer_list<const char *> keys) const
{
    for (const auto &entry : map.entries()) {
        const Result<std::string> key = text(entry.key, "a key of " + what);
        if (!key.ok())
            return failure(key.error);
        bool known = false;
        // The accepted names are gathered in the same pass that looks for the key, ready for the
        // message if none of them matches.
        std::string list;
        for (const char *name : keys) {
            known = known || *key.value == name;
            list += (list.empty() ? "" : ", ") + std::string(name);
        }
        if (!known)
            return fail(entry.key, "unknown key '" + *key.value + "' in " + what + " (it takes " + list + ")");
    }
    return {};
}

// Three spellings come out as silence: no key, a null, and the text null_response, quoted or not.
// An empty text is something else: it is a reply with nothing in it. Callers can pass map["r"]
// without first testing that r is there.
Result<DeviceDefinition::Reply> DeviceFile::reply(const YamlNode &node, const std::string &what) const
{
    if (!node || node.isNull())
        return DeviceDefinition::Reply();
    Result<std::string> reply = busText(node, what);
    if (!reply.ok())
        return failure(std::move(reply.error));
    if (*reply.value == "null_response")
        return DeviceDefinition::Reply();
    return DeviceDefinition::Reply(std::move(*reply.value));
}

// The text is turned into bus bytes before it is parsed, so the pattern's fixed parts are in the
// device's encoding. The parser does not know the file, so its message gets the path and line
// here.
Result<MessagePattern> DeviceFile::pattern(const YamlNode &node, const std::string &what) const
{
    const Result<std::string> written = busText(node, what);
    if (!written.ok())
        return failure(written.error);
    Result<MessagePattern> parsed = parsePattern(*written.value);
    if (!parsed.ok())
        return fail(node, "bad format in " + what + ": " + parsed.error);
    return parsed;
}

// Fills a definition section by section and gives it out as const once it is complete. A device
// that is not a map is reported at its key, the line that carries its name.
Result<std::shared_ptr<const DeviceDefinition>> DeviceFile::readDevice(const std::string &name, const YamlNode &key,
                                                                       const YamlNode &node)
{
    const std::string what = "device '" + name + "'";
    if (!node.isMap())
        return fail(key, what + " must be a map");
    // Tested ahead of onlyKeys, which would otherwise refuse channels as just another unknown key,
    // without the advice given here.
    if (node["channels"])
        return fail(keyOf(node, "channels"), what + ": channels are not supported by this bench (give each channel's "
                                                    "dialogues and properties to the device itself)");
    if (Result<> keys = onlyKeys(node, what, {"eom", "error", "dialogues", "properties", "serial_poll", "encoding"});
        !keys.ok())
        return failure(std::move(keys.error));
    // This member outlives one device, so it is put back first: a device without an encoding key
    // would otherwise take over latin-1 from the device read before it. It has to be settled
    // before the sections below, because they read their texts through busText.
    latin1_ = false;
    if (const YamlNode encoding = node["encoding"]) {
        const Result<std::string> named = text(encoding, what + " encoding");
        if (!named.ok())
            return failure(named.error);
        if (*named.value != "utf-8" && *named.value != "latin-1")
            return fail(encoding, what + ": encoding '" + *named.value + "' is neither utf-8 nor latin-1");
        latin1_ = *named.value == "latin-1";
    }
    auto made = std::make_shared<DeviceDefinition>();
    made->name = name;
    made->origin = where(key);
    if (const YamlNode eom = node["eom"]; eom && !eom.isNull()) {
        // Only the GPIB instrument's ends matter on this bus; those of other interfaces are not ours.
        Result<> read = forEach(eom, what + " eom",
                                [&](const std::string &interface, const YamlNode &, const YamlNode &ends) -> Result<> {
                                    // Success is returned before the ends are looked at, so an
                                    // entry for another interface is not checked in any way.
                                    if (interface != "GPIB INSTR")
                                        return {};
                                    if (!ends.isMap())
                                        return fail(ends, "eom for GPIB INSTR must be a map with q and r");
                                    return readEnds(ends, *made);
                                });
        if (!read.ok())
            return failure(std::move(read.error));
    }
    // There is no test for null here, unlike in the sections around it, because readErrors takes a
    // null itself.
    if (const YamlNode error = node["error"])
        if (Result<> errors = readErrors(error, made->errors); !errors.ok())
            return failure(std::move(errors.error));
    if (const YamlNode dialogues = node["dialogues"]; dialogues && !dialogues.isNull())
        if (Result<> read = readDialogues(dialogues, what, *made); !read.ok())
            return failure(std::move(read.error));
    if (const YamlNode polls = node["serial_poll"]; polls && !polls.isNull())
        if (Result<> read = readSerialPolls(polls, what, *made); !read.ok())
            return failure(std::move(read.error));
    if (const YamlNode properties = node["properties"]; properties && !properties.isNull()) {
        Result<> all = forEach(
            properties, what + " properties",
            [&](const std::string &property, const YamlNode &propertyKey, const YamlNode &definition) -> Result<> {
                Result<DeviceDefinition::Property> defined = readProperty(property, propertyKey, definition);
                if (!defined.ok())
                    return failure(std::move(defined.error));
                made->properties.push_back(std::move(*defined.value));
                return {};
            });
        if (!all.ok())
            return failure(std::move(all.error));
    }
    // The conversion to a pointer to const is what keeps the shared definition from being changed
    // by those who receive it.
    return std::shared_ptr<const DeviceDefinition>(std::move(made));
}

// Appends to device.dialogues in the file's order. On a mistake the dialogues already appended
// stay there, which does no harm because readDevice then drops the whole definition.
Result<> DeviceFile::readDialogues(const YamlNode &dialogues, const std::string &what, DeviceDefinition &device) const
{
    if (!dialogues.isSequence())
        return fail(dialogues, what + " dialogues must be a list of {q, r}");
    for (const auto &dialogue : dialogues.items()) {
        if (!dialogue.isMap() || !dialogue["q"])
            return fail(dialogue, "a dialogue is a map with q and, for a reply, r");
        if (Result<> keys = onlyKeys(dialogue, "a dialogue", {"q", "r", "replies"}); !keys.ok())
            return failure(std::move(keys.error));
        Result<std::string> query = busText(dialogue["q"], "a dialogue's q");
        if (!query.ok())
            return failure(std::move(query.error));
        Result<DeviceDefinition::Reply> answer = reply(dialogue["r"], "a dialogue's r");
        if (!answer.ok())
            return failure(std::move(answer.error));
        DeviceDefinition::Dialogue read{std::move(*query.value), std::move(*answer.value), {}, {}};
        // A failed parse is stored inside random and not returned, so the file is still accepted
        // and the error comes up when the query is answered. The line is recorded now because the
        // definition keeps no YAML nodes.
        if (read.reply && drawsNumbers(*read.reply))
            read.random = DeviceDefinition::Random{parseRandomReply(*read.reply), where(dialogue["r"])};
        // Each item of replies becomes one turn, and an item that is not a list counts as a list
        // of one. So [A, [B, C], null_response] gives the turns {A}, {B, C} and {}; the empty one
        // means that the message is answered by silence that time.
        if (const YamlNode turns = dialogue["replies"]) {
            if (!turns.isSequence() || turns.items().empty())
                return fail(turns, "a dialogue's replies must be a list of one reply or more");
            for (const YamlNode &turn : turns.items()) {
                std::vector<std::string> queued;
                for (const YamlNode &each : turn.isSequence() ? turn.items() : std::vector<YamlNode>{turn}) {
                    // Here, in a key of this bench's own, only a plain null_response is silence: a
                    // recorded reply that was that very text is written quoted, and replays as text.
                    Result<DeviceDefinition::Reply> next = reply(each, "a dialogue's replies");
                    if (!next.ok())
                        return failure(std::move(next.error));
                    // reply() returns nothing for null_response in either spelling, so the quoted
                    // text has to be put back here. The isScalar test leaves a null entry as
                    // silence.
                    if (!*next.value && each.isScalar() && !each.isPlain())
                        next.value->emplace("null_response");
                    if (*next.value)
                        queued.push_back(std::move(**next.value));
                }
                // The turn is stored even when nothing was queued. Leaving it out would move the
                // later turns forward by one.
                read.turns.push_back(std::move(queued));
            }
        }
        device.dialogues.push_back(std::move(read));
    }
    return {};
}

Result<> DeviceFile::readSerialPolls(const YamlNode &polls, const std::string &what, DeviceDefinition &device) const
{
    if (!polls.isSequence())
        return fail(polls, what + " serial_poll must be a list of status bytes");
    for (const YamlNode &poll : polls.items()) {
        // The value must be unquoted as well as in range: 80 is taken, while 256 and a quoted "80"
        // are refused.
        const auto byte = wholeNumber<int>(std::string_view(poll.scalar()), 0, 255);
        if (!poll.isPlain() || !byte)
            return fail(poll, what + " serial_poll: a status byte is a whole number from 0 to 255");
        device.serialPolls.push_back(*byte);
    }
    return {};
}

// Either side may be left out, and its end then stays the empty string. An end that is present
// must be a text: an empty one has to be written with quotes, since a bare "q:" is a null, which
// busText refuses.
Result<> DeviceFile::readEnds(const YamlNode &ends, DeviceDefinition &device) const
{
    if (Result<> keys = onlyKeys(ends, "eom for GPIB INSTR", {"q", "r"}); !keys.ok())
        return keys;
    const std::pair<const char *, std::string *> sides[] = {{"q", &device.queryEnd}, {"r", &device.replyEnd}};
    for (const auto &[side, target] : sides) {
        if (!ends[side])
            continue;
        Result<std::string> end = busText(ends[side], std::string("eom ") + side);
        if (!end.ok())
            return failure(std::move(end.error));
        *target = std::move(*end.value);
    }
    return {};
}

// Takes three forms. A null changes nothing, a single text is the answer to command errors, and a
// map can set the replies, the registers and the queues separately.
Result<> DeviceFile::readErrors(const YamlNode &node, DeviceDefinition::Errors &errors) const
{
    if (node.isNull())
        return {};
    if (node.isScalar()) {
        // The short form sets commandError alone. With "error: ERR" a message not understood is
        // answered ERR, while queryError keeps its default of no reply.
        Result<DeviceDefinition::Reply> commandError = reply(node, "error");
        if (!commandError.ok())
            return failure(std::move(commandError.error));
        errors.commandError = std::move(*commandError.value);
        return {};
    }
    if (!node.isMap())
        return fail(node, "error must be a text or a map with response, status_register and error_queue");
    if (Result<> keys = onlyKeys(node, "error", {"response", "status_register", "error_queue"}); !keys.ok())
        return keys;
    if (const YamlNode response = node["response"]; response && !response.isNull()) {
        if (!response.isMap())
            return fail(response, "error response must be a map with command_error and query_error");
        if (Result<> keys = onlyKeys(response, "error response", {"command_error", "query_error"}); !keys.ok())
            return keys;
        const std::pair<const char *, DeviceDefinition::Reply *> replies[] = {{"command_error", &errors.commandError},
                                                                              {"query_error", &errors.queryError}};
        // A name that is missing from the map needs no test of its own: reply() turns the absent
        // node into silence, which is also the field's default.
        for (const auto &[name, target] : replies) {
            Result<DeviceDefinition::Reply> read = reply(response[name], name);
            if (!read.ok())
                return failure(std::move(read.error));
            *target = std::move(*read.value);
        }
    }
    if (const YamlNode registers = node["status_register"]; registers && !registers.isNull())
        if (Result<> read = readRegisters(registers, errors); !read.ok())
            return read;
    if (const YamlNode queues = node["error_queue"]; queues && !queues.isNull())
        if (Result<> read = readQueues(queues, errors); !read.ok())
            return read;
    return {};
}

// Each entry needs its q, while the bits are optional: a kind of error that is not named keeps 0
// and so sets no bits in that register.
Result<> DeviceFile::readRegisters(const YamlNode &registers, DeviceDefinition::Errors &errors) const
{
    if (!registers.isSequence())
        return fail(registers, "status_register must be a list of {q, command_error, query_error}");
    for (const auto &entry : registers.items()) {
        if (!entry.isMap() || !entry["q"])
            return fail(entry, "a status register is a map with q and the bits of each error");
        if (Result<> keys = onlyKeys(entry, "a status register", {"q", "command_error", "query_error"}); !keys.ok())
            return keys;
        DeviceDefinition::StatusRegister status;
        Result<std::string> query = busText(entry["q"], "a status register's q");
        if (!query.ok())
            return failure(std::move(query.error));
        status.query = std::move(*query.value);
        // The pointers lead into the local status, so the values have to be written before status
        // is copied into the list below.
        const std::pair<const char *, int *> bits[] = {{"command_error", &status.commandError},
                                                       {"query_error", &status.queryError}};
        for (const auto &[name, target] : bits) {
            if (const YamlNode value = entry[name]) {
                const Result<std::string> written = text(value, name);
                if (!written.ok())
                    return failure(written.error);
                // The number may be quoted here, unlike a serial poll's status byte. Bits add up
                // in one number: 48 stands for 32 and 16 together.
                const auto number = wholeNumber<int>(std::string_view(*written.value), 0, 0xffff);
                if (!number)
                    return fail(value, std::string(name) + " must be register bits, 0 to 65535");
                *target = *number;
            }
        }
        errors.registers.push_back(status);
    }
    return {};
}

Result<> DeviceFile::readQueues(const YamlNode &queues, DeviceDefinition::Errors &errors) const
{
    if (!queues.isSequence())
        return fail(queues, "error_queue must be a list of {q, default, command_error, query_error}");
    for (const auto &entry : queues.items()) {
        if (!entry.isMap() || !entry["q"])
            return fail(entry, "an error queue is a map with q, default and the text of each error");
        // strict means nothing to the Python simulator either; files may carry it.
        if (Result<> keys =
                onlyKeys(entry, "an error queue", {"q", "default", "strict", "command_error", "query_error"});
            !keys.ok())
            return keys;
        // Asks just whether the key is there. A default written with nothing after it passes and
        // becomes the empty text in queueText.
        if (!entry["default"])
            return fail(entry, "an error queue needs its default, the answer when it is empty");
        DeviceDefinition::ErrorQueue queue;
        Result<std::string> query = busText(entry["q"], "an error queue's q");
        if (!query.ok())
            return failure(std::move(query.error));
        queue.query = std::move(*query.value);
        Result<std::string> empty = queueText(entry["default"], "an error queue's default");
        if (!empty.ok())
            return failure(std::move(empty.error));
        queue.empty = std::move(*empty.value);
        const std::pair<const char *, std::optional<std::string> *> texts[] = {{"command_error", &queue.commandError},
                                                                               {"query_error", &queue.queryError}};
        for (const auto &[name, target] : texts) {
            // A kind that is not named leaves its optional empty, so such an error adds nothing to
            // this queue. A kind written with no value is different: it queues the empty text.
            if (const YamlNode value = entry[name]) {
                Result<std::string> written = queueText(value, std::string("an error queue's ") + name);
                if (!written.ok())
                    return failure(std::move(written.error));
                *target = std::move(*written.value);
            }
        }
        errors.queues.push_back(std::move(queue));
    }
    return {};
}

// A text an error queue answers: written empty (default:), it is the empty text.
Result<std::string> DeviceFile::queueText(const YamlNode &node, const std::string &what) const
{
    if (node.isNull())
        return std::string();
    return busText(node, what);
}

// The order of the steps matters. The type comes first, because the default, the limits and the
// valid values are read by it, and the starting value must be set before readGetter prints it as a
// trial.
Result<DeviceDefinition::Property> DeviceFile::readProperty(const std::string &name, const YamlNode &key,
                                                            const YamlNode &node) const
{
    const std::string what = "property '" + name + "'";
    if (!node.isMap())
        return fail(key, what + " must be a map");
    if (Result<> keys = onlyKeys(node, what, {"default", "getter", "setter", "specs"}); !keys.ok())
        return failure(std::move(keys.error));
    DeviceDefinition::Property property;
    property.name = name;
    const YamlNode specs = node["specs"];
    const YamlNode initial = node["default"];
    // Absent and null specs both get past this block, which is why the code below asks isMap again
    // before it takes a key from them.
    if (specs && !specs.isNull()) {
        if (!specs.isMap())
            return fail(specs, what + " specs must be a map");
        if (Result<> keys = onlyKeys(specs, what + " specs", {"min", "max", "valid", "type"}); !keys.ok())
            return failure(std::move(keys.error));
    }
    // Without a type in the specs the default's own type (as YAML gives it) is the property's.
    if (specs && specs.isMap() && specs["type"]) {
        const Result<std::string> type = text(specs["type"], "type");
        if (!type.ok())
            return failure(type.error);
        if (*type.value == "float")
            property.type = ValueType::real;
        else if (*type.value == "int")
            property.type = ValueType::integer;
        else if (*type.value == "str")
            property.type = ValueType::text;
        else
            return fail(specs["type"], what + ": type '" + *type.value + "' is not float, int or str");
    } else if (initial.isPlain()) {
        // Reached for an unquoted default alone: 5 makes the property an integer and 5.0 a real,
        // while a quoted "5" leaves it the text that Property starts with.
        property.type = plainScalarType(initial.scalar());
    }
    // Set before the default is read, so a property with no default, or a null one, still holds a
    // value of its own type.
    property.initial = zeroOf(property.type);
    if (initial && !initial.isNull()) {
        const Result<std::string> written = busText(initial, what + " default");
        if (!written.ok())
            return failure(written.error);
        // The default is read by the declared type, not by how it looks: with type str an unquoted
        // 5 is kept as text. The valid values in readLimits are read with the same settings, so
        // both follow one rule.
        const auto value = toValue(FieldText{*written.value, 10, false, false}, property.type);
        if (!value)
            return fail(initial, what + ": the default '" + *written.value + "' is not " + aValueOf(property.type));
        property.initial = *value;
    }
    if (specs && specs.isMap())
        if (Result<> limits = readLimits(specs, what, property); !limits.ok())
            return failure(std::move(limits.error));
    if (const YamlNode getter = node["getter"]; getter && !getter.isNull())
        if (Result<> read = readGetter(getter, what, property); !read.ok())
            return failure(std::move(read.error));
    if (const YamlNode setter = node["setter"]; setter && !setter.isNull())
        if (Result<> read = readSetter(setter, what, property); !read.ok())
            return failure(std::move(read.error));
    return property;
}

// Expects property.type to be settled. Both limits are held as doubles, for whole-number
// properties too, so a min of 0.5 is accepted for an int, and whole numbers above 2^53 may be
// rounded.
Result<> DeviceFile::readLimits(const YamlNode &specs, const std::string &what,
                                DeviceDefinition::Property &property) const
{
    const std::pair<const char *, std::optional<double> *> limits[] = {{"min", &property.min}, {"max", &property.max}};
    for (const auto &[limit, target] : limits) {
        const YamlNode value = specs[limit];
        if (!value || value.isNull())
            continue;
        // A limit on a text property would have no meaning, so it is refused here rather than
        // ignored.
        if (property.type == ValueType::text)
            return fail(value, what + ": " + limit + " is for int and float properties, this one is a str");
        const Result<std::string> written = text(value, limit);
        if (!written.ok())
            return failure(written.error);
        *target = realNumber(*written.value, -kHuge, kHuge, true);
        // realNumber's result goes straight into the property's optional, so an empty optional at
        // this point means the text was no number, not that the limit was left out: that case was
        // skipped above.
        if (!*target)
            return fail(value, what + ": " + limit + " '" + value.scalar() + "' is not a number");
    }
    // Equal limits are allowed and leave a single value between them. The comparison has to wait
    // until both have been read.
    if (property.min && property.max && *property.min > *property.max)
        return fail(specs, what + ": min is above max");
    // A null and an empty list both leave property.valid empty, which means that any value is
    // allowed.
    if (const YamlNode valid = specs["valid"]; valid && !valid.isNull()) {
        if (!valid.isSequence())
            return fail(valid, what + ": valid must be a list of values");
        for (const auto &entry : valid.items()) {
            const Result<std::string> written = busText(entry, "a valid value");
            if (!written.ok())
                return failure(written.error);
            const auto value = toValue(FieldText{*written.value, 10, false, false}, property.type);
            if (!value)
                return fail(entry,
                            what + ": the valid value '" + *written.value + "' is not " + aValueOf(property.type));
            property.valid.push_back(*value);
        }
    }
    return {};
}

// Fills either getterRandom or getterReply, never both, and getterQuery in both cases.
Result<> DeviceFile::readGetter(const YamlNode &getter, const std::string &what,
                                DeviceDefinition::Property &property) const
{
    if (!getter.isMap() || !getter["q"] || !getter["r"])
        return fail(getter, what + " getter must be a map with q and r");
    if (Result<> keys = onlyKeys(getter, what + " getter", {"q", "r"}); !keys.ok())
        return keys;
    Result<std::string> query = busText(getter["q"], "a getter's q");
    if (!query.ok())
        return failure(std::move(query.error));
    property.getterQuery = std::move(*query.value);
    const Result<std::string> written = busText(getter["r"], what + " getter r");
    if (!written.ok())
        return failure(written.error);
    // The text is looked at before it is parsed as a pattern, so a reply that draws numbers does
    // not go through parsePattern. Its mistakes are kept in the Random and do not refuse the file.
    if (drawsNumbers(*written.value)) {
        // Its numbers are drawn, not the value's: its mistakes are the query's, as in Python.
        property.getterRandom = DeviceDefinition::Random{parseRandomReply(*written.value), where(getter["r"])};
        return {};
    }
    Result<MessagePattern> printing = pattern(getter["r"], what + " getter r");
    if (!printing.ok())
        return failure(std::move(printing.error));
    property.getterReply = std::move(*printing.value);
    // Python would refuse the reply's format at the first query; here the file is refused.
    const auto printed = printPattern(property.getterReply, property.initial);
    // The trial always has a value of the right type to print, as readProperty gives initial one
    // even when the file has no default. The message names that type because the same format may
    // suit another.
    if (!printed.ok())
        return fail(getter["r"], "bad format in " + what + " getter r for its " + typeName(property.type) +
                                     " value: " + printed.error);
    return {};
}

// q is required, while r and e are optional. Without r a successful setting is met with silence.
Result<> DeviceFile::readSetter(const YamlNode &setter, const std::string &what,
                                DeviceDefinition::Property &property) const
{
    if (!setter.isMap() || !setter["q"])
        return fail(setter, what + " setter must be a map with q and, optionally, r and e");
    if (Result<> keys = onlyKeys(setter, what + " setter", {"q", "r", "e"}); !keys.ok())
        return keys;
    Result<MessagePattern> query = pattern(setter["q"], what + " setter q");
    if (!query.ok())
        return failure(std::move(query.error));
    property.setter = std::move(*query.value);
    // The value is read from the field, so none would leave nothing to set and two would leave it
    // open which one counts. "VOLT {:.2f}" has one and passes.
    if (property.setter->fields.size() != 1)
        return fail(setter["q"], what + " setter q must hold exactly one field for the value, such as {:.2f}");
    Result<DeviceDefinition::Reply> answer = reply(setter["r"], "a setter's r");
    if (!answer.ok())
        return failure(std::move(answer.error));
    property.setterReply = std::move(*answer.value);
    // Whether e is present matters apart from what it says. Without it setterError stays unset and
    // the device's own error applies. With "e: null_response" it is set and holds an empty Reply,
    // so a refused value is met with silence. Assigning without this test would make the two cases
    // one.
    if (setter["e"]) {
        Result<DeviceDefinition::Reply> refused = reply(setter["e"], "a setter's e");
        if (!refused.ok())
            return failure(std::move(refused.error));
        property.setterError = std::move(*refused.value);
    }
    return {};
}

}  // namespace sim
