// SPDX-License-Identifier: MIT
// What is the same on every system: a socket's address as text and back, and a socket's
// ownership (its closing is the system's).
#include "rpc/socket.h"

#include <array>
#include <chrono>
#include <optional>

#include "rpc/record.h"

namespace rpc {

using sim::failure;
namespace {

// A decimal number of at most digits digits, no sign, and not above most.
std::optional<std::uint32_t> decimal(std::string_view text, std::size_t digits, std::uint32_t most)
{
    // The cap on digits keeps value from overflowing: five digits reach 99999 at most, well inside
    // 32 bits, so most can be checked at the end.
    if (text.empty() || text.size() > digits)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > most)
        return std::nullopt;
    return value;
}

}  // namespace

Socket::~Socket() { close(); }

// The source is left closed, so only one of the two destructors closes the handle.
Socket::Socket(Socket &&other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

Socket &Socket::operator=(Socket &&other) noexcept
{
    // Moving a socket onto itself would otherwise close the handle it is to keep.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kClosed;
    }
    return *this;
}

std::string Endpoint::host() const
{
    // The shift binds tighter than the mask, so each part is moved down first: 0x7f000001 gives
    // 127, 0, 0 and 1.
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xff) + "." +
           std::to_string(address >> 8 & 0xff) + "." + std::to_string(address & 0xff);
}

std::string Endpoint::text() const { return port != 0 ? host() + ":" + std::to_string(port) : host(); }

Result<Endpoint> readEndpoint(std::string_view text)
{
    // Holds its own copy of the view, as text is cut down below and the message quotes it whole.
    const auto refused = [text] {
        return failure("'" + std::string(text) + "' is no IPv4 address with an optional port (ADDRESS[:PORT])");
    };
    Endpoint endpoint;
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        const std::optional<std::uint32_t> port = decimal(text.substr(colon + 1), 5, 65535);
        if (!port)
            return refused();
        endpoint.port = static_cast<std::uint16_t>(*port);
        text = text.substr(0, colon);
    }
    for (int part = 0; part < 4; ++part) {
        // The fourth part takes all that is left, so in 1.2.3.4.5 it is 4.5, and decimal refuses
        // the dot.
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return refused();
        const std::optional<std::uint32_t> byte = decimal(text.substr(0, dot), 3, 255);
        if (!byte)
            return refused();
        endpoint.address = endpoint.address << 8 | *byte;
        text = part < 3 ? text.substr(dot + 1) : std::string_view();
    }
    return endpoint;
}

Result<std::string> callOver(const Socket &connection, std::string_view record, int ms, std::size_t longest)
{
    if (!connection.sendAll(record, ms))
        return failure("the call could not be sent");
    rpc::RecordReader reader(longest);
    // The clock starts after the send, which had ms of its own, so the whole call may take about
    // twice ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::array<char, 4096> buffer{};
    for (;;) {
        // Asked before each wait. Bytes after the first whole record are dropped with the reader.
        if (std::optional<std::string> reply = reader.next())
            return std::move(*reply);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0 || connection.readable(static_cast<int>(left)) != Socket::Ready::yes)
            return failure("no reply within " + std::to_string(ms) + " ms");
        const long n = connection.receive(buffer.data(), buffer.size());
        if (n == 0)
            return failure("the connection ended before the reply");
        // A negative count means there was nothing to read after all: the loop waits again for
        // what is left of the time.
        if (n > 0)
            if (const Result<> added = reader.add({buffer.data(), static_cast<std::size_t>(n)}); !added.ok())
                return failure(added.error);
    }
}

}  // namespace rpc
