// SPDX-License-Identifier: MIT
// What is the same on every system: a socket's address as text and back, and a socket's
// ownership (its closing is the system's).
#include "sim/gateway/socket.h"

#include <optional>

namespace sim::gateway {
namespace {

// A decimal number of at most digits digits, no sign, and not above most.
std::optional<std::uint32_t> decimal(std::string_view text, std::size_t digits, std::uint32_t most)
{
    // Capping the length first keeps value from overflowing: the longest text taken here has 5
    // digits, at most 99999. Leading zeros count as digits, so "007" fits a limit of 3 and "0007"
    // does not.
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

// The source is left at kClosed, so the handle keeps a single owner.
Socket::Socket(Socket &&other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

Socket &Socket::operator=(Socket &&other) noexcept
{
    // The old handle is closed before it is overwritten, or it would leak; the self check keeps a
    // socket from closing the handle it is to keep.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kClosed;
    }
    return *this;
}

std::string Endpoint::host() const
{
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xff) + "." +
           std::to_string(address >> 8 & 0xff) + "." + std::to_string(address & 0xff);
}

std::string Endpoint::text() const { return port != 0 ? host() + ":" + std::to_string(port) : host(); }

Result<Endpoint> readEndpoint(std::string_view text)
{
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
        // The last part takes all the text that is left, so "1.2.3.4.5" ends with "4.5", which
        // decimal refuses at the dot.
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

}  // namespace sim::gateway
