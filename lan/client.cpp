// SPDX-License-Identifier: MIT
#include "lan/client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "rpc/portmap.h"
#include "rpc/record.h"
#include "rpc/vxi11.h"

namespace lan {
namespace {

using sim::failure;
namespace vxi11 = rpc::vxi11;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLongestGatewayFile = std::size_t{64} * 1024;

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
        return failure("no gateway named");
    const std::string text(setting);
    const std::size_t colon = text.rfind(':');
    Gateway gateway{text, {}};
    std::string host = text.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = text.substr(colon + 1);
        const Result<rpc::Endpoint> read = rpc::readEndpoint("0.0.0.0:" + port);
        if (port.empty() || !read.ok() || read.value->port == 0)
            return failure("'" + text + "' is not HOST[:PORT] (a port from 1 to 65535)");
        gateway.core.port = read.value->port;
    }
    const Result<std::uint32_t> address = rpc::hostAddress(host);
    if (!address.ok())
        return failure(address.error);
    gateway.core.address = *address.value;
    return gateway;
}

Result<std::map<int, std::string>> readGatewayFile(const std::string &text)
{
    std::map<int, std::string> boards;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (const std::size_t comment = line.find('#'); comment != std::string::npos)
            line.resize(comment);
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        const auto trimmed = [&blank](std::string s) {
            while (!s.empty() && blank(s.front()))
                s.erase(s.begin());
            while (!s.empty() && blank(s.back()))
                s.pop_back();
            return s;
        };
        line = trimmed(line);
        if (line.empty())
            continue;
        const std::size_t equals = line.find('=');
        const std::string name = trimmed(line.substr(0, equals));
        const std::string value = equals == std::string::npos ? std::string() : trimmed(line.substr(equals + 1));
        const bool board = name.size() >= 5 && name.size() <= 6 && name.compare(0, 4, "gpib") == 0 &&
                           std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
        const int index = board ? std::stoi(name.substr(4)) : -1;
        if (!board || index > 15 || value.empty() || value.find_first_of(" \t") != std::string::npos)
            return failure("line " + std::to_string(number) + " is not gpibN = HOST[:PORT] (N from 0 to 15)");
        boards[index] = value;
    }
    return boards;
}

