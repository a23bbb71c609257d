// SPDX-License-Identifier: MIT
#include "sim/gateway/core.h"

#include <algorithm>
#include <utility>

#include "gpib/api/codes.h"
#include "sim/calls/driver_state.h"

namespace sim::gateway {
namespace {

namespace vxi11 = rpc::vxi11;

// A call's answer: its results, or the arguments could not be read.
template <typename Arguments, typename Make>
Core::Answer answer(std::string_view bytes, Make &&make)
{
    const Result<Arguments> arguments = rpc::decode<Arguments>(bytes);
    if (!arguments.ok())
        return {rpc::Accepted::garbageArguments, {}};
    return {rpc::Accepted::success, rpc::encode(make(*arguments.value))};
}

// docmd's data: datasize bytes of a number, in the order the client says it packed them.
std::optional<std::uint32_t> numberIn(const vxi11::DeviceDocmdParms &parms)
{
    const std::string &data = parms.dataIn;
    if (data.empty() || data.size() > 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < data.size(); ++k) {
        const auto byte = static_cast<unsigned char>(data[parms.networkOrder ? k : data.size() - 1 - k]);
        value = value << 8 | byte;
    }
    return value;
}

std::string numberOut(std::uint32_t value, bool networkOrder)
{
    std::string out(2, '\0');
    out[networkOrder ? 0 : 1] = static_cast<char>(value >> 8 & 0xff);
    out[networkOrder ? 1 : 0] = static_cast<char>(value & 0xff);
    return out;
}

}  // namespace

int timeoutCodeFor(std::uint32_t ms)
{
    for (int code = 1; code <= T1000s; ++code)
        if (timeoutSeconds(code) * 1000.0 >= static_cast<double>(ms))
            return code;
    return T1000s;
}

vxi11::Error errorOf(const Status &status)
{
    if ((status.sta & ERR) == 0)
        return vxi11::noError;
    switch (status.err) {
    case EABO: return (status.sta & TIMO) != 0 ? vxi11::ioTimeout : vxi11::abort;
    case ECAP: return vxi11::operationNotSupported;
    case EARG: return vxi11::parameterError;
    default: return vxi11::ioError;
    }
}

Core::Core(std::shared_ptr<Driver> driver, Links &links, Setup setup, Client client)
    : driver_(std::move(driver)), links_(links), setup_(setup), client_(std::move(client))
{}

Core::~Core()
{
    for (const auto &[lid, link] : ours_)
        close(lid, link);
}

void Core::close(std::int32_t lid, const Link &link)
{
    links_.close(lid);
    if (link.name.kind != DeviceName::Kind::interface)
        driver_->ibonl(link.ud, 0);
}

Core::Answer Core::call(std::uint32_t procedure, std::string_view arguments)
{
    using vxi11::DeviceGenericParms;
    switch (procedure) {
    case vxi11::createLink:
        return answer<vxi11::CreateLinkParms>(arguments, [this](const auto &p) { return createLink(p); });
    case vxi11::deviceWrite:
        return answer<vxi11::DeviceWriteParms>(arguments, [this](const auto &p) { return write(p); });
    case vxi11::deviceRead: return answer<vxi11::DeviceReadParms>(arguments, [this](const auto &p) { return read(p); });
    case vxi11::deviceReadStb: return answer<DeviceGenericParms>(arguments, [this](const auto &p) { return readStb(p); });
    case vxi11::deviceTrigger:
    case vxi11::deviceClear:
    case vxi11::deviceRemote:
    case vxi11::deviceLocal:
        return answer<DeviceGenericParms>(arguments, [this, procedure](const auto &p) { return generic(procedure, p); });
    case vxi11::deviceLock: return answer<vxi11::DeviceLockParms>(arguments, [this](const auto &p) { return lock(p); });
    case vxi11::deviceUnlock: return answer<vxi11::DeviceLink>(arguments, [this](const auto &p) { return unlock(p); });
    case vxi11::deviceEnableSrq:
        return answer<vxi11::DeviceEnableSrqParms>(arguments, [this](const auto &p) { return enableSrq(p); });
    case vxi11::deviceDocmd:
        return answer<vxi11::DeviceDocmdParms>(arguments, [this](const auto &p) { return docmd(p); });
    case vxi11::destroyLink:
        return answer<vxi11::DeviceLink>(arguments, [this](const auto &p) { return destroyLink(p); });
    case vxi11::createIntrChan:
        return answer<vxi11::DeviceRemoteFunc>(arguments, [this](const auto &p) { return createInterrupts(p); });
    case vxi11::destroyIntrChan:
        if (!arguments.empty())
            return {rpc::Accepted::garbageArguments, {}};
        return {rpc::Accepted::success, rpc::encode(destroyInterrupts())};
    default: return {rpc::Accepted::procedureUnavailable, {}};
    }
}

vxi11::CreateLinkResp Core::createLink(const vxi11::CreateLinkParms &parms)
{
    vxi11::CreateLinkResp resp;
    const DeviceName name = readDeviceName(parms.device);
    if (name.kind == DeviceName::Kind::refused) {
        resp.error = name.refusal;
        return resp;
    }
    Link link;
    link.name = name;
    Links::Opened opened{driver_, -1, Links::kInterface, client_.name, client_.address, parms.device};
    if (name.kind == DeviceName::Kind::interface) {
        link.ud = driver_->ibfind("gpib0");
    } else {
        const int pad = name.kind == DeviceName::Kind::instrument ? setup_.instrumentAddress : name.pad;
        link.ud = driver_->ibdev(0, pad, name.sad, T10s, 1, 0);
        link.timeout = T10s;
        link.end = 1;
        link.eos = 0;
        opened.device = pad | name.sad << 8;
    }
    if (link.ud < 0) {
        resp.error = driver_->threadStatus().err == EDVR ? vxi11::outOfResources : vxi11::deviceNotAccessible;
        return resp;
    }
    opened.ud = link.ud;
    const std::int32_t lid = links_.open(opened);
    if (lid == 0) {
        if (name.kind != DeviceName::Kind::interface)
            driver_->ibonl(link.ud, 0);
        resp.error = vxi11::outOfResources;
        return resp;
    }
    // Locked as it is made, or not made at all; without lockDevice another's lock is no matter
    // until the link's first I/O.
    if (parms.lockDevice) {
        if (const vxi11::Error locked = links_.lock(lid, true, parms.lockTimeout); locked != vxi11::noError) {
            close(lid, link);
            resp.error = locked;
            return resp;
        }
    }
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ours_[lid] = link;
    }
    resp.lid = lid;
    resp.abortPort = setup_.abortPort;
    resp.maxRecvSize = kMaxRecvSize;
    return resp;
}

