// SPDX-License-Identifier: MIT
// The gateway's core channel with any calls a client may make, in any order, with any values: two
// connections on one bench (the picoammeter at 22, in instant time), each call's arguments built
// from the input and made as the network hands them over. No input may crash the gateway, leave
// its answer unreadable as the procedure's result, or hang it; the only waits a client may ask
// for in real time, lock_timeout and a read's io_timeout, are kept short here, and the rest of
// each value is the input's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "rpc/vxi11.h"
#include "sim/assembly/stations.h"
#include "sim/gateway/core.h"
#include "sim/gateway/portmapper.h"
#include "sim/session/session.h"

namespace {

namespace vxi11 = rpc::vxi11;
using sim::gateway::Core;

class Input {
public:
    explicit Input(std::string_view bytes) : rest_(bytes) {}
    bool empty() const { return rest_.empty(); }
    std::uint8_t u8()
    {
        if (rest_.empty())
            return 0;
        const auto byte = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return byte;
    }
    std::uint32_t u32()
    {
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k)
            value = value << 8 | u8();
        return value;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    // A link id near the ones the gateway gives, or any.
    std::int32_t lid()
    {
        const std::uint8_t pick = u8();
        return pick < 240 ? pick % 8 : i32();
    }
    std::string bytes(std::size_t longest)
    {
        const std::size_t n = std::min<std::size_t>(u8() % (longest + 1), rest_.size());
        std::string taken(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return taken;
    }
    // A wait in milliseconds: short, so that a run never waits long.
    std::uint32_t wait() { return u8() % 4; }

private:
    std::string_view rest_;
};

const char *const kNames[] = {"gpib0,22", "inst0", "gpib0", "gpib0,9", "gpib0,22,5", "hpib,22", "gpib1,22",
                              "gpib0,31", "GPIB0,22,96", "xyz"};

// The call's answer is the procedure's result, which writes back as it was read.
template <typename Result>
void answered(const Core::Answer &answer)
{
    if (answer.how != rpc::Accepted::success)
        return;
    const sim::Result<Result> read = rpc::decode<Result>(answer.results);
    if (!read.ok() || rpc::encode(*read.value) != answer.results)
        std::abort();
}

template <typename Result, typename Arguments>
void call(Core &core, std::uint32_t procedure, const Arguments &arguments)
{
    answered<Result>(core.call(procedure, rpc::encode(arguments)));
}

void oneCall(Core &core, Input &in)
{
    switch (in.u8() % 16) {
    case 0: {
        const std::uint8_t pick = in.u8();
        const std::string device = pick < 200 ? kNames[pick % std::size(kNames)] : in.bytes(24);
        call<vxi11::CreateLinkResp>(core, vxi11::createLink,
                                    vxi11::CreateLinkParms{in.i32(), (in.u8() & 1) != 0, in.wait(), device});
        break;
    }
    case 1:
        call<vxi11::DeviceWriteResp>(core, vxi11::deviceWrite,
                                     vxi11::DeviceWriteParms{in.lid(), in.wait(), in.wait(), in.i32(), in.bytes(48)});
        break;
    case 2: {
        const std::int32_t lid = in.lid();
        const std::uint32_t request = in.u8() < 128 ? in.u8() : in.u32();
        call<vxi11::DeviceReadResp>(
            core, vxi11::deviceRead, vxi11::DeviceReadParms{lid, request, in.wait(), in.wait(), in.i32(), in.i32()});
        break;
    }
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: {
        static const std::uint32_t kGeneric[] = {vxi11::deviceReadStb, vxi11::deviceTrigger, vxi11::deviceClear,
                                                 vxi11::deviceRemote, vxi11::deviceLocal};
        const std::uint32_t procedure = kGeneric[in.u8() % std::size(kGeneric)];
        const vxi11::DeviceGenericParms parms{in.lid(), in.i32(), in.wait(), in.wait()};
        if (procedure == vxi11::deviceReadStb)
            call<vxi11::DeviceReadStbResp>(core, procedure, parms);
        else
            call<vxi11::DeviceError>(core, procedure, parms);
        break;
    }
    case 8:
        call<vxi11::DeviceError>(core, vxi11::deviceLock, vxi11::DeviceLockParms{in.lid(), in.i32(), in.wait()});
        break;
    case 9: call<vxi11::DeviceError>(core, vxi11::deviceUnlock, vxi11::DeviceLink{in.lid()}); break;
    case 10:
        call<vxi11::DeviceError>(core, vxi11::deviceEnableSrq,
                                 vxi11::DeviceEnableSrqParms{in.lid(), (in.u8() & 1) != 0, in.bytes(40)});
        break;
    case 11: {
        static const std::int32_t kCommands[] = {0x020000, 0x020001, 0x020002, 0x020003, 0x020004, 0x02000A, 0x020010};
        const std::int32_t lid = in.lid();
        const std::uint8_t pick = in.u8();
        const std::int32_t cmd = pick < 200 ? kCommands[pick % std::size(kCommands)] : in.i32();
        call<vxi11::DeviceDocmdResp>(core, vxi11::deviceDocmd,
                                     vxi11::DeviceDocmdParms{lid, in.i32(), in.wait(), in.wait(), cmd,
                                                             (in.u8() & 1) != 0, in.i32(), in.bytes(8)});
        break;
    }
    case 12: call<vxi11::DeviceError>(core, vxi11::destroyLink, vxi11::DeviceLink{in.lid()}); break;
    case 13:
        call<vxi11::DeviceError>(core, vxi11::createIntrChan,
                                 vxi11::DeviceRemoteFunc{in.u8() < 128 ? 0x7f000001 : in.u32(), in.u32(), in.u32(),
                                                         in.u32(), in.u32()});
        break;
    case 14: answered<vxi11::DeviceError>(core.call(vxi11::destroyIntrChan, in.bytes(4))); break;
    default: {
        // Any procedure with any bytes, as they come off the network. The procedures that may wait
        // for a lock get fewer bytes than their arguments' fixed part, so that they come out
        // garbage: read whole, the bytes could ask for a lock wait of up to 1000 s, which the cases
        // above keep short.
        const std::uint32_t procedure = in.u8();
        std::string bytes = in.bytes(64);
        if (procedure >= vxi11::createLink && procedure <= vxi11::deviceDocmd && procedure != vxi11::deviceUnlock &&
            procedure != vxi11::deviceEnableSrq)
            bytes.resize(std::min<std::size_t>(bytes.size(), 11));
        (void)core.call(procedure, bytes);
        break;
    }
    }
    (void)core.interrupts();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(std::string_view(reinterpret_cast<const char *>(data), size));
    sim::Settings settings;
    settings.realTime = false;
    auto board = std::make_shared<sim::Board>(sim::Bus(sim::instrumentStations(settings), settings.power));
    sim::gateway::Links links;
    const auto connect = [&] {
        auto driver = std::make_shared<sim::Session>(settings, board, nullptr, nullptr);
        return std::make_unique<Core>(driver, links, Core::Setup{22, 2000}, Core::Client{"fuzz", 0x7f000001});
    };
    std::unique_ptr<Core> cores[2] = {connect(), connect()};
    for (int calls = 0; calls < 64 && !in.empty(); ++calls) {
        const std::uint8_t who = in.u8();
        // Now and then a connection drops, and another takes its place.
        if (who == 0xff)
            cores[1] = connect();
        else
            oneCall(*cores[who & 1], in);
    }
    (void)sim::gateway::Portmapper::answer(std::string_view(reinterpret_cast<const char *>(data), size), 111);
    return 0;
}
