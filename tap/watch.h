// SPDX-License-Identifier: MIT
#pragma once
// What the tap makes of each call it handed through: a line of the trace, in the simulated bench's
// transcript format, and for the recording what the bus saw (a device opened, a message written to
// it, bytes it answered, its status byte). Nothing here changes what the program sees.
#include <cstdio>
#include <string>
#include <string_view>

#include "gpib/api/abi.h"
#include "gpib/api/codes.h"
#include "sim/bus/call_text.h"
#include "tap/real_driver.h"

namespace tap {

struct Seen {
    Op op = Op::ibdev;
    gpib::Status status;
    std::string arguments;  // "17, \"C2X\", 3"
    std::string result;     // after " -> " in the trace; empty: none

    enum class Kind { other, opened, wrote, read, polled } kind = Kind::other;
    int ud = -1;   // the device descriptor; -1 where the call names the address itself
    int pad = -1;  // opened, or a routine's address
    int sad = 0;
    long transferred = 0;    // the bytes the call moved, as its count says
    std::string_view bytes;  // written or read
    int byte = 0;            // polled
};

// Whether a trace or a recording is being written: without either, the tap only hands calls on.
bool watching();
// Writes the call's trace line and adds it to the recording.
void note(const Seen &seen);

namespace detail {

// The bytes a call moved: as many as the driver says, never more than the buffer the program gave.
inline std::string_view moved(const void *buf, long said, GpibCount given)
{
    const long count = said < static_cast<long>(given) ? said : static_cast<long>(given);
    return buf == nullptr || count <= 0 ? std::string_view()
                                        : std::string_view(static_cast<const char *>(buf), static_cast<std::size_t>(count));
}

inline void address(Seen &s, Addr4882_t address)
{
    s.pad = address & 0xff;
    s.sad = (address >> 8) & 0xff;
}

// Calls the recording has no use for: their line alone.
template <typename Result, typename... Args>
void fill(Seen &, Result, Args...)
{
}
inline void fill(Seen &s, int result, int, int pad, int sad, int, int, int)
{
    s.result = std::to_string(result);
    if (s.op == Op::ibdev && result >= 0) {
        s.kind = Seen::Kind::opened;
        s.ud = result;
        s.pad = pad;
        s.sad = sad;
    }
}
inline void fill(Seen &s, int result, const char *)
{
    if (s.op == Op::ibfind)
        s.result = std::to_string(result);
}
inline void fill(Seen &s, int, int ud, void *buf, GpibCount count)
{
    s.bytes = moved(buf, s.transferred, count);
    if (!s.bytes.empty())
        s.result = sim::quoted(s.bytes);
    if (s.op == Op::ibrd) {
        s.kind = Seen::Kind::read;
        s.ud = ud;
    }
}
inline void fill(Seen &s, int, int ud, const void *buf, GpibCount count)
{
    if (s.op == Op::ibwrt) {
        s.kind = Seen::Kind::wrote;
        s.ud = ud;
        s.bytes = moved(buf, s.transferred, count);
    }
}
inline void fill(Seen &s, int, int ud, char *byte)
{
    if (s.op != Op::ibrsp || byte == nullptr)
        return;
    s.byte = static_cast<unsigned char>(*byte);
    char hex[8];
    (void)std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(s.byte));
    s.result = hex;
    s.kind = Seen::Kind::polled;
    s.ud = ud;
}
inline void fill(Seen &s, int, int, Addr4882_t to, const void *buf, GpibCount count, int)
{
    if (s.op == Op::Send) {
        s.kind = Seen::Kind::wrote;
        address(s, to);
        s.bytes = moved(buf, s.transferred, count);
    }
}
inline void fill(Seen &s, int, int, Addr4882_t from, void *buf, GpibCount count, int)
{
    if (s.op == Op::Receive) {
        s.kind = Seen::Kind::read;
        address(s, from);
        s.bytes = moved(buf, s.transferred, count);
        if (!s.bytes.empty())
            s.result = sim::quoted(s.bytes);
    }
}
inline void fill(Seen &s, int, int, Addr4882_t from, short *result)
{
    if (s.op != Op::ReadStatusByte || result == nullptr)
        return;
    s.byte = *result & 0xff;
    s.result = std::to_string(*result);
    s.kind = Seen::Kind::polled;
    address(s, from);
}

}  // namespace detail

// The call just made, with what it returned (0 for a routine) and the status it left.
template <typename Result, typename... Args>
void watch(Op op, const gpib::Status &status, Result result, Args... args)
{
    Seen seen;
    seen.op = op;
    seen.status = status;
    std::string text = "(";
    if constexpr (sizeof...(Args) > 0)
        sim::callText::describe(text, args...);
    seen.arguments = text.substr(1);
    // Nothing was moved by a call that failed before the bus: its count is the system's error.
    seen.transferred = (status.sta & ERR) != 0 && status.err == EDVR ? 0 : status.cnt;
    detail::fill(seen, result, args...);
    note(seen);
}

}  // namespace tap
