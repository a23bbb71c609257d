// SPDX-License-Identifier: MIT
#include "lan/client.h"

#include <chrono>

#include "rpc/portmap.h"
#include "rpc/record.h"
#include "rpc/vxi11.h"

namespace lan {
namespace {

using sim::failure;
namespace vxi11 = rpc::vxi11;
using Clock = std::chrono::steady_clock;

int left(Clock::time_point until)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

// The reply to call xid, read from its record: how it was accepted and its results.
Result<Client::Reply> replyTo(std::uint32_t xid, const std::string &record)
{
    rpc::XdrReader r(record);
    const Result<rpc::ReplyHeader> header = rpc::readReply(r);
    if (!header.ok())
        return failure("the gateway answered what is no RPC reply");
    if (header.value->xid != xid)
        return failure("the gateway answered another call");
    if (!header.value->accepted)
        return failure("the gateway denied the call (RPC version or authentication)");
    return Client::Reply{header.value->how, std::string(r.rest())};
}

}  // namespace

Result<Gateway> gatewayFrom(const char *setting)
{
    if (setting == nullptr || *setting == '\0')
        return failure("no gateway named: set GPIB_LAN_GATEWAY=HOST[:PORT]");
    const std::string text(setting);
    const std::size_t colon = text.rfind(':');
    Gateway gateway{text, {}};
    std::string host = text.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = text.substr(colon + 1);
        const Result<rpc::Endpoint> read = rpc::readEndpoint("0.0.0.0:" + port);
        if (port.empty() || !read.ok() || read.value->port == 0)
            return failure("GPIB_LAN_GATEWAY: '" + text + "' is not HOST[:PORT] (a port from 1 to 65535)");
        gateway.core.port = read.value->port;
    }
    const Result<std::uint32_t> address = rpc::hostAddress(host);
    if (!address.ok())
        return failure("GPIB_LAN_GATEWAY: " + address.error);
    gateway.core.address = *address.value;
    return gateway;
}

Result<> Client::connect(int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    rpc::Endpoint core = gateway_.core;
    if (core.port == 0) {
        // The portmapper's GETPORT over TCP, as the gateways' own clients ask it.
        const Result<rpc::Socket> portmapper =
            rpc::Socket::connectTcp({core.address, rpc::portmap::kPort}, left(until));
        if (!portmapper.ok())
            return failure("no portmapper answers at " + gateway_.name + " (" + portmapper.error + ")");
        const rpc::CallHeader getPort{xid_++, rpc::kRpcVersion, rpc::portmap::kProgram, rpc::portmap::kVersion,
                                      rpc::portmap::getPort};
        const rpc::portmap::Mapping asked{vxi11::kCoreProgram, vxi11::kVersion, rpc::portmap::kTcp, 0};
        const Result<std::string> record =
            rpc::callOver(*portmapper.value, rpc::recordOf(rpc::callOf(getPort, rpc::encode(asked))), left(until));
        if (!record.ok())
            return failure("the portmapper at " + gateway_.name + " does not answer (" + record.error + ")");
        const Result<Reply> reply = replyTo(getPort.xid, *record.value);
        rpc::XdrReader r(reply.ok() ? reply.value->results : std::string());
        const std::uint32_t port = r.u32();
        if (!reply.ok() || reply.value->how != rpc::Accepted::success || !r.ok() || port == 0 || port > 0xffff)
            return failure("no VXI-11 core channel is registered at " + gateway_.name + "'s portmapper");
        core.port = static_cast<std::uint16_t>(port);
    }
    Result<rpc::Socket> made = rpc::Socket::connectTcp(core, left(until));
    if (!made.ok())
        return failure("the gateway " + gateway_.name + " cannot be reached (" + made.error + ")");
    socket_ = std::move(*made.value);
    ++generation_;
    return {};
}

void Client::drop() noexcept
{
    socket_.shutdown();
    socket_ = rpc::Socket();
    // Its links went with it: the next call's descriptor makes its link again first.
    ++generation_;
}

Result<Client::Reply> Client::call(std::uint32_t procedure, std::string_view arguments, int ms)
{
    const std::lock_guard<std::mutex> guard(lock_);
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    if (!socket_.open())
        if (Result<> connected = connect(ms); !connected.ok())
            return failure(connected.error);
    const rpc::CallHeader header{xid_++, rpc::kRpcVersion, vxi11::kCoreProgram, vxi11::kVersion, procedure};
    const Result<std::string> record =
        rpc::callOver(socket_, rpc::recordOf(rpc::callOf(header, arguments)), left(until), kLongestReply);
    if (!record.ok()) {
        drop();
        return failure("the gateway " + gateway_.name + ": " + record.error);
    }
    Result<Reply> reply = replyTo(header.xid, *record.value);
    if (!reply.ok()) {
        drop();
        return failure("the gateway " + gateway_.name + ": " + reply.error);
    }
    return reply;
}

std::uint64_t Client::generation() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return generation_;
}

void Client::forget() noexcept
{
    // Not shut down: the connection is the parent's, which goes on using it.
    socket_ = rpc::Socket();
    ++generation_;
}

}  // namespace lan
