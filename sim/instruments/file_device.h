// SPDX-License-Identifier: MIT
#pragma once
// A device made from a device file's definition, on the bus like any other instrument: messages
// in, the replies they queue out, errors answered with the file's error text and recorded in its
// status registers and error queues.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device_files/device_definition.h"
#include "sim/instruments/instrument.h"
#include "sim/instruments/random_reply.h"

namespace sim {

class StateReader;

class FileDevice final : public Instrument {
public:
    // seed makes its drawn replies ({RANDOM(...)}) repeat; without one they differ from run to run.
    explicit FileDevice(std::shared_ptr<const DeviceDefinition> definition,
                        std::optional<std::uint64_t> seed = std::nullopt);

    // Without END a message is complete only at its end-of-message characters.
    std::string listen(std::string_view bytes, bool end) override;
    using Instrument::listen;
    // The oldest queued reply with its end of message; nothing queued is a query error.
    Message talk() override;
    // Device clear: what was received and not yet complete, and every reply not yet read, go;
    // errors stay recorded.
    void clear() override;
    // Power-up: the properties back to their defaults, the status registers and error queues clear.
    void powerCycle() override;
    // A recorded bench's status bytes in turn; 0 for a device without them.
    int serialPoll() override;
    // While the next recorded status byte has RQS, once the device was asked something and its
    // replies were read: when the real device asked for service, as far as its calls tell.
    bool requestsService() override;
    // Each property's value, the replies waiting to be read and the errors queued.
    std::string describe() override;
    // The last message it took and the last reply it sent (their first bytes).
    std::string lastExchange() const override;
    // Refused unless its properties are those of this device's definition, by name and type.
    std::string keptState() const override;
    Result<> restoreState(std::string_view text) override;
    // An unfinished message this long holds off the handshake, so an endless write ends by its
    // timeout; one that still grows past it (a listener beside a slower one) is dropped.
    std::size_t room() override { return input_.size() < kMaxInput ? kMaxInput - input_.size() : 0; }
    static constexpr std::size_t kMaxInput = 65536;

    // A reply queue (or error queue) this long takes no more: a client that only writes queries
    // (or bad commands) must not grow it without bound. Replies are bounded in bytes too, since
    // one drawn reply alone may be a megabyte.
    static constexpr std::size_t kMaxQueued = 1024;
    static constexpr std::size_t kMaxQueuedBytes = std::size_t{16} << 20;

private:
    enum class Error { command, query };

    std::string handle(const std::string &message);
    // A recorded bench's places in its turns, from a kept state.
    bool readTurns(StateReader &r, std::vector<std::size_t> &turns, std::size_t &polls, bool &asked) const;
    std::string queue(const DeviceDefinition::Reply &reply);
    std::string drawn(const DeviceDefinition::Random &random);
    // Records an error of that kind in every register and queue that names it.
    std::string record(Error kind);
    std::string commandError();
    std::string refuse(const DeviceDefinition::Property &property, const std::string &why);

    std::shared_ptr<const DeviceDefinition> definition_;
    std::vector<Value> values_;                         // by property
    std::vector<int> registers_;                        // by status register
    std::vector<std::deque<std::string>> errorQueues_;  // by error queue
    std::vector<std::size_t> turns_;  // by dialogue: how many of its replies (in turn) were given
    std::size_t polls_ = 0;            // serial polls answered
    bool asked_ = false;               // a message came since power-up
    std::string input_;
    std::deque<std::string> output_;
    std::size_t outputBytes_ = 0;
    std::string took_;  // the last message taken, and the last reply sent, clipped
    std::string sent_;
    Draws draws_;
};

std::unique_ptr<Instrument> makeFileDevice(std::shared_ptr<const DeviceDefinition> definition,
                                           std::optional<std::uint64_t> seed = std::nullopt);

}  // namespace sim
