// SPDX-License-Identifier: MIT
#include "sim/gateway/portmapper.h"

#include <array>
#include <optional>

#include "rpc/message.h"
#include "rpc/portmap.h"
#include "rpc/record.h"
#include "rpc/vxi11.h"

namespace sim::gateway {
namespace {

namespace portmap = rpc::portmap;

// The system's portmapper answers at once, or is not there.
constexpr int kAnswerTime = 1000;

// GETPORT and UNSET go by program and version and ignore the port, so callers pass 0 there; SET
// needs the real one.
portmap::Mapping coreMapping(std::uint16_t port)
{
    return {rpc::vxi11::kCoreProgram, rpc::vxi11::kVersion, portmap::kTcp, port};
}

// SET, UNSET or GETPORT at the system's portmapper: its answer (a yes as 1, or a port).
std::optional<std::uint32_t> askSystem(portmap::Procedure procedure, const portmap::Mapping &mapping)
{
    const Result<Socket> connection = Socket::connectTcp({kLoopback, portmap::kPort}, kAnswerTime);
    if (!connection.ok())
        return std::nullopt;
    static std::atomic<std::uint32_t> xid{0x50a00000};
    const rpc::CallHeader call{xid++, rpc::kRpcVersion, portmap::kProgram, portmap::kVersion, procedure};
    const Result<std::string> reply =
        callOver(*connection.value, rpc::recordOf(rpc::callOf(call, rpc::encode(mapping))), kAnswerTime);
    if (!reply.ok())
        return std::nullopt;
    rpc::XdrReader r(*reply.value);
    const Result<rpc::ReplyHeader> header = rpc::readReply(r);
    // A reply that was denied, or accepted without success, counts the same as no answer. Callers
    // therefore see nullopt for "no usable portmapper" and 0 for a portmapper that said no.
    if (!header.ok() || !header.value->accepted || header.value->how != rpc::Accepted::success)
        return std::nullopt;
    const std::uint32_t said = r.u32();
    return r.ok() ? std::optional<std::uint32_t>(said) : std::nullopt;
}

}  // namespace

Portmapper::Portmapper(const Endpoint &listen, std::uint16_t corePort, Allowed allowed)
    : corePort_(corePort), allowed_(std::move(allowed))
{
    if (registerWithSystem())
        return;
    // Tried only when no portmapper answered. One that answers but refuses the registration also
    // ends the search above, since it already holds port 111.
    if (serveOn111(listen))
        return;
    state_ = "none: no portmapper answers on 111 and this bench may not serve one there (it needs root, or "
             "install rpcbind); clients must be given the core channel's port, " +
             std::to_string(corePort_);
}

bool Portmapper::registerWithSystem()
{
    std::optional<std::uint32_t> set = askSystem(portmap::set, coreMapping(corePort_));
    if (!set)
        return false;
    if (*set == 0) {
        // Left by a gateway that ended without taking it back (killed): nobody answers at its
        // port, and the entry is this one's to take.
        const std::optional<std::uint32_t> port = askSystem(portmap::getPort, coreMapping(0));
        // A GETPORT answer of 0 means nothing is registered, and one above 0xffff is no port, so
        // neither is tried. The entry is removed only when a connection to its port on loopback
        // fails; if one opens, the entry stays and the refusal stands.
        if (port && *port != 0 && *port <= 0xffff &&
            !Socket::connectTcp({kLoopback, static_cast<std::uint16_t>(*port)}, kAnswerTime).ok()) {
            (void)askSystem(portmap::unset, coreMapping(0));
            set = askSystem(portmap::set, coreMapping(corePort_));
        }
    }
    if (set && *set != 0) {
        registered_ = true;
        state_ = "registered with the system's portmapper on 111";
    } else {
        // rpcbind keeps one core channel a machine: another gateway's (another bench?) is there.
        state_ = "the system's portmapper on 111 has another VXI-11 core channel registered (another bench's "
                 "gateway?): clients reach this one only when given its port, " +
                 std::to_string(corePort_);
    }
    return true;
}

bool Portmapper::serveOn111(const Endpoint &listen)
{
    Result<Socket> tcp = Socket::listenTcp({listen.address, portmap::kPort});
    Result<Socket> udp = Socket::bindUdp({listen.address, portmap::kPort});
    // Both or neither: when only one of the two binds, the other closes on return and the
    // constructor falls through to the "none" text.
    if (!tcp.ok() || !udp.ok())
        return false;
    tcp_ = std::move(*tcp.value);
    udp_ = std::move(*udp.value);
    try {
        // Started only after udp_ is in place, because the thread reads it at once. corePort_ and
        // allowed_ are set earlier still, by the constructor.
        udpThread_ = std::thread([this] { serveUdp(); });
    } catch (...) {
        // No thread: TCP alone, which pyvisa-py and glibc's clients ask over.
    }
    state_ = "served by the bench itself on " + Endpoint{listen.address, portmap::kPort}.text() + " (TCP and UDP)";
    return true;
}

void Portmapper::serveUdp()
{
    // Ample for a portmapper call: 24 bytes of header, at most 408 each for credentials and
    // verifier, and 16 for the mapping make 856.
    std::array<char, 1024> datagram{};
    while (!stopping_.load()) {
        // The wait is bounded so that stopping_ is seen within about 200 ms; a receive that
        // blocked without limit would hold up the join in the destructor.
        if (udp_.readable(200) != Socket::Ready::yes)
            continue;
        Endpoint from;
        const long n = udp_.receiveFrom(datagram.data(), datagram.size(), from);
        // A peer that is not allowed gets no answer at all, not even a refusal.
        if (n <= 0 || !allowed_(from.address))
            continue;
        const std::string reply = answer({datagram.data(), static_cast<std::size_t>(n)}, corePort_);
        if (!reply.empty())
            udp_.sendTo(reply, from);
    }
}

std::string Portmapper::answer(std::string_view call, std::uint16_t corePort)
{
    rpc::XdrReader r(call);
    const Result<rpc::CallHeader> header = rpc::readCall(r);
    if (!header.ok())
        return {};
    const rpc::CallHeader &c = *header.value;
    if (c.rpcVersion != rpc::kRpcVersion)
        return rpc::rpcMismatchOf(c.xid);
    if (c.program != portmap::kProgram)
        return rpc::replyOf(c.xid, rpc::Accepted::programUnavailable);
    if (c.version != portmap::kVersion) {
        // rpcbind's versions 3 and 4: a libtirpc client asks again with version 2.
        rpc::XdrWriter versions;
        // The lowest and the highest version served, which are the same one here.
        versions.u32(portmap::kVersion);
        versions.u32(portmap::kVersion);
        return rpc::replyOf(c.xid, rpc::Accepted::programMismatch, versions.bytes());
    }
    rpc::XdrWriter w;
    switch (c.procedure) {
    case portmap::null: break;
    case portmap::getPort: {
        const Result<portmap::Mapping> asked = rpc::decodeFrom<portmap::Mapping>(r);
        if (!asked.ok())
            return rpc::replyOf(c.xid, rpc::Accepted::garbageArguments);
        const portmap::Mapping &m = *asked.value;
        const bool core = m.program == rpc::vxi11::kCoreProgram && m.version == rpc::vxi11::kVersion &&
                          m.protocol == portmap::kTcp;
        const bool itself = m.program == portmap::kProgram && m.version == portmap::kVersion;
        // The core channel is found over TCP only: asked for over UDP it gives 0, which means not
        // registered. The portmapper's own entry is matched without its protocol, as it is served
        // over both.
        w.u32(core ? corePort : itself ? portmap::kPort : 0);
        break;
    }
    case portmap::dump:
        w.raw(portmap::dumpOf({{portmap::kProgram, portmap::kVersion, portmap::kTcp, portmap::kPort},
                               {portmap::kProgram, portmap::kVersion, portmap::kUdp, portmap::kPort},
                               coreMapping(corePort)}));
        break;
    case portmap::set:
    case portmap::unset:
        // Nobody else registers here: this is the gateway's own, not a machine's portmapper.
        w.boolean(false);
        break;
    default: return rpc::replyOf(c.xid, rpc::Accepted::procedureUnavailable);
    }
    return rpc::replyOf(c.xid, rpc::Accepted::success, w.bytes());
}

void Portmapper::end() noexcept
{
    if (!registered_)
        return;
    // Cleared before the call, so that the destructor, which runs end() again, does not send a
    // second UNSET.
    registered_ = false;
    try {
        (void)askSystem(portmap::unset, coreMapping(corePort_));
    } catch (...) {
        // Out of memory: the system's portmapper keeps a stale entry until the next gateway's.
    }
}

Portmapper::~Portmapper()
{
    end();
    stopping_ = true;
    if (udpThread_.joinable())
        udpThread_.join();
}

}  // namespace sim::gateway
