// SPDX-License-Identifier: MIT
#pragma once
// A message's fields written once, in the order they go on the wire, for both ends: each message
// type lists its members,
//
//   static constexpr auto kFields = std::make_tuple(&DeviceLink::lid, Bounded<...>{&...::data, kMost});
//
// and encode() writes them, decode() reads them back: int32 and uint32 as themselves, bool as an
// integer, a string as opaque data of at most the length given with it.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "rpc/xdr.h"
#include "sim/common/result.h"

namespace rpc {

// A string field and the most bytes it may hold.
template <typename Message>
struct Bounded {
    std::string Message::*member;
    std::size_t longest;
};

namespace detail {

template <typename Message, typename Member>
void write(XdrWriter &w, const Message &m, Member Message::*member)
{
    if constexpr (std::is_same_v<Member, bool>)
        w.boolean(m.*member);
    else if constexpr (std::is_same_v<Member, std::int32_t>)
        w.i32(m.*member);
    else
        w.u32(m.*member);
}
template <typename Message>
void write(XdrWriter &w, const Message &m, const Bounded<Message> &field)
{
    w.opaque(m.*(field.member));
}

template <typename Message, typename Member>
void read(XdrReader &r, Message &m, Member Message::*member)
{
    if constexpr (std::is_same_v<Member, bool>)
        m.*member = r.boolean();
    else if constexpr (std::is_same_v<Member, std::int32_t>)
        m.*member = r.i32();
    else
        m.*member = r.u32();
}
template <typename Message>
void read(XdrReader &r, Message &m, const Bounded<Message> &field)
{
    m.*(field.member) = r.opaque(field.longest);
}

}  // namespace detail

template <typename Message>
void encodeInto(XdrWriter &w, const Message &message)
{
    std::apply([&](const auto &...field) { (detail::write(w, message, field), ...); }, Message::kFields);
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
    std::apply([&](const auto &...field) { (detail::read(r, message, field), ...); }, Message::kFields);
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
