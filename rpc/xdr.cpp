// SPDX-License-Identifier: MIT
#include "rpc/xdr.h"

#include <numeric>

namespace rpc {
namespace {

// Turns values into XDR bytes and back: the writer appends to one string, the reader takes from
// the front of a view, and both get their padding from this helper, where a length of 5 gives 3
// and a length of 8 gives 0.
std::size_t paddingOf(std::size_t length) { return (4 - length % 4) % 4; }

}  // namespace

void XdrWriter::u32(std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes_.push_back(static_cast<char>((value >> shift) & 0xffU));
}

void XdrWriter::opaque(std::string_view bytes)
{
    u32(static_cast<std::uint32_t>(bytes.size()));
    bytes_.append(bytes);
    bytes_.append(paddingOf(bytes.size()), '\0');
}

bool XdrReader::take(std::size_t n, std::string_view &taken)
{
    if (!ok_ || n > rest_.size()) {
        ok_ = false;
        rest_ = {};
        return false;
    }
    taken = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
}

std::uint32_t XdrReader::u32()
{
    std::string_view four;
    if (!take(4, four))
        return 0;
    return std::accumulate(four.begin(), four.end(), std::uint32_t{0}, [](std::uint32_t value, char byte) {
        // Without the cast a byte of 0x80 or more could be sign-extended and overwrite the bytes
        // already shifted in.
        return (value << 8) | static_cast<unsigned char>(byte);
    });
}

std::string XdrReader::opaque(std::size_t longest)
{
    const std::uint32_t length = u32();
    std::string_view bytes;
    std::string_view padding;
    if (!ok_ || length > longest || !take(length, bytes) || !take(paddingOf(length), padding)) {
        // A length over the limit has not failed in take(), so the failure is recorded here as
        // well.
        ok_ = false;
        rest_ = {};
        return {};
    }
    return std::string(bytes);
}

}  // namespace rpc
