// SPDX-License-Identifier: MIT
// Two clients of one gateway, each with its own connection (its own driver) on one bench: locks
// are released as a waiting link needs, waits for a lock and GPIB waits end by an abort, and the
// interface link commands the bus (the table of locks runs over TCP, in service_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "rpc/vxi11.h"
#include "sim/assembly/stations.h"
#include "sim/bench_fixture.h"
#include "sim/gateway/core.h"
#include "sim/gateway/gateway_fixture.h"

namespace {

namespace vxi11 = rpc::vxi11;
using sim::gateway::Core;
using sim::gateway::Links;
using Clock = std::chrono::steady_clock;

using gateway_fixture::called;

// The picoammeter at 22 on a bench in real time, and two clients' connections to it.
struct TwoClients {
    sim::Settings settings = gateway_fixture::realTime();
    std::shared_ptr<sim::Board> board = gateway_fixture::boardOf(settings);
    // One table of links serves both connections, which is how a lock of one keeps the other out.
    // It stands before the two cores, so it is built before them and outlives them.
    Links links;
    std::unique_ptr<Core> first = connect("first");
    std::unique_ptr<Core> second = connect("second");

    // Each call gives a session of its own on the shared board, as each network client gets its
    // own driver. Both clients have the loopback address, so the name is what tells them apart.
    std::unique_ptr<Core> connect(const std::string &name)
    {
        auto driver = std::make_shared<sim::Session>(settings, board, nullptr, nullptr);
        return std::make_unique<Core>(driver, links, Core::Setup{22, 0}, Core::Client{name, 0x7f000001});
    }
    // The lock timeout counts when lockDevice is true; by default the link is made without
    // touching the lock.
    static vxi11::CreateLinkResp link(Core &core, const char *device, bool lockDevice = false,
                                      std::uint32_t lockTimeout = 0)
    {
        return called<vxi11::CreateLinkResp>(core, vxi11::createLink,
                                             vxi11::CreateLinkParms{7, lockDevice, lockTimeout, device});
    }
    static std::int32_t lock(Core &core, std::int32_t lid, std::int32_t flags = 0, std::uint32_t timeout = 0)
    {
        return called<vxi11::DeviceError>(core, vxi11::deviceLock, vxi11::DeviceLockParms{lid, flags, timeout}).error;
    }
    static std::int32_t unlock(Core &core, std::int32_t lid)
    {
        return called<vxi11::DeviceError>(core, vxi11::deviceUnlock, vxi11::DeviceLink{lid}).error;
    }
    // END is added to whatever flags the caller gives, so "R0X" is a whole message. The I/O
    // timeout is 2000 ms, apart from the lock's, which matters once kWaitLock is among the flags.
    static std::int32_t write(Core &core, std::int32_t lid, std::int32_t flags = 0, std::uint32_t lockTimeout = 0)
    {
        return called<vxi11::DeviceWriteResp>(core, vxi11::deviceWrite,
                                              vxi11::DeviceWriteParms{lid, 2000, lockTimeout, flags | vxi11::kEnd, "R0X"})
            .error;
    }
};

// Three ways of letting go of a lock, each on a fresh bench, with a write from the other client
// already waiting for it. The write must then succeed, not merely stop waiting.
TEST(GatewayLocks, AreReleasedByUnlockDestroyLinkAndTheConnectionsEndWhileAnotherWaits)
{
    enum class Release { unlock, destroyLink, connectionDrops };
    for (const Release release : {Release::unlock, Release::destroyLink, Release::connectionDrops}) {
        TwoClients bench;
        // The lock is taken in create_link itself, with no device_lock call.
        const auto holder = TwoClients::link(*bench.second, "gpib0,22", true, 0);
        ASSERT_EQ(holder.error, vxi11::noError);
        const auto waiter = TwoClients::link(*bench.first, "gpib0,22");
        // Made with lockDevice while another holds the lock: refused, and no link made.
        EXPECT_EQ(TwoClients::link(*bench.first, "gpib0,22", true, 50).error, vxi11::deviceLockedByAnotherLink);
        // The write blocks for the lock, so it runs on a thread of its own while this one
        // releases. Waiting may last 10 s.
        auto waited = std::async(std::launch::async, [&] {
            return TwoClients::write(*bench.first, waiter.lid, vxi11::kWaitLock, 10000);
        });
        // Time for the write to reach its wait; a release before that would test a free device
        // instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        switch (release) {
        case Release::unlock: EXPECT_EQ(TwoClients::unlock(*bench.second, holder.lid), vxi11::noError); break;
        case Release::destroyLink:
            EXPECT_EQ(called<vxi11::DeviceError>(*bench.second, vxi11::destroyLink, vxi11::DeviceLink{holder.lid}).error,
                      vxi11::noError);
            break;
        // Destroying the core stands for the connection's end: neither unlock nor destroy_link is
        // called for the holder.
        case Release::connectionDrops: bench.second.reset(); break;
        }
        // 5 s is half the write's own lock timeout, so an answer by then comes from the release
        // and not from the wait running out.
        ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(waited.get(), vxi11::noError) << static_cast<int>(release);
    }
}