// Changed only by the connection's own thread (under lock_, for the interrupt thread), so read
// here without it.
Core::Link *Core::find(std::int32_t lid)
{
    const auto found = ours_.find(lid);
    return found != ours_.end() ? &found->second : nullptr;
}

void Core::setTimeout(Link &link, std::uint32_t ms)
{
    const int code = timeoutCodeFor(ms);
    if (link.timeout != code)
        driver_->ibtmo(link.ud, code);
    link.timeout = code;
}

void Core::setEnd(Link &link, bool end)
{
    if (link.end != static_cast<int>(end))
        driver_->ibeot(link.ud, end ? 1 : 0);
    link.end = end ? 1 : 0;
}

void Core::setEos(Link &link, int eos)
{
    if (link.eos != eos)
        driver_->ibeos(link.ud, eos);
    link.eos = eos;
}

template <typename Io>
vxi11::Error Core::guarded(std::int32_t lid, std::int32_t flags, std::uint32_t lockTimeout, Io &&io)
{
    if (const vxi11::Error free = links_.begin(lid, (flags & vxi11::kWaitLock) != 0, lockTimeout);
        free != vxi11::noError)
        return free;
    io();
    links_.finished(lid);
    return vxi11::noError;
}

Addr4882_t Core::addressOf(const Link &link) const
{
    const int pad = link.name.kind == DeviceName::Kind::instrument ? setup_.instrumentAddress : link.name.pad;
    return static_cast<Addr4882_t>(pad | link.name.sad << 8);
}

