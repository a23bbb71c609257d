// SPDX-License-Identifier: MIT
#include "lan/interrupts.h"

#include <array>
#include <vector>

#include "rpc/message.h"
#include "rpc/record.h"
#include "rpc/vxi11.h"

namespace lan {
namespace {

namespace vxi11 = rpc::vxi11;

// A gateway keeps one connection to a client's channel; a few more are let in, the oldest let go.
constexpr std::size_t kMostConnections = 4;
// How long the thread's waits are: how soon it sees the driver going away.
constexpr int kLookMs = 50;

}  // namespace

sim::Result<std::shared_ptr<Interrupts>> Interrupts::open(std::uint32_t address, std::uint32_t gateway)
{
    sim::Result<rpc::Socket> listener = rpc::Socket::listenTcp({address, 0});
    if (!listener.ok())
        return sim::failure("no interrupt channel at " + rpc::Endpoint{address, 0}.host() + ": " + listener.error);
    return std::shared_ptr<Interrupts>(new Interrupts(std::move(*listener.value), address, gateway), &Interrupts::let);
}

Interrupts::Interrupts(rpc::Socket listener, std::uint32_t address, std::uint32_t gateway)
    : listener_(std::move(listener)), address_(address), port_(listener_.local().port), gateway_(gateway)
{
    thread_ = std::thread([this] { serve(); });
}

Interrupts::~Interrupts()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

void Interrupts::abandon() noexcept
{
    // A thread that is not in this process cannot be joined, nor its std::thread destroyed, nor its
    // wait's condition variable: the object is let go, never destroyed.
    listener_ = rpc::Socket();
    connections_.clear();
    abandoned_ = true;
}

void Interrupts::let(Interrupts *channel) noexcept
{
    if (!channel->abandoned_)
        delete channel;
}

void Interrupts::expect(const std::string &handle)
{
    const std::lock_guard<std::mutex> guard(lock_);
    told_.emplace(handle, 0);
}

std::uint64_t Interrupts::told(const std::string &handle) const
{
    const std::lock_guard<std::mutex> guard(lock_);
    const auto found = told_.find(handle);
    return found != told_.end() ? found->second : 0;
}

bool Interrupts::waitPast(const std::string &handle, std::uint64_t seen, Clock::time_point until) const
{
    std::unique_lock<std::mutex> guard(lock_);
    return came_.wait_until(guard, until, [&] {
        const auto found = told_.find(handle);
        return found != told_.end() && found->second > seen;
    });
}

void Interrupts::take(const std::string &record, const rpc::Socket &from)
{
    rpc::XdrReader r(record);
    const sim::Result<rpc::CallHeader> call = rpc::readCall(r);
    if (!call.ok())
        return;
    if (call.value->program != vxi11::kInterruptProgram || call.value->version != vxi11::kVersion) {
        (void)from.sendAll(rpc::recordOf(rpc::replyOf(call.value->xid, rpc::Accepted::programUnavailable)), 100);
        return;
    }
    if (call.value->procedure != vxi11::deviceIntrSrq) {
        // The null procedure every RPC program answers; any other is none of this channel's.
        (void)from.sendAll(rpc::recordOf(rpc::replyOf(call.value->xid, call.value->procedure == 0
                                                                             ? rpc::Accepted::success
                                                                             : rpc::Accepted::procedureUnavailable)),
                           100);
        return;
    }
    const sim::Result<vxi11::DeviceSrqParms> parms = rpc::decode<vxi11::DeviceSrqParms>(r.rest());
    if (!parms.ok())
        return;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        const auto found = told_.find(parms.value->handle);
        if (found == told_.end())
            return;
        ++found->second;
    }
    came_.notify_all();
}

void Interrupts::serve()
{
    // The thread runs in the program's process: nothing may end it but the driver.
    try {
        serveConnections();
    } catch (...) {
        // Out of memory: service requests are no longer told, and the waits poll as they do anyway.
    }
}

void Interrupts::serveConnections()
{
    std::vector<Connection> &connections = connections_;
    std::array<char, 1024> bytes{};
    while (!stopping_) {
        // The listener is looked at in full only while nobody is connected; else in passing.
        if (listener_.readable(connections.empty() ? kLookMs : 0) == rpc::Socket::Ready::yes) {
            rpc::Endpoint peer;
            rpc::Socket socket = listener_.accept(peer);
            if (socket.open() && peer.address == gateway_) {
                if (connections.size() == kMostConnections)
                    connections.erase(connections.begin());
                connections.push_back({std::move(socket), rpc::RecordReader(kLongestRecord)});
            }
        }
        for (auto c = connections.begin(); c != connections.end();) {
            bool gone = false;
            const rpc::Socket::Ready ready = c->socket.readable(connections.size() == 1 ? kLookMs : kLookMs / 4);
            if (ready == rpc::Socket::Ready::failed) {
                gone = true;
            } else if (ready == rpc::Socket::Ready::yes) {
                const long n = c->socket.receive(bytes.data(), bytes.size());
                gone = n == 0 || (n > 0 && !c->reader.add({bytes.data(), static_cast<std::size_t>(n)}).ok());
                for (std::optional<std::string> record = gone ? std::nullopt : c->reader.next(); record;
                     record = c->reader.next())
                    take(*record, c->socket);
            }
            c = gone ? connections.erase(c) : c + 1;
        }
    }
}

}  // namespace lan
