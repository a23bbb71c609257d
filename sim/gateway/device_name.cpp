// SPDX-License-Identifier: MIT
#include "sim/gateway/device_name.h"

#include <cctype>
#include <optional>
#include <string>

namespace sim::gateway {
namespace {

using rpc::vxi11::Error;

// The name in lower case: gateways take GPIB0,22 as gpib0,22.
std::string lowered(std::string_view name)
{
    std::string lower(name);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// A number of at most three decimal digits, all of text.
std::optional<int> numberOf(std::string_view text)
{
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

DeviceName refused(Error error)
{
    DeviceName named;
    named.refusal = error;
    return named;
}

}  // namespace

DeviceName readDeviceName(std::string_view name)
{
    const std::string lower = lowered(name);
    std::string_view rest = lower;
    // The gateway's own instrument: inst0 (instN for another one, which there is not).
    if (rest.rfind("inst", 0) == 0) {
        const auto n = numberOf(rest.substr(4));
        if (!n)
            return refused(rpc::vxi11::syntaxError);
        if (*n != 0)
            return refused(rpc::vxi11::deviceNotAccessible);
        return {DeviceName::Kind::instrument, 0, 0, rpc::vxi11::noError};
    }
    if (rest.rfind("gpib", 0) != 0 && rest.rfind("hpib", 0) != 0)
        return refused(rpc::vxi11::syntaxError);
    rest.remove_prefix(4);
    const std::size_t comma = rest.find(',');
    const std::string_view board = rest.substr(0, comma);
    if (!board.empty()) {
        const auto n = numberOf(board);
        if (!n)
            return refused(rpc::vxi11::syntaxError);
        if (*n != 0)  // the bench has board 0 alone
            return refused(rpc::vxi11::deviceNotAccessible);
    }
    if (comma == std::string_view::npos)
        return {DeviceName::Kind::interface, 0, 0, rpc::vxi11::noError};
    rest.remove_prefix(comma + 1);
    const std::size_t second = rest.find(',');
    const auto pad = numberOf(rest.substr(0, second));
    if (!pad)
        return refused(rpc::vxi11::syntaxError);
    // 0 is the gateway's own address on the bus, and 31 is no address.
    if (*pad < 1 || *pad > 30)
        return refused(rpc::vxi11::invalidAddress);
    DeviceName named{DeviceName::Kind::device, *pad, 0, rpc::vxi11::noError};
    if (second == std::string_view::npos)
        return named;
    const auto sad = numberOf(rest.substr(second + 1));
    if (!sad)
        return refused(rpc::vxi11::syntaxError);
    if (*sad <= 30)
        named.sad = 0x60 + *sad;
    else if (*sad >= 0x60 && *sad <= 0x7e)
        named.sad = *sad;
    else
        return refused(rpc::vxi11::invalidAddress);
    return named;
}

}  // namespace sim::gateway
