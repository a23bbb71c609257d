// SPDX-License-Identifier: MIT
#pragma once
// An instrument described in a device file (the YAML dialect Python lab users write for simulated
// instruments): what it answers, its properties and how it reports errors. Read once, never
// changed afterwards, and shared by every resource that places it: each gets a device of its own
// from it (makeFileDevice).
#include <optional>
#include <string>
#include <vector>

#include "sim/device_files/message_pattern.h"
#include "sim/device_files/random_directive.h"
#include "sim/device_files/value.h"

namespace sim {

struct DeviceDefinition {
    std::string name;
    std::string origin;  // "file:line" of its definition, for messages

    // The eom of the GPIB INSTR interface: a message received is complete when it ends with
    // queryEnd (which is then removed) or with END; replyEnd follows every reply.
    std::string queryEnd;
    std::string replyEnd;

    // A reply as the file gives it; nothing means the device stays silent (no r, null_response).
    using Reply = std::optional<std::string>;

    struct StatusRegister {
        std::string query;     // reading it answers its bits in decimal and clears them
        int commandError = 0;  // bits a message not understood, or a value refused, sets
        int queryError = 0;    // bits a read with nothing to send sets
    };
    struct ErrorQueue {
        std::string query;                        // reading it answers the oldest text and removes it
        std::string empty;                        // the answer when nothing is queued (default)
        std::optional<std::string> commandError;  // queued for each error of that kind it names
        std::optional<std::string> queryError;
    };
    struct Errors {
        Reply commandError;  // the answer to a message not understood or a value refused
        Reply queryError;    // the answer to a query that cannot be answered (none: the read times out)
        std::vector<StatusRegister> registers;
        std::vector<ErrorQueue> queues;
    } errors;

    // A reply with a {RANDOM(min, max, n):format} field: n numbers drawn anew each time it is
    // sent. A malformed one is no mistake of the file but of each query that would send it.
    struct Random {
        Result<RandomReply> reply;  // or why it cannot be sent
        std::string where;          // "file:line" of the reply, for the transcript
    };

    struct Dialogue {
        std::string query;
        Reply reply;
        std::optional<Random> random;  // instead of reply
        // A recorded bench's extension (replies:): what each time the message came queued, in
        // turn, the last one repeated: no reply, one, or several (each read to its END). reply is
        // then the first, which is all that other simulators answer.
        std::vector<std::vector<std::string>> turns;
    };
    std::vector<Dialogue> dialogues;

    // A recorded bench's extension (serial_poll:): the status bytes a serial poll answers, in
    // turn, the last one repeated; none: 0, as a device without a status byte answers.
    std::vector<int> serialPolls;

    struct Property {
        std::string name;
        ValueType type = ValueType::text;
        Value initial;
        std::optional<std::string> getterQuery;  // with getterReply printing the value
        MessagePattern getterReply;
        std::optional<Random> getterRandom;    // instead of getterReply: no value printed
        std::optional<MessagePattern> setter;  // with one field that reads the value
        Reply setterReply;                     // on success
        std::optional<Reply> setterError;      // on a refused value; not given: the device's error
        std::optional<double> min;
        std::optional<double> max;
        std::vector<Value> valid;  // empty: any value
    };
    std::vector<Property> properties;
};

}  // namespace sim
