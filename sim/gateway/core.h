// SPDX-License-Identifier: MIT
#pragma once
// The VXI-11 core channel's calls made on the bench: each link is a descriptor of the connection's
// own driver on the bench's board (as a program has its own), and each call is one of the bench's
// own GPIB operations (write = ibwrt with END as the flag says, read = ibrd up to the request,
// END or the term character, readstb = a serial poll, clear = SDC, trigger = GET, local = GTL),
// so the instrument cannot tell a network client from a C program.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "rpc/message.h"
#include "sim/gateway/device_name.h"
#include "sim/session/driver.h"

namespace sim::gateway {

// The timeout code that waits at least ms milliseconds (VXI-11 gives its timeouts in
// milliseconds, GPIB in codes); 0 is no wait at all, which the shortest code stands for.
int timeoutCodeFor(std::uint32_t ms);

// What a failed GPIB call is as a VXI-11 error.
rpc::vxi11::Error errorOf(const Status &status);

class Core {
public:
    // The most one device_write carries and one device_read answers.
    static constexpr std::uint32_t kMaxRecvSize = 1U << 20;

    // The links of one client's connection, made on driver; instrumentAddress is where inst0 is.
    Core(Driver &driver, int instrumentAddress) : driver_(driver), instrument_(instrumentAddress) {}
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;
    // The connection's links go with it.
    ~Core();

    struct Answer {
        rpc::Accepted how = rpc::Accepted::success;
        std::string results;
    };
    // One call of the core channel: its procedure and its arguments' bytes.
    Answer call(std::uint32_t procedure, std::string_view arguments);

private:
    struct Link {
        int ud = -1;
        DeviceName name;
    };
    rpc::vxi11::CreateLinkResp createLink(const rpc::vxi11::CreateLinkParms &parms);
    rpc::vxi11::DeviceWriteResp write(const rpc::vxi11::DeviceWriteParms &parms);
    rpc::vxi11::DeviceReadResp read(const rpc::vxi11::DeviceReadParms &parms);
    rpc::vxi11::DeviceReadStbResp readStb(const rpc::vxi11::DeviceGenericParms &parms);
    rpc::vxi11::DeviceError generic(std::uint32_t procedure, const rpc::vxi11::DeviceGenericParms &parms);
    rpc::vxi11::DeviceError destroyLink(const rpc::vxi11::DeviceLink &link);
    const Link *find(std::int32_t lid) const;

    Driver &driver_;
    int instrument_;
    std::map<std::int32_t, Link> links_;
    std::int32_t nextLid_ = 1;
};

}  // namespace sim::gateway
