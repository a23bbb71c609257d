// SPDX-License-Identifier: MIT
#pragma once
// A message's fields written once, in the order they go on the wire, for both ends: each message
// type has
//
//   template <typename Self, typename Field> static void fields(Self &self, Field &&field)
//   { field(self.lid); field(self.data, kLongestData); }
//
// and encode() writes what fields() lists, decode() reads it back: int32 and uint32 as themselves,
// bool as an integer, a string as opaque data of at most the length given with it.
#include <cstdint>
#include <string>
#include <string_view>

#include "rpc/xdr.h"
#include "sim/common/result.h"

namespace rpc {

struct FieldWriter {
    XdrWriter &w;
    void operator()(std::int32_t value) const { w.i32(value); }
    void operator()(std::uint32_t value) const { w.u32(value); }
    void operator()(bool value) const { w.boolean(value); }
    void operator()(const std::string &bytes, std::size_t /*longest*/) const { w.opaque(bytes); }
};

struct FieldReader {
    XdrReader &r;
    void operator()(std::int32_t &value) const { value = r.i32(); }
    void operator()(std::uint32_t &value) const { value = r.u32(); }
    void operator()(bool &value) const { value = r.boolean(); }
    void operator()(std::string &bytes, std::size_t longest) const { bytes = r.opaque(longest); }
};

template <typename Message>
void encodeInto(XdrWriter &w, const Message &message)
{
    Message::fields(message, FieldWriter{w});
}

template <typename Message>
std::string encode(const Message &message)
{
    XdrWriter w;
    encodeInto(w, message);
    return w.take();
}

// The message at r, or why its bytes are not one (cut short, or a length past its most). Bytes
// after it are left: peers pad.
template <typename Message>
sim::Result<Message> decodeFrom(XdrReader &r)
{
    Message message;
    Message::fields(message, FieldReader{r});
    if (!r.ok())
        return sim::failure("arguments cut short, or longer than they may be");
    return message;
}

template <typename Message>
sim::Result<Message> decode(std::string_view bytes)
{
    XdrReader r(bytes);
    return decodeFrom<Message>(r);
}

}  // namespace rpc