vxi11::DeviceWriteResp Core::write(const vxi11::DeviceWriteParms &parms)
{
    vxi11::DeviceWriteResp resp;
    Link *link = find(parms.lid);
    if (link == nullptr) {
        resp.error = vxi11::invalidLinkIdentifier;
        return resp;
    }
    if (parms.data.size() > kMaxRecvSize) {
        resp.error = vxi11::parameterError;
        return resp;
    }
    const vxi11::Error locked = guarded(parms.lid, parms.flags, parms.lockTimeout, [&] {
        if (parms.data.empty())
            return;
        setTimeout(*link, parms.ioTimeout);
        setEnd(*link, (parms.flags & vxi11::kEnd) != 0);
        driver_->ibwrt(link->ud, parms.data.data(), static_cast<GpibCount>(parms.data.size()));
        const Status status = driver_->threadStatus();
        resp.error = errorOf(status);
        resp.size = static_cast<std::uint32_t>(status.cnt > 0 ? status.cnt : 0);
    });
    if (locked != vxi11::noError)
        resp.error = locked;
    return resp;
}

vxi11::DeviceReadResp Core::read(const vxi11::DeviceReadParms &parms)
{
    vxi11::DeviceReadResp resp;
    Link *link = find(parms.lid);
    if (link == nullptr) {
        resp.error = vxi11::invalidLinkIdentifier;
        return resp;
    }
    const vxi11::Error locked = guarded(parms.lid, parms.flags, parms.lockTimeout, [&] {
        const std::uint32_t request = std::min(parms.requestSize, kMaxRecvSize);
        const bool termChar = (parms.flags & vxi11::kTermCharSet) != 0;
        setTimeout(*link, parms.ioTimeout);
        setEos(*link, termChar ? (REOS | BIN | (parms.termChar & 0xff)) : 0);
        std::vector<char> buffer(std::max<std::uint32_t>(request, 1));
        driver_->ibrd(link->ud, buffer.data(), static_cast<GpibCount>(request));
        const Status status = driver_->threadStatus();
        const std::size_t got = status.cnt > 0 ? static_cast<std::size_t>(status.cnt) : 0;
        resp.data.assign(buffer.data(), std::min(got, buffer.size()));
        resp.error = errorOf(status);
        // A count below zero says nothing of what came: an empty read that succeeded would be a
        // lie to the client, an I/O error is not.
        if (status.cnt < 0 && resp.error == vxi11::noError)
            resp.error = vxi11::ioError;
        if (resp.error != vxi11::noError)
            return;
        if ((status.sta & END) != 0)
            resp.reason |= vxi11::kReasonEnd;
        if (termChar && !resp.data.empty() &&
            static_cast<unsigned char>(resp.data.back()) == (parms.termChar & 0xff))
            resp.reason |= vxi11::kReasonTermChar;
        // The client's own count, not this end's most: a read cut at the most is "buffer full",
        // no bit.
        if (resp.data.size() == parms.requestSize)
            resp.reason |= vxi11::kReasonRequestCount;
    });
    if (locked != vxi11::noError)
        resp.error = locked;
    return resp;
}

vxi11::DeviceReadStbResp Core::readStb(const vxi11::DeviceGenericParms &parms)
{
    vxi11::DeviceReadStbResp resp;
    Link *link = find(parms.lid);
    if (link == nullptr) {
        resp.error = vxi11::invalidLinkIdentifier;
        return resp;
    }
    if (link->name.kind == DeviceName::Kind::interface) {
        resp.error = vxi11::operationNotSupported;
        return resp;
    }
    const vxi11::Error locked = guarded(parms.lid, parms.flags, parms.lockTimeout, [&] {
        setTimeout(*link, parms.ioTimeout);
        char stb = 0;
        driver_->ibrsp(link->ud, &stb);
        resp.error = errorOf(driver_->threadStatus());
        resp.stb = static_cast<unsigned char>(stb);
    });
    if (locked != vxi11::noError)
        resp.error = locked;
    return resp;
}

