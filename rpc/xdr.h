// SPDX-License-Identifier: MIT
#pragma once
// XDR (RFC 4506) as ONC RPC carries it, the little of it VXI-11 and the portmapper use: 4-byte
// big-endian integers, booleans as integers, and variable-length opaque data and strings (a
// length, the bytes, zeros to a multiple of four). The reader trusts nothing it reads: every length
// is checked against the bytes that are there before a byte is copied, so a length that claims more
// than was sent fails the read and allocates nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rpc {

class XdrWriter {
public:
    void u32(std::uint32_t value);
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    void boolean(bool value) { u32(value ? 1U : 0U); }
    // Variable-length opaque data or a string: its length, its bytes, its padding.
    void opaque(std::string_view bytes);
    // Bytes already in XDR (a message's arguments written apart).
    void raw(std::string_view bytes) { bytes_.append(bytes); }

    const std::string &bytes() const { return bytes_; }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

class XdrReader {
public:
    explicit XdrReader(std::string_view bytes) : rest_(bytes) {}

    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    // Any value but 0 is true, as the system's XDR library reads a boolean.
    bool boolean() { return u32() != 0; }
    // Variable-length opaque data or a string of at most longest bytes.
    std::string opaque(std::size_t longest);

    // Whether every read so far found what it read; once one fails, the rest give zeros.
    bool ok() const { return ok_; }
    // What is left unread (a peer may pad beyond the last field).
    std::string_view rest() const { return rest_; }

private:
    bool take(std::size_t n, std::string_view &taken);

    std::string_view rest_;
    bool ok_ = true;
};

}  // namespace rpc
