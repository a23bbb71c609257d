// SPDX-License-Identifier: MIT
#include "sim/sharing/wire.h"

#include <cstring>

namespace sim::sharing {

namespace {

// The n bytes of v, least significant first.
void little(std::string &bytes, std::uint64_t v, int n)
{
    // Shifting fixes the order whatever the machine's own byte order: 0x1234 with n = 4 appends 34
    // 12 00 00.
    for (int k = 0; k < n; ++k)
        bytes += static_cast<char>((v >> (8 * k)) & 0xff);
}

// Checks no bounds: the callers have take() confirm that n bytes are left before they call it.
std::uint64_t littleAt(std::string_view bytes, std::size_t at, int n)
{
    std::uint64_t v = 0;
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bytes of v.
    for (int k = 0; k < n; ++k)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)])) << (8 * k);
    return v;
}

}  // namespace

void Writer::u32(std::uint32_t v) { little(bytes_, v, 4); }

void Writer::u64(std::uint64_t v) { little(bytes_, v, 8); }

void Writer::status(const gpib::Status &s)
{
    // Nothing in the bytes names the fields, so Reader::status must read them in this same order.
    i64(s.sta);
    i64(s.err);
    i64(s.cnt);
}

gpib::Status Reader::status()
{
    gpib::Status s;
    s.sta = static_cast<int>(i64());
    s.err = static_cast<int>(i64());
    s.cnt = static_cast<long>(i64());
    return s;
}

void Writer::text(std::string_view v)
{
    u32(static_cast<std::uint32_t>(v.size()));
    bytes_.append(v.data(), v.size());
}

