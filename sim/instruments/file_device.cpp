// SPDX-License-Identifier: MIT
#include "sim/instruments/file_device.h"

#include "sim/instruments/state_text.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace sim {
namespace {

// A message as the transcript shows it: in quotes, control characters escaped.
std::string quoted(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and count as a control
        // character below; unsigned, it passes through as it is. Byte 0x1b comes out as \x1b.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (byte < 0x20 || byte == 0x7f)
            out += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xf];
        else
            out += c;
    }
    return out + "\"";
}

// Only for integer and real values: std::get throws on a text, so handle() leaves text properties
// out before it compares limits.
double numeric(const Value &value)
{
    if (const auto *whole = std::get_if<long long>(&value))
        return static_cast<double>(*whole);
    return std::get<double>(value);
}

std::string shown(const Value &value)
{
    if (const auto *text = std::get_if<std::string>(&value))
        return quoted(*text);
    FormatSpec plain;
    return formatValue(plain, value).value.value_or("?");
}

// What the last exchange shows of a message: enough to recognise it.
std::string clipped(std::string_view message) { return std::string(message.substr(0, 64)); }

}  // namespace

// definition must not be null, which makeFileDevice checks. definition_ is declared first and so
// is initialized first; the other members must read the sizes from it, as the parameter has been
// moved from by then. Each vector is indexed like the definition's list it was sized from, and the
// rest of the class relies on those sizes staying as they are.
FileDevice::FileDevice(std::shared_ptr<const DeviceDefinition> definition, std::optional<std::uint64_t> seed)
    : definition_(std::move(definition)),
      registers_(definition_->errors.registers.size(), 0),
      errorQueues_(definition_->errors.queues.size()),
      turns_(definition_->dialogues.size(), 0),
      draws_(seed)
{
    values_.reserve(definition_->properties.size());
    std::transform(definition_->properties.begin(), definition_->properties.end(), std::back_inserter(values_),
                   [](const auto &property) { return property.initial; });
}

// Goes further than a device clear: clear() drops only the input and the replies, while this also
// resets values, registers, error queues and the places in the recorded turns and polls. The
// vectors are overwritten in place, so their sizes stay. draws_ is not rewound, so drawn replies
// go on from where they were.
void FileDevice::powerCycle()
{
    clear();
    std::transform(definition_->properties.begin(), definition_->properties.end(), values_.begin(),
                   [](const auto &property) { return property.initial; });
    std::fill(registers_.begin(), registers_.end(), 0);
    for (auto &kept : errorQueues_)
        kept.clear();
    std::fill(turns_.begin(), turns_.end(), 0);
    polls_ = 0;
    asked_ = false;
}

bool FileDevice::requestsService()
{
    const std::vector<int> &polls = definition_->serialPolls;
    constexpr int kRequestService = 0x40;  // RQS, the status byte's bit 6
    // The test on polls_ ends the request after the last recorded byte, even though serialPoll()
    // goes on repeating that byte. With polls 0x40, 0x00 service is requested until the first
    // poll; then the next byte has no bit 6 and the request ends.
    return asked_ && output_.empty() && polls_ < polls.size() && (polls[polls_] & kRequestService) != 0;
}

int FileDevice::serialPoll()
{
    const std::vector<int> &polls = definition_->serialPolls;
    if (polls.empty())
        return 0;
    // Past the end the last byte repeats: with two recorded bytes the polls give the first, the
    // second, the second and so on. polls_ stops at the list's size, 2 here, the highest count
    // readTurns() accepts.
    const int byte = polls[std::min(polls_, polls.size() - 1)];
    if (polls_ < polls.size())
        ++polls_;
    return byte;
}

std::string FileDevice::describe()
{
    std::string text;
    for (std::size_t k = 0; k < values_.size(); ++k)
        text += (text.empty() ? "" : ", ") + definition_->properties[k].name + " " + shown(values_[k]);
    if (!output_.empty())
        text += (text.empty() ? "" : "; ") + std::to_string(output_.size()) + " replies unread";
    for (std::size_t k = 0; k < errorQueues_.size(); ++k)
        if (!errorQueues_[k].empty())
            text += (text.empty() ? "" : "; ") + std::to_string(errorQueues_[k].size()) + " errors queued for " +
                    quoted(definition_->errors.queues[k].query);
    return text;
}

std::string FileDevice::lastExchange() const
{
    if (took_.empty() && sent_.empty())
        return {};
    return "took " + (took_.empty() ? std::string("nothing") : quoted(took_)) + ", sent " +
           (sent_.empty() ? std::string("nothing") : quoted(sent_));
}