std::vector<std::string> gatewayFiles()
{
#if defined(_WIN32)
    // The machine's in ProgramData, the user's in the roaming profile, as Windows programs keep
    // theirs; a folder that is not a whole path names nothing (a relative one would be the current
    // folder's, anybody's).
    const auto whole = [](const char *folder) {
        return folder != nullptr && ((std::isalpha(static_cast<unsigned char>(folder[0])) != 0 && folder[1] == ':' &&
                                      (folder[2] == '\\' || folder[2] == '/')) ||
                                     (folder[0] == '\\' && folder[1] == '\\'));
    };
    std::vector<std::string> files;
    for (const char *name : {"ProgramData", "APPDATA"})
        if (const char *folder = std::getenv(name); whole(folder))
            files.push_back(std::string(folder) + "\\picoamp\\gateway.conf");
    return files;
#else
    std::vector<std::string> files{"/etc/picoamp/gateway.conf"};
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        files.push_back(std::string(config) + "/picoamp/gateway.conf");
    else if (const char *home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        files.push_back(std::string(home) + "/.config/picoamp/gateway.conf");
    return files;
#endif
}

std::map<int, Result<Gateway>> gatewaysOf(const char *setting, const std::vector<std::string> &files)
{
    std::map<int, Result<Gateway>> boards;
    for (const std::string &file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            continue;
        // A gateway file is a few lines; anything longer is not one.
        std::string text(kLongestGatewayFile + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        const Result<std::map<int, std::string>> read =
            text.size() > kLongestGatewayFile ? Result<std::map<int, std::string>>(failure("longer than a gateway file"))
                                              : readGatewayFile(text);
        if (!read.ok()) {
            // Every board is left without a gateway, saying why: a half-read file would measure on the
            // wrong box.
            for (int board = 0; board < 16; ++board)
                boards[board] = failure(file + ": " + read.error);
            break;
        }
        for (const auto &[board, value] : *read.value) {
            Result<Gateway> gateway = gatewayFrom(value.c_str());
            boards[board] = gateway.ok() ? std::move(gateway) : Result<Gateway>(failure(file + ": " + gateway.error));
        }
    }
    if (setting != nullptr && *setting != '\0') {
        Result<Gateway> gateway = gatewayFrom(setting);
        boards[0] = gateway.ok() ? std::move(gateway) : Result<Gateway>(failure("GPIB_LAN_GATEWAY: " + gateway.error));
    }
    return boards;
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
        const std::string results = reply.ok() ? reply.value->results : std::string();
        rpc::XdrReader r(results);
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

Result<std::int32_t> Client::abort(std::int32_t lid, int ms)
{
    const std::lock_guard<std::mutex> guard(abortLock_);
    const std::uint16_t port = abortPort_.load();
    if (port == 0)
        return failure("the gateway " + gateway_.name + " gave no abort channel");
    if (!abortSocket_.open()) {
        Result<rpc::Socket> made = rpc::Socket::connectTcp({gateway_.core.address, port}, ms);
        if (!made.ok())
            return failure("the gateway " + gateway_.name + "'s abort channel: " + made.error);
        abortSocket_ = std::move(*made.value);
    }
    const rpc::CallHeader header{abortXid_++, rpc::kRpcVersion, vxi11::kAbortProgram, vxi11::kVersion,
                                 vxi11::deviceAbort};
    const Result<std::string> record =
        rpc::callOver(abortSocket_, rpc::recordOf(rpc::callOf(header, rpc::encode(vxi11::DeviceLink{lid}))), ms);
    Result<Reply> reply = record.ok() ? replyTo(header.xid, *record.value) : Result<Reply>(failure(record.error));
    if (!reply.ok() || reply.value->how != rpc::Accepted::success) {
        abortSocket_ = rpc::Socket();
        return failure("the gateway " + gateway_.name + "'s abort channel: " +
                       (reply.ok() ? std::string("the call was not made") : reply.error));
    }
    const Result<vxi11::DeviceError> error = rpc::decode<vxi11::DeviceError>(reply.value->results);
    if (!error.ok())
        return failure("the gateway " + gateway_.name + "'s abort channel answered what cannot be read");
    return error.value->error;
}

Result<std::shared_ptr<Interrupts>> Client::interrupts(int ms)
{
    const std::lock_guard<std::mutex> asking(interruptsLock_);
    std::uint32_t from = 0;
    std::uint64_t asked = 0;
    std::shared_ptr<Interrupts> channel;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (interruptsGeneration_ == generation_ && socket_.open())
            return interruptsMade_ ? interrupts_ : std::shared_ptr<Interrupts>();
        from = socket_.open() ? socket_.local().address : 0;
        asked = generation_;
        channel = interrupts_;
    }
    if (from == 0)
        return std::shared_ptr<Interrupts>();  // no connection yet: the driver's next call makes one
    if (!channel || channel->address() != from) {
        Result<std::shared_ptr<Interrupts>> opened = Interrupts::open(from, gateway_.core.address);
        channel = opened.ok() ? std::move(*opened.value) : nullptr;
    }
    bool made = false;
    if (channel) {
        const vxi11::DeviceRemoteFunc at{channel->address(), channel->port(), vxi11::kInterruptProgram,
                                         vxi11::kVersion, 0};
        const Result<Reply> reply = call(vxi11::createIntrChan, rpc::encode(at), ms);
        if (!reply.ok())
            return failure(reply.error);
        // One the connection has already is this one: each connection asks once.
        const Result<vxi11::DeviceError> error = rpc::decode<vxi11::DeviceError>(reply.value->results);
        made = reply.value->how == rpc::Accepted::success && error.ok() &&
               (error.value->error == vxi11::noError || error.value->error == vxi11::channelAlreadyEstablished);
    }
    const std::lock_guard<std::mutex> guard(lock_);
    if (generation_ == asked) {
        interrupts_ = channel;
        interruptsGeneration_ = asked;
        interruptsMade_ = made;
    }
    return made ? channel : std::shared_ptr<Interrupts>();
}

std::uint64_t Client::generation() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return generation_;
}

void Client::forget() noexcept
{
    // Not shut down: the connections are the parent's, which goes on using them.
    socket_ = rpc::Socket();
    abortSocket_ = rpc::Socket();
    if (interrupts_)
        interrupts_->abandon();
    interrupts_.reset();
    ++generation_;
}

}  // namespace lan
