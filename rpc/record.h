// SPDX-License-Identifier: MIT
#pragma once
// ONC RPC over TCP (RFC 5531 §11): each message is a record of one or more fragments, each with a
// 4-byte header (bit 31: the last fragment; the rest: its length). A peer may split a record as it
// likes, and may send it a byte at a time; a record longer than the most this end takes is refused
// as soon as its headers say so, before its bytes are kept.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/common/result.h"

namespace rpc {

using sim::Result;

// The record of message, in fragments of at most fragment bytes (one fragment when it fits).
std::string recordOf(std::string_view message, std::size_t fragment = 0x7fffffff);

// Bytes as they arrive on a connection, made into whole records.
class RecordReader {
public:
    explicit RecordReader(std::size_t longest) : longest_(longest) {}

    // Takes in bytes that came; fails when the record they belong to cannot be taken (longer than
    // the most), and then the connection is beyond saving.
    Result<> add(std::string_view bytes);
    // The next whole record, when one has come.
    std::optional<std::string> next();
    // Whether a record has begun and not yet ended.
    bool inRecord() const { return !building_.empty() || headerHave_ > 0 || fragmentLeft_ > 0; }

private:
    std::size_t longest_;
    std::string building_;        // the record so far
    std::string done_;            // records whole and not yet taken, each with its length before it
    unsigned char header_[4]{};   // a fragment header as it comes in
    std::size_t headerHave_ = 0;  // bytes of it that came
    std::size_t fragmentLeft_ = 0;
    bool lastFragment_ = false;
    bool broken_ = false;
};

}  // namespace rpc