// Writes names and values in a fixed order that restoreState() reads back step by step, so a
// change here needs the same change there. Each list is preceded by its length, and each property
// by its name and type, so that a state of another definition is recognised.
std::string FileDevice::keptState() const
{
    StateWriter w;
    w.put("properties", values_.size());
    for (std::size_t k = 0; k < values_.size(); ++k) {
        w.bytes("property", definition_->properties[k].name);
        const Value &value = values_[k];
        w.put("type", static_cast<int>(typeOf(value)));
        if (const auto *whole = std::get_if<long long>(&value))
            w.put("value", *whole);
        else if (const auto *real = std::get_if<double>(&value))
            w.put("value", *real);
        else
            w.bytes("value", std::get<std::string>(value));
    }
    w.put("registers", registers_.size());
    for (const int bits : registers_)
        w.put("bits", bits);
    w.put("queues", errorQueues_.size());
    for (const auto &errors : errorQueues_) {
        w.put("queued", errors.size());
        for (const std::string &text : errors)
            w.bytes("error", text);
    }
    w.bytes("input", input_);
    w.put("replies", output_.size());
    for (const std::string &reply : output_)
        w.bytes("reply", reply);
    w.bytes("random", randomState(draws_.engine()));
    w.put("turns", turns_.size());
    for (const std::size_t given : turns_)
        w.put("given", given);
    w.put("polls", polls_);
    w.put("asked", asked_);
    return w.text();
}