// Two kinds of wait are aborted at once: a read that nobody answers and a wait for another's lock.
// The aborts go straight to the shared table, as they would come by another channel while the core
// is busy.
TEST(GatewayAbort, EndsTheLinksCallInProgressWithErrorTwentyThree)
{
    TwoClients bench;
    // Nobody at 9 talks: a read there waits for its whole timeout unless stopped.
    const auto silent = TwoClients::link(*bench.first, "gpib0,9");
    // Held so that the lock asked for further down has to wait.
    const auto holder = TwoClients::link(*bench.second, "gpib0,22", true, 0);
    const auto waiter = TwoClients::link(*bench.first, "gpib0,22");
    ASSERT_EQ(silent.error, vxi11::noError);
    // An abort for an idle link is still a success; an unknown id is the error.
    EXPECT_EQ(bench.links.abort(silent.lid), vxi11::noError) << "nothing in progress: delivered, no effect";
    EXPECT_EQ(bench.links.abort(9999), vxi11::invalidLinkIdentifier);

    // This read and the lock wait below are in progress on the same core at the same time, each on
    // its own thread and its own link, so an abort must find the right one by link id.
    auto reading = std::async(std::launch::async, [&] {
        return called<vxi11::DeviceReadResp>(*bench.first, vxi11::deviceRead,
                                             vxi11::DeviceReadParms{silent.lid, 64, 10000, 0, 0, 0});
    });
    auto locking = std::async(std::launch::async, [&] {
        return TwoClients::lock(*bench.first, waiter.lid, vxi11::kWaitLock, 10000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Taken before the aborts, so the 2 s allowed below cover both the delivery and the two
    // returns. Left alone, either call would go on for nearly 10 s more.
    const auto aborted = Clock::now();
    EXPECT_EQ(bench.links.abort(silent.lid), vxi11::noError);
    EXPECT_EQ(bench.links.abort(waiter.lid), vxi11::noError);
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(locking.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(Clock::now() - aborted, std::chrono::seconds(2));
    EXPECT_EQ(reading.get().error, vxi11::abort);
    EXPECT_EQ(locking.get(), vxi11::abort);
    // The link goes on: the next read waits out its own timeout, the abort being spent.
    EXPECT_EQ(called<vxi11::DeviceReadResp>(*bench.first, vxi11::deviceRead,
                                            vxi11::DeviceReadParms{silent.lid, 64, 100, 0, 0, 0})
                  .error,
              vxi11::ioTimeout);
    EXPECT_EQ(holder.error, vxi11::noError);
}

// Links are counted over both connections together, and a connection's end gives its share back.
TEST(GatewayLinks, BeyondTheMostLinksCreateLinkIsOutOfResources)
{
    TwoClients bench;
    std::int32_t error = vxi11::noError;
    std::size_t made = 0;
    // The bound allows one attempt more than the limit, and that attempt must fail. Attempts
    // alternate, beginning with the second client at 0.
    for (; made <= Links::kMostLinks && error == vxi11::noError; ++made)
        error = TwoClients::link(made % 2 != 0 ? *bench.first : *bench.second, "gpib0,22").error;
    EXPECT_EQ(error, vxi11::outOfResources);
    // The refused attempt is counted too: with a limit of 4, attempts 0 to 3 would succeed,
    // attempt 4 fail, and made end at 5.
    EXPECT_EQ(made, Links::kMostLinks + 1);
    // Each connection's own links are its own: the other's ids are no links here.
    EXPECT_EQ(TwoClients::write(*bench.first, 1), vxi11::invalidLinkIdentifier);
    // This drops about half the links at once, so there is room again for the first client.
    bench.second.reset();
    EXPECT_EQ(TwoClients::link(*bench.first, "gpib0,22").error, vxi11::noError) << "the dropped connection's are freed";
}

TEST(GatewayInterface, CommandsTheBusAndRefusesWhatOnlyADeviceDoes)
{
    TwoClients bench;
    Core &core = *bench.first;
    const auto bus = TwoClients::link(core, "gpib0");
    const auto meter = TwoClients::link(core, "gpib0,22");
    ASSERT_EQ(bus.error, vxi11::noError);
    // The declared data size is taken from the data itself, so it agrees with what is sent. Most
    // rows use network order; the flag says how both the number sent and the number answered are
    // laid out.
    const auto docmd = [&](std::int32_t lid, std::int32_t cmd, std::string data, bool networkOrder = true) {
        return called<vxi11::DeviceDocmdResp>(
            core, vxi11::deviceDocmd,
            vxi11::DeviceDocmdParms{lid, 0, 2000, 0, cmd, networkOrder, static_cast<std::int32_t>(data.size()), data});
    };
    struct Case {
        const char *what;
        std::int32_t cmd;
        std::string data;
        bool networkOrder;
        std::int32_t error;
        std::string out;
    };
    // The rows share one bus and run in order: REN is asserted before it is read back. Strings
    // with zero bytes are given a length, since a literal alone would end at the first zero. With
    // networkOrder false the number 1 is "\1\0", and the answer comes in that order too. In
    // "?_\x21\x56" the bytes are UNL, UNT, listen 1 and talk 22 (0x40 + 22 = 0x56).
    const Case cases[] = {
        {"REN on", sim::gateway::renControl, std::string("\0\1", 2), true, vxi11::noError, std::string("\0\1", 2)},
        {"REN reads back", sim::gateway::busStatus, std::string("\0\1", 2), true, vxi11::noError, std::string("\0\1", 2)},
        {"in the client's byte order", sim::gateway::busStatus, std::string("\1\0", 2), false, vxi11::noError,
         std::string("\1\0", 2)},
        {"the board is the system controller", sim::gateway::busStatus, std::string("\0\4", 2), true, vxi11::noError,
         std::string("\0\1", 2)},
        {"and in charge", sim::gateway::busStatus, std::string("\0\5", 2), true, vxi11::noError, std::string("\0\1", 2)},
        {"at its address", sim::gateway::busStatus, std::string("\0\x08", 2), true, vxi11::noError,
         std::string("\0\0", 2)},
        {"no such status", sim::gateway::busStatus, std::string("\0\x09", 2), true, vxi11::parameterError, ""},
        {"no number", sim::gateway::renControl, "", true, vxi11::parameterError, ""},
        {"commands under ATN", sim::gateway::sendCommand, "?_\x21\x56", true, vxi11::noError, "?_\x21\x56"},
        {"IFC", sim::gateway::ifcControl, "", true, vxi11::noError, ""},
        {"control stays the bench's", sim::gateway::passControl, std::string("\0\0\0\x05", 4), true,
         vxi11::operationNotSupported, ""},
        {"an unknown command", 0x7777, "", true, vxi11::operationNotSupported, ""},
    };
    for (const Case &c : cases) {
        const auto resp = docmd(bus.lid, c.cmd, c.data, c.networkOrder);
        EXPECT_EQ(resp.error, c.error) << c.what;
        // Compared for refusals as well, which must bring no data back.
        EXPECT_EQ(resp.dataOut, c.out) << c.what;
    }
    // UNL, MTA, LAD 22, then data on the interface link: the meter takes it as a C program's ibcmd
    // and ibwrt would give it.
    EXPECT_EQ(docmd(bus.lid, sim::gateway::sendCommand, "?@\x36").error, vxi11::noError);
    EXPECT_EQ(called<vxi11::DeviceWriteResp>(core, vxi11::deviceWrite,
                                             vxi11::DeviceWriteParms{bus.lid, 2000, 0, vxi11::kEnd, "V0.300X"})
                  .size,
              7U);
    for (const std::uint32_t procedure : {vxi11::deviceTrigger, vxi11::deviceClear, vxi11::deviceRemote,
                                          vxi11::deviceLocal})
        EXPECT_EQ(called<vxi11::DeviceError>(core, procedure, vxi11::DeviceGenericParms{bus.lid, 0, 0, 2000}).error,
                  vxi11::noError)
            << procedure;
    // A serial poll reads one device's status byte, and the interface link stands for none.
    EXPECT_EQ(called<vxi11::DeviceReadStbResp>(core, vxi11::deviceReadStb,
                                               vxi11::DeviceGenericParms{bus.lid, 0, 0, 2000})
                  .error,
              vxi11::operationNotSupported);
    EXPECT_EQ(docmd(meter.lid, sim::gateway::ifcControl, "").error, vxi11::operationNotSupported)
        << "only the interface link commands the bus";
}

TEST(GatewayInterrupts, AreToldOnlyToTheClientsOwnAddressForTheLinksThatEnabledThem)
{
    TwoClients bench;
    Core &core = *bench.first;
    const auto meter = TwoClients::link(core, "gpib0,22");
    // Nothing here listens on port 40000, so making the channel must not depend on reaching it.
    // Family 0 is TCP and 1 is UDP.
    const auto channel = [&](std::uint32_t host, std::uint32_t family) {
        return called<vxi11::DeviceError>(core, vxi11::createIntrChan,
                                          vxi11::DeviceRemoteFunc{host, 40000, vxi11::kInterruptProgram, 1, family})
            .error;
    };
    // destroy_intr_chan takes no arguments. An answer that cannot be decoded becomes -1, which is
    // no VXI-11 error, so it cannot pass for one of the expected values.
    const auto destroy = [&] {
        const Core::Answer answer = core.call(vxi11::destroyIntrChan, {});
        return rpc::decode<vxi11::DeviceError>(answer.results).value.value_or(vxi11::DeviceError{-1}).error;
    };
    // The order of these calls matters: the refused channels must leave none behind, or the first
    // good one would be answered as already established.
    EXPECT_EQ(destroy(), vxi11::channelNotEstablished);
    EXPECT_EQ(channel(0x0a000001, 0), vxi11::parameterError) << "a third machine is never called";
    EXPECT_EQ(channel(0x7f000001, 1), vxi11::operationNotSupported) << "UDP";
    EXPECT_EQ(channel(0x7f000001, 0), vxi11::noError);
    EXPECT_EQ(channel(0x7f000001, 0), vxi11::channelAlreadyEstablished);
    EXPECT_FALSE(core.interrupts()) << "no link enabled SRQ";
    EXPECT_EQ(called<vxi11::DeviceError>(core, vxi11::deviceEnableSrq,
                                         vxi11::DeviceEnableSrqParms{meter.lid, true, "handle-22"})
                  .error,
              vxi11::noError);
    // Both halves are now there, a channel and a link that enabled SRQ, so there is someone to
    // tell, and the handle is the client's own.
    const auto told = core.interrupts();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->channel.hostPort, 40000U);
    EXPECT_EQ(told->handles, std::vector<std::string>{"handle-22"});
    EXPECT_EQ(destroy(), vxi11::noError);
    // The link still has SRQ enabled, but without a channel there is nowhere to tell it.
    EXPECT_FALSE(core.interrupts());
}

}  // namespace