vxi11::DeviceError Core::generic(std::uint32_t procedure, const vxi11::DeviceGenericParms &parms)
{
    Link *link = find(parms.lid);
    if (link == nullptr)
        return {vxi11::invalidLinkIdentifier};
    vxi11::Error error = vxi11::noError;
    const vxi11::Error locked = guarded(parms.lid, parms.flags, parms.lockTimeout, [&] {
        const int ud = link->ud;
        setTimeout(*link, parms.ioTimeout);
        if (link->name.kind == DeviceName::Kind::interface) {
            // The controller's own: to whoever listens (GET), to every device (DCL), or the REN line.
            switch (procedure) {
            case vxi11::deviceTrigger: driver_->ibcmd(ud, "\x08", 1); break;
            case vxi11::deviceClear: driver_->ibcmd(ud, "\x14", 1); break;
            case vxi11::deviceLocal: driver_->ibsre(ud, 0); break;
            default: driver_->ibsre(ud, 1); break;
            }
        } else {
            switch (procedure) {
            case vxi11::deviceTrigger: driver_->ibtrg(ud); break;
            case vxi11::deviceClear: driver_->ibclr(ud); break;
            case vxi11::deviceLocal: driver_->ibloc(ud); break;
            default: {
                // Remote: REN asserted, and the device addressed to listen, which puts it in remote.
                driver_->ibsre(0, 1);
                const Addr4882_t address[] = {addressOf(*link), NOADDR};
                driver_->EnableRemote(0, address);
                break;
            }
            }
        }
        error = errorOf(driver_->threadStatus());
    });
    return {locked != vxi11::noError ? locked : error};
}

vxi11::DeviceError Core::lock(const vxi11::DeviceLockParms &parms)
{
    if (find(parms.lid) == nullptr)
        return {vxi11::invalidLinkIdentifier};
    return {links_.lock(parms.lid, (parms.flags & vxi11::kWaitLock) != 0, parms.lockTimeout)};
}

vxi11::DeviceError Core::unlock(const vxi11::DeviceLink &link)
{
    if (find(link.lid) == nullptr)
        return {vxi11::invalidLinkIdentifier};
    return {links_.unlock(link.lid)};
}

vxi11::DeviceError Core::enableSrq(const vxi11::DeviceEnableSrqParms &parms)
{
    if (find(parms.lid) == nullptr)
        return {vxi11::invalidLinkIdentifier};
    const std::lock_guard<std::mutex> guard(lock_);
    Link &link = ours_.at(parms.lid);
    link.srq = parms.enable;
    link.handle = parms.enable ? parms.handle : std::string();
    return {vxi11::noError};
}