// Reads everything into locals and touches the members only after the last check, r.done(), has
// passed; a text that fails halfway leaves the device as it was. The checks follow the order in
// which keptState() writes.
Result<> FileDevice::restoreState(std::string_view text)
{
    StateReader r(text);
    const DeviceDefinition &d = *definition_;
    std::vector<Value> values(values_.size());
    std::size_t count = 0;
    if (!r.get("properties", count, 0, static_cast<long long>(values.size())) || count != values.size())
        return failure(r.why());
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::string name;
        int type = 0;
        // The type is read within 0 to 2 before it is cast, so the switch below sees only the
        // three kinds it handles. It must also equal the type of the value held now, since
        // handle() and printPattern count on a property keeping its type.
        if (!r.bytes("property", name, d.properties[k].name.size()) || name != d.properties[k].name ||
            !r.get("type", type, 0, 2) || static_cast<ValueType>(type) != typeOf(values_[k]))
            return failure(r.why());
        long long whole = 0;
        double real = 0.0;
        std::string words;
        constexpr double kHuge = std::numeric_limits<double>::infinity();
        switch (static_cast<ValueType>(type)) {
        case ValueType::integer:
            if (!r.get("value", whole, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()))
                return failure(r.why());
            values[k] = whole;
            break;
        case ValueType::real:
            if (!r.get("value", real, -kHuge, kHuge))
                return failure(r.why());
            values[k] = real;
            break;
        case ValueType::text:
            if (!r.bytes("value", words, kMaxInput))
                return failure(r.why());
            values[k] = std::move(words);
            break;
        }
    }
    std::vector<int> registers(registers_.size());
    if (!r.get("registers", count, 0, static_cast<long long>(registers.size())) || count != registers.size())
        return failure(r.why());
    for (int &bits : registers)
        if (!r.get("bits", bits, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
            return failure(r.why());
    std::vector<std::deque<std::string>> queues(errorQueues_.size());
    if (!r.get("queues", count, 0, static_cast<long long>(queues.size())) || count != queues.size())
        return failure(r.why());
    for (auto &errors : queues) {
        // The length is bounded before resize, so a damaged text cannot make the device allocate
        // more than 1024 entries here.
        if (!r.get("queued", count, 0, static_cast<long long>(kMaxQueued)))
            return failure(r.why());
        errors.resize(count);
        for (std::string &error : errors)
            if (!r.bytes("error", error, kMaxQueuedBytes))
                return failure(r.why());
    }
    std::string input;
    std::deque<std::string> output;
    std::size_t outputBytes = 0;
    if (!r.bytes("input", input, kMaxInput) || !r.get("replies", count, 0, static_cast<long long>(kMaxQueued)))
        return failure(r.why());
    output.resize(count);
    for (std::string &reply : output) {
        // Each reply may use only what the earlier ones left of the total: after 10 MiB of replies
        // the next may have 6 MiB. This keeps the sum within the limit that queue() enforces.
        if (!r.bytes("reply", reply, kMaxQueuedBytes - outputBytes))
            return failure(r.why());
        outputBytes += reply.size();
    }
    std::string random;
    std::mt19937_64 engine = draws_.engine();  // overwritten whole by the state read
    if (!r.bytes("random", random, 1u << 16) || !restoreRandom(random, engine))
        return failure(r.why());
    std::vector<std::size_t> turns(turns_.size());
    std::size_t polls = 0;
    bool asked = false;
    if (!readTurns(r, turns, polls, asked) || !r.done())
        return failure(r.why());
    // From here on the state is taken over; a new check belongs above this line, or a failure
    // would leave the device half restored.
    turns_ = std::move(turns);
    polls_ = polls;
    asked_ = asked;
    values_ = std::move(values);
    registers_ = std::move(registers);
    errorQueues_ = std::move(queues);
    input_ = std::move(input);
    output_ = std::move(output);
    // Not part of the text but summed up from the replies read, so it matches output_, as queue()
    // and talk() need.
    outputBytes_ = outputBytes;
    draws_.continueFrom(engine);
    return {};
}

// Fills the caller's locals, not the members, so restoreState() can still refuse the text. The
// upper limits include the list sizes themselves: a dialogue with 3 turns may have given 0 to 3 of
// them, where 3 means all were given and the last repeats.
bool FileDevice::readTurns(StateReader &r, std::vector<std::size_t> &turns, std::size_t &polls, bool &asked) const
{
    const DeviceDefinition &d = *definition_;
    std::size_t count = 0;
    if (!r.get("turns", count, 0, static_cast<long long>(turns.size())) || count != turns.size())
        return false;
    for (std::size_t k = 0; k < turns.size(); ++k)
        if (!r.get("given", turns[k], 0, static_cast<long long>(d.dialogues[k].turns.size())))
            return false;
    return r.get("polls", polls, 0, static_cast<long long>(d.serialPolls.size())) && r.get("asked", asked);
}

// Collects bytes in input_ and hands each complete message to handle(), joining the notes with ";
// ". Messages may come in pieces over several calls, and one call may bring several: with "\n" as
// the end, "A\nB" handles A and keeps B, unless end is set, which completes B too.
std::string FileDevice::listen(std::string_view bytes, bool end)
{
    try {
        std::string note;
        const auto add = [&note](const std::string &what) { note += (note.empty() ? "" : "; ") + what; };
        input_.append(bytes);
        const std::string &eom = definition_->queryEnd;
        // An empty end of message must not enter the loop: find would match it at 0 each time and
        // the loop would not end. Such a device completes its messages by END alone.
        for (std::size_t at; !eom.empty() && (at = input_.find(eom)) != std::string::npos;) {
            const std::string message = input_.substr(0, at);
            input_.erase(0, at + eom.size());
            // Nothing between two ends of message is no message, so it does not count as a command
            // error.
            if (!message.empty()) {
                took_ = clipped(message);
                add(handle(message));
            }
        }
        // When the end-of-message characters and END come together, the loop has already emptied
        // input_, and the message is not handled twice.
        if (end && !input_.empty()) {
            took_ = clipped(input_);
            add(handle(std::exchange(input_, {})));
        }
        // Checked after the complete messages are gone, so only an unfinished rest counts towards
        // the limit.
        if (input_.size() > kMaxInput) {
            input_.clear();
            add("over " + std::to_string(kMaxInput) + " bytes without an end of message: dropped");
        } else if (!input_.empty()) {
            add(quoted(input_) + " waits for its end of message");
        }
        return note;
    } catch (...) {  // only memory can run out here; the caller's process goes on
        input_.clear();
        return "out of memory: input dropped";
    }
}

Instrument::Message FileDevice::talk()
{
    Message message;
    try {
        if (!output_.empty()) {
            message.bytes = std::move(output_.front());
            output_.pop_front();
            // The size is taken from message.bytes, as the queued string has been moved from and
            // popped. It includes the reply's end, just as queue() counted it.
            outputBytes_ -= message.bytes.size();
            sent_ = clipped(message.bytes);
            message.note = "reply";
            return message;
        }
        const auto &errors = definition_->errors;
        // Reading with nothing queued is recorded in the registers and error queues first, whether
        // or not the definition has a text to answer with.
        const std::string full = record(Error::query);
        message.note = "nothing to send (query error" + (full.empty() ? "" : "; " + full) + ")";
        if (errors.queryError) {
            // This answer goes straight out instead of through output_, so outputBytes_ does not
            // change and the reply end has to be added here.
            message.bytes = *errors.queryError + definition_->replyEnd;
            sent_ = clipped(message.bytes);
            message.note += ": answers the error text";
        }
    } catch (...) {
        // A half-built message is replaced whole, so the bus gets no bytes rather than part of a
        // reply.
        message = Message{};
        message.note = "out of memory";
    }
    return message;
}

void FileDevice::clear()
{
    input_.clear();
    output_.clear();
    outputBytes_ = 0;
}

// The way every answer in handle() reaches output_; it returns what happened for the transcript.
// No reply is different from an empty one: an empty string still queues the reply end and can be
// read.
std::string FileDevice::queue(const DeviceDefinition::Reply &reply)
{
    if (!reply)
        return "no reply";
    // The reply end counts too, so outputBytes_ stays the sum of the sizes in output_. A reply
    // that would pass either limit is dropped whole and those already queued stay.
    const std::size_t bytes = reply->size() + definition_->replyEnd.size();
    if (output_.size() >= kMaxQueued || outputBytes_ + bytes > kMaxQueuedBytes)
        return "reply queue full: " + quoted(*reply) + " dropped";
    output_.push_back(*reply + definition_->replyEnd);
    outputBytes_ += bytes;
    return "queues " + quoted(*reply);
}

// Every register and every queue sees every error: a device may report one error through all of
// them at once.
std::string FileDevice::record(Error kind)
{
    const auto &errors = definition_->errors;
    // Bits add up until the register is read: 32 recorded after 4 leaves 36, and the same error
    // twice changes nothing.
    for (std::size_t k = 0; k < registers_.size(); ++k)
        registers_[k] |= kind == Error::command ? errors.registers[k].commandError : errors.registers[k].queryError;
    std::string note;
    for (std::size_t k = 0; k < errorQueues_.size(); ++k) {
        const auto &named = errors.queues[k];
        const auto &text = kind == Error::command ? named.commandError : named.queryError;
        if (!text)
            continue;
        // A full queue keeps its old errors and drops the new one. Only such drops go into the
        // note, so an empty return means nothing was lost.
        if (errorQueues_[k].size() >= kMaxQueued)
            note += (note.empty() ? "" : "; ") + std::string("error queue ") + quoted(named.query) +
                    " full: " + quoted(*text) + " dropped";
        else
            errorQueues_[k].push_back(*text);
    }
    return note;
}

std::string FileDevice::commandError()
{
    const std::string full = record(Error::command);
    return (full.empty() ? "" : full + "; ") + queue(definition_->errors.commandError);
}

// The caller must not have stored the value yet, since the note says unchanged. A property's own
// error reply replaces the general one, but the command error is recorded on both paths.
std::string FileDevice::refuse(const DeviceDefinition::Property &property, const std::string &why)
{
    const std::string reason = property.name + ": " + why + ", unchanged; ";
    if (property.setterError) {
        const std::string full = record(Error::command);
        return reason + (full.empty() ? "" : full + "; ") + queue(*property.setterError);
    }
    return reason + commandError();
}

// A malformed directive is the query's failure, not the file's: the device answers it as a query
// it cannot answer, says why, and goes on.
std::string FileDevice::drawn(const DeviceDefinition::Random &random)
{
    // Two failures end the same way: a directive that could not be read when the definition was
    // made, and one that fails as it is drawn. Both record a query error and queue its text, where
    // talk() would send it directly.
    std::string why = random.reply.error;
    if (random.reply.ok()) {
        auto reply = drawReply(*random.reply.value, draws_);
        if (reply.ok())
            return queue(reply.value);
        why = reply.error;
    }
    const std::string full = record(Error::query);
    return random.where + ": " + why + "; query error" + (full.empty() ? "" : "; " + full) + "; " +
           queue(definition_->errors.queryError);
}

// Finds the one entry that answers a complete message and returns at the first match, so the order
// of the blocks is the precedence. The result is the transcript's note; the reply itself goes
// through queue().
std::string FileDevice::handle(const std::string &message)
{
    const DeviceDefinition &d = *definition_;
    const std::string said = quoted(message) + ": ";
    // Set for any message, understood or not, and needed before requestsService() can report
    // anything.
    asked_ = true;
    // As the Python simulator answers a file whose queries overlap: dialogues, getters,
    // registers, error queues, then setters, and of two equal queries of one kind the last.
    const auto dialogue = std::find_if(d.dialogues.rbegin(), d.dialogues.rend(),
                                       [&](const auto &candidate) { return message == candidate.query; });
    if (dialogue != d.dialogues.rend()) {
        if (dialogue->random)
            return said + drawn(*dialogue->random);
        if (dialogue->turns.empty())
            return said + queue(dialogue->reply);
        // Turns the reverse iterator into a forward index: of 3 dialogues the last is 3 steps from
        // rend(), so its index is 2.
        std::size_t &given = turns_[static_cast<std::size_t>(d.dialogues.rend() - dialogue) - 1];
        // Each asking gives the next turn and the last one repeats: with two turns, given runs 0,
        // 1, 2 and the index 0, 1, 1.
        const std::vector<std::string> &turn = dialogue->turns[std::min(given, dialogue->turns.size() - 1)];
        if (given < dialogue->turns.size())
            ++given;
        // A recorded turn can be empty: the message was taken and nothing came back. It still uses
        // up its place.
        if (turn.empty())
            return said + queue(std::nullopt);
        std::string queued;
        // One turn may hold several replies; each is queued by itself and takes a talk() of its
        // own to read.
        for (const std::string &reply : turn)
            queued += (queued.empty() ? "" : "; ") + queue(reply);
        return said + queued;
    }
    // Counts down from the last index to 0 by testing before the decrement, which an unsigned k
    // needs; the last of equal queries is met first.
    for (std::size_t k = d.properties.size(); k-- > 0;) {
        const auto &property = d.properties[k];
        if (property.getterQuery && message == *property.getterQuery) {
            if (property.getterRandom)
                return said + drawn(*property.getterRandom);
            auto reply = printPattern(property.getterReply, values_[k]);
            if (!reply.ok())  // the definition was checked with a value of this type: cannot happen
                return said + property.name + ": " + reply.error;
            return said + queue(reply.value);
        }
    }
    for (std::size_t k = d.errors.registers.size(); k-- > 0;) {
        if (message == d.errors.registers[k].query) {
            // Reading a status register clears it, so a second query with no error between answers
            // 0.
            const int bits = std::exchange(registers_[k], 0);
            return said + queue(std::to_string(bits));
        }
    }
    for (std::size_t k = d.errors.queues.size(); k-- > 0;) {
        if (message == d.errors.queues[k].query) {
            auto &queued = errorQueues_[k];
            // An empty error queue answers with the definition's text for that case; otherwise the
            // oldest error leaves first.
            if (queued.empty())
                return said + queue(d.errors.queues[k].empty);
            const std::string oldest = std::move(queued.front());
            queued.pop_front();
            return said + queue(oldest);
        }
    }
    // Setters go forwards, unlike the queries above: the first pattern that matches decides, and
    // if its value is refused no later setter is tried.
    for (std::size_t k = 0; k < d.properties.size(); ++k) {
        const auto &property = d.properties[k];
        const auto field = property.setter ? matchPattern(*property.setter, message) : std::nullopt;
        if (!field)
            continue;
        const auto value = toValue(*field, property.type);
        if (!value)
            return said + refuse(property, quoted(field->text) + " is not " + aValueOf(property.type));
        // Text has no order here and numeric() would throw on it. The limits themselves are
        // allowed: with a max of 10, 10 is set and 10.5 refused.
        if (property.type != ValueType::text) {
            const double number = numeric(*value);
            if (property.min && number < *property.min)
                return said + refuse(property, shown(*value) + " is below its min " + shown(*property.min));
            if (property.max && number > *property.max)
                return said + refuse(property, shown(*value) + " is above its max " + shown(*property.max));
        }
        // Without a list of valid values, whatever is within the limits passes.
        if (!property.valid.empty() &&
            std::find(property.valid.begin(), property.valid.end(), *value) == property.valid.end())
            return said + refuse(property, shown(*value) + " is not one of its valid values");
        // Stored only after every check, so each refusal above leaves the old value in place.
        values_[k] = *value;
        return said + property.name + " set to " + shown(*value) + "; " + queue(property.setterReply);
    }
    return said + "not understood; " + commandError();
}

std::unique_ptr<Instrument> makeFileDevice(std::shared_ptr<const DeviceDefinition> definition,
                                           std::optional<std::uint64_t> seed)
{
    // The constructor reads through the definition at once, so null has to be caught before it;
    // the caller gets a null device, as it does when memory runs out.
    if (!definition)
        return nullptr;
    try {
        return std::make_unique<FileDevice>(std::move(definition), seed);
    } catch (...) {  // out of memory: no device rather than an exception in the caller's process
        return nullptr;
    }
}

}  // namespace sim
