// SPDX-License-Identifier: MIT
#pragma once
// The VXI-11 core channel's calls made on the bench: each link is a descriptor of the connection's
// own driver on the bench's board (as a program has its own), and each call is one of the bench's
// own GPIB operations (write = ibwrt with END as the flag says, read = ibrd up to the request,
// END or the term character, readstb = a serial poll, clear = SDC, trigger = GET, local = GTL),
// so the instrument cannot tell a network client from a C program. On the interface link (gpib0)
// the calls are the controller's: docmd's commands under ATN, bus status, REN and IFC; trigger an
// unaddressed GET, clear DCL, remote and local REN on and off.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/message.h"
#include "rpc/vxi11.h"
#include "sim/gateway/device_name.h"
#include "sim/gateway/links.h"
#include "sim/session/driver.h"

namespace sim::gateway {

// The timeout code that waits at least ms milliseconds (VXI-11 gives its timeouts in
// milliseconds, GPIB in codes); 0 is no wait at all, which the shortest code stands for.
int timeoutCodeFor(std::uint32_t ms);

// What a failed GPIB call is as a VXI-11 error.
rpc::vxi11::Error errorOf(const Status &status);

// device_docmd's commands, as the gateway's calls name them.
using rpc::vxi11::Docmd;
using rpc::vxi11::atnControl;
using rpc::vxi11::busAddress;
using rpc::vxi11::busStatus;
using rpc::vxi11::ifcControl;
using rpc::vxi11::passControl;
using rpc::vxi11::renControl;
using rpc::vxi11::sendCommand;

class Core {
public:
    // The most one device_write carries and one device_read answers.
    static constexpr std::uint32_t kMaxRecvSize = 1U << 20;

    // Who is on the other end of the connection: a name for the status, and the IPv4 address
    // (host order) it is calling from, the one place its interrupt channel may be.
    struct Client {
        std::string name;
        std::uint32_t address = 0;
    };
    // What the gateway tells every link: where inst0 is, and the abort channel's port.
    struct Setup {
        int instrumentAddress = 22;
        std::uint16_t abortPort = 0;
    };

    // The links of one client's connection, made on driver, counted and locked in links.
    Core(std::shared_ptr<Driver> driver, Links &links, Setup setup, Client client);
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;
    // The connection's links go with it, and their locks.
    ~Core();

    struct Answer {
        rpc::Accepted how = rpc::Accepted::success;
        std::string results;
    };
    // One call of the core channel: its procedure and its arguments' bytes.
    Answer call(std::uint32_t procedure, std::string_view arguments);

    // Where to tell of a service request, and with which handles: the interrupt channel the
    // client made and the handle of each link that enabled SRQ; nothing without both.
    struct Interrupts {
        rpc::vxi11::DeviceRemoteFunc channel;
        std::vector<std::string> handles;
    };
    std::optional<Interrupts> interrupts() const;

private:
    struct Link {
        int ud = -1;
        DeviceName name;
        bool srq = false;
        std::string handle;
        // What the descriptor is set to (-1: not known): set again only when a call asks for
        // another, since each setting is a call in the bench's transcript.
        int timeout = -1;
        int end = -1;
        int eos = -1;
    };
    rpc::vxi11::CreateLinkResp createLink(const rpc::vxi11::CreateLinkParms &parms);
    rpc::vxi11::DeviceWriteResp write(const rpc::vxi11::DeviceWriteParms &parms);
    rpc::vxi11::DeviceReadResp read(const rpc::vxi11::DeviceReadParms &parms);
    rpc::vxi11::DeviceReadStbResp readStb(const rpc::vxi11::DeviceGenericParms &parms);
    rpc::vxi11::DeviceError generic(std::uint32_t procedure, const rpc::vxi11::DeviceGenericParms &parms);
    rpc::vxi11::DeviceError lock(const rpc::vxi11::DeviceLockParms &parms);
    rpc::vxi11::DeviceError unlock(const rpc::vxi11::DeviceLink &link);
    rpc::vxi11::DeviceError enableSrq(const rpc::vxi11::DeviceEnableSrqParms &parms);
    rpc::vxi11::DeviceDocmdResp docmd(const rpc::vxi11::DeviceDocmdParms &parms);
    rpc::vxi11::DeviceError destroyLink(const rpc::vxi11::DeviceLink &link);
    rpc::vxi11::DeviceError createInterrupts(const rpc::vxi11::DeviceRemoteFunc &channel);
    rpc::vxi11::DeviceError destroyInterrupts();
    // One of this connection's links, or none (another connection's id is none here).
    Link *find(std::int32_t lid);
    void setTimeout(Link &link, std::uint32_t ms);
    void setEnd(Link &link, bool end);
    void setEos(Link &link, int eos);
    // Runs io as lid's call once no other link's lock is in the way: its error, or the lock's.
    template <typename Io>
    rpc::vxi11::Error guarded(std::int32_t lid, std::int32_t flags, std::uint32_t lockTimeout, Io &&io);
    // The bus address of a device link, as the 488.2 routines take it.
    Addr4882_t addressOf(const Link &link) const;
    void close(std::int32_t lid, const Link &link);

    std::shared_ptr<Driver> driver_;
    Links &links_;
    Setup setup_;
    Client client_;
    // Under lock_: the interrupt thread reads them while calls change them.
    mutable std::mutex lock_;
    std::map<std::int32_t, Link> ours_;
    std::optional<rpc::vxi11::DeviceRemoteFunc> interrupts_;
};

}  // namespace sim::gateway