vxi11::DeviceDocmdResp Core::docmd(const vxi11::DeviceDocmdParms &parms)
{
    vxi11::DeviceDocmdResp resp;
    Link *link = find(parms.lid);
    if (link == nullptr) {
        resp.error = vxi11::invalidLinkIdentifier;
        return resp;
    }
    // Only the interface link commands the bus.
    if (link->name.kind != DeviceName::Kind::interface) {
        resp.error = vxi11::operationNotSupported;
        return resp;
    }
    // The bench's board stays the controller (pass control), and nothing else is known.
    if (parms.cmd != sendCommand && parms.cmd != busStatus && parms.cmd != atnControl && parms.cmd != renControl &&
        parms.cmd != busAddress && parms.cmd != ifcControl) {
        resp.error = vxi11::operationNotSupported;
        return resp;
    }
    const std::optional<std::uint32_t> number = numberIn(parms);
    const bool takesNumber = parms.cmd != sendCommand && parms.cmd != ifcControl;
    if (takesNumber && !number) {
        resp.error = vxi11::parameterError;
        return resp;
    }
    const vxi11::Error locked = guarded(parms.lid, parms.flags, parms.lockTimeout, [&] {
        const int ud = link->ud;
        setTimeout(*link, parms.ioTimeout);
        switch (parms.cmd) {
        case sendCommand:
            driver_->ibcmd(ud, parms.dataIn.data(), static_cast<GpibCount>(parms.dataIn.size()));
            break;
        case busStatus: {
            short lines = 0;
            driver_->iblines(ud, &lines);
            int address = 0;
            driver_->ibask(ud, IbcPAD, &address);
            const int sta = driver_->threadStatus().sta;
            const auto line = [lines](int bit) { return (lines & bit) != 0 ? 1U : 0U; };
            std::uint32_t value = 0;
            switch (*number) {
            case 1: value = line(BusREN); break;
            case 2: value = line(BusSRQ); break;
            case 3: value = line(BusNDAC); break;
            case 4: value = 1; break;  // the bench's board is the system controller
            case 5: value = (sta & CIC) != 0 ? 1 : 0; break;
            case 6: value = (sta & TACS) != 0 ? 1 : 0; break;
            case 7: value = (sta & LACS) != 0 ? 1 : 0; break;
            case 8: value = static_cast<std::uint32_t>(address); break;
            default: resp.error = vxi11::parameterError; return;
            }
            resp.dataOut = numberOut(value, parms.networkOrder);
            break;
        }
        case atnControl:
            if (*number != 0)
                driver_->ibcac(ud, 1);
            else
                driver_->ibgts(ud, 0);
            break;
        case renControl: driver_->ibsre(ud, *number != 0 ? 1 : 0); break;
        case busAddress: driver_->ibpad(ud, static_cast<int>(*number)); break;
        default: driver_->ibsic(ud); break;
        }
        if (resp.error == vxi11::noError)
            resp.error = errorOf(driver_->threadStatus());
        // What was done, as gateways echo it.
        if (resp.error == vxi11::noError && resp.dataOut.empty())
            resp.dataOut = parms.dataIn;
    });
    if (locked != vxi11::noError)
        resp.error = locked;
    return resp;
}

vxi11::DeviceError Core::destroyLink(const vxi11::DeviceLink &link)
{
    const auto found = ours_.find(link.lid);
    if (found == ours_.end())
        return {vxi11::invalidLinkIdentifier};
    const Link gone = found->second;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ours_.erase(found);
    }
    close(link.lid, gone);
    return {vxi11::noError};
}

vxi11::DeviceError Core::createInterrupts(const vxi11::DeviceRemoteFunc &channel)
{
    const std::lock_guard<std::mutex> guard(lock_);
    if (interrupts_)
        return {vxi11::channelAlreadyEstablished};
    // The gateway calls back only the address the client calls from: a client must not make
    // the bench connect to a third machine on its behalf.
    if (channel.hostAddr != client_.address || channel.hostPort == 0 || channel.hostPort > 0xffff)
        return {vxi11::parameterError};
    // Service requests are told over TCP, as clients in use serve them.
    if (channel.progFamily != 0)
        return {vxi11::operationNotSupported};
    interrupts_ = channel;
    return {vxi11::noError};
}

vxi11::DeviceError Core::destroyInterrupts()
{
    const std::lock_guard<std::mutex> guard(lock_);
    if (!interrupts_)
        return {vxi11::channelNotEstablished};
    interrupts_.reset();
    return {vxi11::noError};
}

std::optional<Core::Interrupts> Core::interrupts() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    if (!interrupts_)
        return std::nullopt;
    Interrupts told{*interrupts_, {}};
    for (const auto &[lid, link] : ours_)
        if (link.srq)
            told.handles.push_back(link.handle);
    if (told.handles.empty())
        return std::nullopt;
    return told;
}

}  // namespace sim::gateway
