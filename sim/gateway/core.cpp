// SPDX-License-Identifier: MIT
#include "sim/gateway/core.h"

#include <algorithm>
#include <vector>

#include "gpib/api/codes.h"
#include "rpc/vxi11.h"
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

Core::~Core()
{
    for (const auto &[lid, link] : links_)
        if (link.name.kind != DeviceName::Kind::interface)
            driver_.ibonl(link.ud, 0);
}

Core::Answer Core::call(std::uint32_t procedure, std::string_view arguments)
{
    switch (procedure) {
    case vxi11::createLink:
        return answer<vxi11::CreateLinkParms>(arguments, [this](const auto &p) { return createLink(p); });
    case vxi11::deviceWrite:
        return answer<vxi11::DeviceWriteParms>(arguments, [this](const auto &p) { return write(p); });
    case vxi11::deviceRead: return answer<vxi11::DeviceReadParms>(arguments, [this](const auto &p) { return read(p); });
    case vxi11::deviceReadStb:
        return answer<vxi11::DeviceGenericParms>(arguments, [this](const auto &p) { return readStb(p); });
    case vxi11::deviceTrigger:
    case vxi11::deviceClear:
    case vxi11::deviceRemote:
    case vxi11::deviceLocal:
        return answer<vxi11::DeviceGenericParms>(arguments,
                                                 [this, procedure](const auto &p) { return generic(procedure, p); });
    case vxi11::destroyLink:
        return answer<vxi11::DeviceLink>(arguments, [this](const auto &p) { return destroyLink(p); });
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
    Link link{-1, name};
    if (name.kind == DeviceName::Kind::interface) {
        link.ud = driver_.ibfind("gpib0");
    } else {
        const int pad = name.kind == DeviceName::Kind::instrument ? instrument_ : name.pad;
        link.ud = driver_.ibdev(0, pad, name.sad, T10s, 1, 0);
    }
    if (link.ud < 0) {
        resp.error = driver_.threadStatus().err == EDVR ? vxi11::outOfResources : vxi11::deviceNotAccessible;
        return resp;
    }
    resp.lid = nextLid_++;
    resp.maxRecvSize = kMaxRecvSize;
    links_[resp.lid] = link;
    return resp;
}

const Core::Link *Core::find(std::int32_t lid) const
{
    const auto found = links_.find(lid);
    return found != links_.end() ? &found->second : nullptr;
}

vxi11::DeviceWriteResp Core::write(const vxi11::DeviceWriteParms &parms)
{
    vxi11::DeviceWriteResp resp;
    const Link *link = find(parms.lid);
    if (link == nullptr) {
        resp.error = vxi11::invalidLinkIdentifier;
        return resp;
    }
    if (parms.data.size() > kMaxRecvSize) {
        resp.error = vxi11::parameterError;
        return resp;
    }
    if (parms.data.empty())
        return resp;
    driver_.ibtmo(link->ud, timeoutCodeFor(parms.ioTimeout));
    driver_.ibeot(link->ud, (parms.flags & vxi11::kEnd) != 0 ? 1 : 0);
    driver_.ibwrt(link->ud, parms.data.data(), static_cast<GpibCount>(parms.data.size()));
    const Status status = driver_.threadStatus();
    resp.error = errorOf(status);
    resp.size = static_cast<std::uint32_t>(status.cnt > 0 ? status.cnt : 0);
    return resp;
}

vxi11::DeviceReadResp Core::read(const vxi11::DeviceReadParms &parms)
{
    vxi11::DeviceReadResp resp;
    const Link *link = find(parms.lid);
    if (link == nullptr) {
        resp.error = vxi11::invalidLinkIdentifier;
        return resp;
    }
    const std::uint32_t request = parms.requestSize < kMaxRecvSize ? parms.requestSize : kMaxRecvSize;
    const bool termChar = (parms.flags & vxi11::kTermCharSet) != 0;
    driver_.ibtmo(link->ud, timeoutCodeFor(parms.ioTimeout));
    driver_.ibeos(link->ud, termChar ? (REOS | BIN | (parms.termChar & 0xff)) : 0);
    std::vector<char> buffer(std::max<std::uint32_t>(request, 1));
    driver_.ibrd(link->ud, buffer.data(), static_cast<GpibCount>(request));
    const Status status = driver_.threadStatus();
    const std::size_t got = status.cnt > 0 ? static_cast<std::size_t>(status.cnt) : 0;
    resp.data.assign(buffer.data(), got < buffer.size() ? got : buffer.size());
    resp.error = errorOf(status);
    if (resp.error != vxi11::noError)
        return resp;
    if ((status.sta & END) != 0)
        resp.reason |= vxi11::kReasonEnd;
    if (termChar && !resp.data.empty() && static_cast<unsigned char>(resp.data.back()) == (parms.termChar & 0xff))
        resp.reason |= vxi11::kReasonTermChar;
    // The client's own count, not this end's most: a read cut at the most is "buffer full", no bit.
    if (resp.data.size() == parms.requestSize)
        resp.reason |= vxi11::kReasonRequestCount;
    return resp;
}

vxi11::DeviceReadStbResp Core::readStb(const vxi11::DeviceGenericParms &parms)
{
    vxi11::DeviceReadStbResp resp;
    const Link *link = find(parms.lid);
    if (link == nullptr) {
        resp.error = vxi11::invalidLinkIdentifier;
        return resp;
    }
    if (link->name.kind == DeviceName::Kind::interface) {
        resp.error = vxi11::operationNotSupported;
        return resp;
    }
    driver_.ibtmo(link->ud, timeoutCodeFor(parms.ioTimeout));
    char stb = 0;
    driver_.ibrsp(link->ud, &stb);
    resp.error = errorOf(driver_.threadStatus());
    resp.stb = static_cast<unsigned char>(stb);
    return resp;
}

vxi11::DeviceError Core::generic(std::uint32_t procedure, const vxi11::DeviceGenericParms &parms)
{
    const Link *link = find(parms.lid);
    if (link == nullptr)
        return {vxi11::invalidLinkIdentifier};
    driver_.ibtmo(link->ud, timeoutCodeFor(parms.ioTimeout));
    switch (procedure) {
    case vxi11::deviceTrigger: driver_.ibtrg(link->ud); break;
    case vxi11::deviceClear: driver_.ibclr(link->ud); break;
    case vxi11::deviceLocal: driver_.ibloc(link->ud); break;
    default: {
        // Remote: REN asserted, and the device addressed to listen, which puts it in remote.
        driver_.ibsre(0, 1);
        const Addr4882_t address[] = {static_cast<Addr4882_t>(link->name.kind == DeviceName::Kind::instrument
                                                                  ? instrument_
                                                                  : link->name.pad | (link->name.sad << 8)),
                                      NOADDR};
        driver_.EnableRemote(0, address);
        break;
    }
    }
    return {errorOf(driver_.threadStatus())};
}

vxi11::DeviceError Core::destroyLink(const vxi11::DeviceLink &link)
{
    const auto found = links_.find(link.lid);
    if (found == links_.end())
        return {vxi11::invalidLinkIdentifier};
    if (found->second.name.kind != DeviceName::Kind::interface)
        driver_.ibonl(found->second.ud, 0);
    links_.erase(found);
    return {vxi11::noError};
}

}  // namespace sim::gateway