// Only checks, the caller moves at_ on. A failure sticks: later reads give zeros or empty text, so
// a caller can read several fields and look at ok() once. Subtracting at_ from the size, not
// adding n to it, keeps a huge n from wrapping round.
bool Reader::take(std::size_t n)
{
    if (!ok_ || bytes_.size() - at_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

std::uint8_t Reader::u8()
{
    if (!take(1))
        return 0;
    return static_cast<std::uint8_t>(bytes_[at_++]);
}

std::uint32_t Reader::u32()
{
    if (!take(4))
        return 0;
    const auto v = static_cast<std::uint32_t>(littleAt(bytes_, at_, 4));
    at_ += 4;
    return v;
}

std::uint64_t Reader::u64()
{
    if (!take(8))
        return 0;
    const std::uint64_t v = littleAt(bytes_, at_, 8);
    at_ += 8;
    return v;
}

std::string_view Reader::text()
{
    // A length that could not be read comes back as 0, but take(0) still fails then, since ok_ is
    // already false.
    const std::uint32_t n = u32();
    if (!take(n))
        return {};
    const std::string_view v = bytes_.substr(at_, n);
    at_ += n;
    return v;
}

std::string writeHello(const Hello &hello)
{
    Writer w;
    w.u32(kMagic);
    w.u32(kProtocol);
    w.u8(static_cast<std::uint8_t>(hello.purpose));
    w.text(hello.identity);
    w.u64(hello.token);
    w.u64(hello.parent);
    w.i64(hello.pid);
    w.text(hello.program);
    w.u32(static_cast<std::uint32_t>(hello.settings.size()));
    for (const std::string &setting : hello.settings)
        w.text(setting);
    w.u8(hello.sharedMemory ? 1 : 0);
    return w.bytes();
}

std::optional<Hello> readHello(std::string_view bytes, std::uint32_t &magic, std::uint32_t &protocol)
{
    Reader r(bytes);
    magic = r.u32();
    protocol = r.u32();
    if (!r.ok() || magic != kMagic || protocol != kProtocol)
        return std::nullopt;
    Hello hello;
    const std::uint8_t purpose = r.u8();
    if (purpose != static_cast<std::uint8_t>(Purpose::attach) && purpose != static_cast<std::uint8_t>(Purpose::inspect))
        return std::nullopt;
    hello.purpose = static_cast<Purpose>(purpose);
    hello.identity = std::string(r.text());
    hello.token = r.u64();
    hello.parent = r.u64();
    hello.pid = static_cast<long>(r.i64());
    hello.program = std::string(r.text());
    const std::uint32_t n = r.u32();
    for (std::uint32_t k = 0; k < n && r.ok(); ++k)
        hello.settings.emplace_back(r.text());
    const std::uint8_t shared = r.u8();
    if (!r.ok() || !r.atEnd() || shared > 1)
        return std::nullopt;
    hello.sharedMemory = shared == 1;
    return hello;
}

std::string writeAnswer(bool accepted, std::string_view text, bool sharedMemory)
{
    Writer w;
    w.u32(kMagic);
    w.u32(kProtocol);
    w.u8(accepted ? 1 : 0);
    w.text(text);
    w.u8(sharedMemory ? 1 : 0);
    return w.bytes();
}

Answer readAnswer(std::string_view bytes)
{
    Reader r(bytes);
    Answer answer;
    answer.magic = r.u32();
    answer.protocol = r.u32();
    if (!r.ok() || answer.magic != kMagic || answer.protocol != kProtocol)
        return answer;
    answer.accepted = r.u8() == 1;
    answer.text = std::string(r.text());
    answer.sharedMemory = r.u8() == 1;
    if (!r.ok() || !r.atEnd())
        answer.accepted = false;
    return answer;
}

namespace {

bool receiveAll(Link link, char *data, std::size_t size)
{
    while (size > 0) {
        const std::size_t got = receiveSome(link, data, size);
        if (got == 0)
            return false;
        data += got;
        size -= got;
    }
    return true;
}

}  // namespace

bool Channel::send(const std::string &frame)
{
    if (frame.size() > kLargestFrame)
        return false;
    Writer length;
    length.u32(static_cast<std::uint32_t>(frame.size()));
    // One buffer, one send for the usual small frame: half the system calls of two.
    if (frame.size() <= 4096) {
        std::string whole = length.bytes() + frame;
        return sendAll(link_, whole.data(), whole.size());
    }
    // A larger frame is not copied behind its length; the receiver may then get the length alone
    // in its first read.
    return sendAll(link_, length.bytes().data(), 4) && sendAll(link_, frame.data(), frame.size());
}

bool Channel::sendWithDescriptor(const std::string &frame, int fd)
{
    if (frame.size() > 4096)
        return false;
    Writer length;
    length.u32(static_cast<std::uint32_t>(frame.size()));
    const std::string whole = length.bytes() + frame;
    // The descriptor goes with the first byte; the rest, if the system took only part, after it.
    const std::size_t sent = sendSomeWithDescriptor(link_, whole.data(), whole.size(), fd);
    return sent > 0 && sendAll(link_, whole.data() + sent, whole.size() - sent);
}

std::optional<std::string> Channel::receiveWithDescriptor(int &fd)
{
    fd = -1;
    return receiveFrame(&fd);
}

std::optional<std::string> Channel::receive() { return receiveFrame(nullptr); }

std::optional<std::string> Channel::receiveFrame(int *fd)
{
    // The usual frame whole in one read: half the system calls of reading its length first. Each
    // side sends one frame and waits for the answer, so a read never takes bytes of the next. A
    // descriptor comes with a frame's first byte, read with it.
    char first[4096];
    std::size_t got = 0;
    if (fd != nullptr && (got = receiveSomeWithDescriptor(link_, first, sizeof first, *fd)) == 0)
        return std::nullopt;
    while (got < 4) {
        const std::size_t n = receiveSome(link_, first + got, sizeof first - got);
        if (n == 0)
            return std::nullopt;
        got += n;
    }
    Reader length(std::string_view(first, 4));
    const std::uint32_t size = length.u32();
    if (size > kLargestFrame || got - 4 > size)
        return std::nullopt;
    std::string frame(size, '\0');
    std::memcpy(frame.data(), first + 4, got - 4);
    if (got - 4 < size && !receiveAll(link_, frame.data() + (got - 4), size - (got - 4)))
        return std::nullopt;
    return frame;
}

}  // namespace sim::sharing
