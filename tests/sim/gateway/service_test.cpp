// SPDX-License-Identifier: MIT
// The gateway on the network, as a client meets it over TCP on loopback: the core channel runs
// the picoammeter's sequence, the abort channel ends a call in progress, the portmapper answers as
// version 2 does, service requests reach the client's interrupt channel, and nothing a client
// sends (a record too long, garbage, silence) holds the gateway for anyone else.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rpc/message.h"
#include "rpc/portmap.h"
#include "rpc/record.h"
#include "rpc/vxi11.h"
#include "sim/assembly/stations.h"
#include "sim/bus/transcript.h"
#include "sim/gateway/gateway_fixture.h"
#include "sim/gateway/service.h"
#include "sim/session/session.h"

namespace {

namespace vxi11 = rpc::vxi11;
using sim::gateway::Endpoint;
using sim::gateway::Service;
using sim::gateway::Socket;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The picoammeter at 22 in real time, served by a gateway on a free loopback port, with no
// portmapper (the test talks to the core channel's port itself).
struct Gateway {
    sim::Settings settings = gateway_fixture::realTime();
    std::shared_ptr<sim::Board> board = gateway_fixture::boardOf(settings);
    std::mutex logLock;
    std::vector<std::string> logged;
    std::vector<std::string> calls;
    // Declared last: start() uses the members above, and the callbacks it hands over write to
    // them, so the service is built after them and destroyed before them.
    std::unique_ptr<Service> service = start();

    std::unique_ptr<Service> start()
    {
        Service::Options options;
        options.devices = {22};
        options.portmapper = false;
        Service::Bench bench;
        // Called for a driver, this makes a new session on the one board, so clients share the
        // instruments but not their descriptors. The departed function lets a session in a long
        // wait learn that its client has gone.
        bench.driver = [this](bool (*departed)()) {
            auto session = std::make_shared<sim::Session>(settings, board, sim::Transcript::capturing(), nullptr);
            session->watchDeparture(departed);
            return session;
        };
        // Keeps the lines of a call behind the client's name, in the order they come. The lock is
        // needed because the gateway calls this from its own threads while a test reads the list.
        bench.called = [this](const std::string &client, const std::string &lines) {
            const std::lock_guard<std::mutex> guard(logLock);
            calls.push_back("[" + client + "] " + lines);
        };
        bench.log = [this](const std::string &line) {
            const std::lock_guard<std::mutex> guard(logLock);
            logged.push_back(line);
        };
        // The bus is shared with the sessions, so the board's lock is held while SRQ is looked at.
        bench.srq = [this] {
            const std::lock_guard<std::mutex> guard(board->lock);
            return board->bus.srq();
        };
        // Takes the lines that the sessions' capturing transcript gathered; they reach the test
        // through called.
        bench.takeLines = [] { return sim::Transcript::takeCaptured(); };
        auto started = Service::start(options, bench);
        // A constructor cannot return an error, so a gateway that did not start throws, which
        // fails the test with the reason.
        if (!started.ok())
            throw std::runtime_error(started.error);
        return std::move(*started.value);
    }
    // Looks for a part of a line, so a test need not know the client's port or the rest of the
    // wording. It takes the lock itself: a caller already holding logLock must not call it.
    bool loggedSomething(const std::string &part)
    {
        const std::lock_guard<std::mutex> guard(logLock);
        for (const std::string &line : logged)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// A client's connection to one of the gateway's channels.
struct Client {
    Socket socket;
    // Counts up with each call, so that a late reply cannot be taken for the next call's.
    std::uint32_t xid = 1;

    explicit Client(const Endpoint &to) : socket(std::move(*Socket::connectTcp(to, 2000).value)) {}

    // The call's reply header and results, or a failure when none came.
    sim::Result<std::pair<rpc::ReplyHeader, std::string>> call(std::uint32_t program, std::uint32_t procedure,
                                                               std::string_view arguments, int ms = 5000,
                                                               std::uint32_t version = vxi11::kVersion)
    {
        // The version is a parameter so that a test can ask for one the gateway does not serve.
        const rpc::CallHeader header{xid++, rpc::kRpcVersion, program, version, procedure};
        // One call and its reply, in lockstep: the call is framed as a record, sent, and its reply
        // awaited for up to ms.
        const sim::Result<std::string> reply =
            sim::gateway::callOver(socket, rpc::recordOf(rpc::callOf(header, arguments)), ms);
        if (!reply.ok())
            return sim::failure(reply.error);
        rpc::XdrReader r(*reply.value);
        // Reading the header moves the reader past it, so what rest() gives afterwards is the
        // results alone.
        const sim::Result<rpc::ReplyHeader> read = rpc::readReply(r);
        if (!read.ok())
            return sim::failure(read.error);
        // Copied into a string because the reader looks into the reply, which ends with this
        // function.
        return std::make_pair(*read.value, std::string(r.rest()));
    }
    // A call that is expected to be accepted, with its results decoded. Errors of the instrument
    // or the link are inside the result and left to the caller; a failure of RPC itself is
    // recorded here.
    template <typename Result, typename Arguments>
    Result core(std::uint32_t procedure, const Arguments &arguments, std::uint32_t program = vxi11::kCoreProgram)
    {
        const auto reply = call(program, procedure, rpc::encode(arguments));
        EXPECT_TRUE(reply.ok()) << reply.error;
        // The failure is already recorded, so a default result lets the test run on without
        // touching a value that is not there.
        if (!reply.ok())
            return Result{};
        EXPECT_EQ(reply.value->first.how, rpc::Accepted::success);
        return rpc::decode<Result>(reply.value->second).value.value_or(Result{});
    }
    // Whether the gateway has closed this connection within ms, whatever it sent before.
    bool closedWithin(int ms)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        // Replies still on their way are read and thrown away, since the connection's end shows
        // after the bytes sent before it.
        std::vector<char> bytes(1U << 16);
        while (Clock::now() < until)
            if (socket.readable(50) == Socket::Ready::yes && socket.receive(bytes.data(), bytes.size()) == 0)
                return true;
        return false;
    }
};

// The same sequence as on the bare core, now through sockets, records and RPC headers, and then
// what the gateway tells about it: the resource string, its state and the transcript with the
// caller's address.
TEST(GatewayService, RunsThePicoammetersSequenceOverTcpAndTellsTheTranscriptWhoCalled)
{
    Gateway gateway;
    Client client(gateway.service->core());
    const auto link = client.core<vxi11::CreateLinkResp>(vxi11::createLink, vxi11::CreateLinkParms{1, false, 0, "gpib0,22"});
    ASSERT_EQ(link.error, vxi11::noError);
    // A client learns the abort channel's port from this reply and has no other way to it, so it
    // must be the port really listened on.
    EXPECT_EQ(link.abortPort, gateway.service->abort().port);
    for (const char *command : {"R0X", "C2X", "C0X", "O1X", "V0.300X"})
        EXPECT_EQ(client.core<vxi11::DeviceWriteResp>(vxi11::deviceWrite,
                                                     vxi11::DeviceWriteParms{link.lid, 2000, 0, vxi11::kEnd, command})
                      .error,
                  vxi11::noError);
    const auto reading = client.core<vxi11::DeviceReadResp>(
        vxi11::deviceRead, vxi11::DeviceReadParms{link.lid, 1024, 2000, 0, vxi11::kTermCharSet, '\n'});
    EXPECT_EQ(reading.data, "NDCA+3.00000E-10\r\n");
    EXPECT_EQ(gateway.service->resources(), std::vector<std::string>{"TCPIP0::127.0.0.1::gpib0,22::INSTR"});
    EXPECT_NE(gateway.service->state().find("from 127.0.0.1:"), std::string::npos) << gateway.service->state();
    // Taken after the last call and held to the end, as calls may still be touched by the
    // gateway's threads. Being declared last, the guard is released before the client and the
    // gateway go.
    const std::lock_guard<std::mutex> guard(gateway.logLock);
    // Stops the test here when the list is empty, since back() below needs an element.
    ASSERT_FALSE(gateway.calls.empty());
    // A search from position 0 backwards that gives 0 means the line starts with this text.
    EXPECT_EQ(gateway.calls.back().rfind("[127.0.0.1:", 0), 0U) << gateway.calls.back();
    // The read was the last call made, so its ibrd is in the last entry.
    EXPECT_NE(gateway.calls.back().find("ibrd("), std::string::npos) << gateway.calls.back();
}

TEST(GatewayService, AnswersCallsOfAnotherProgramVersionOrProcedureAsRpcDoes)
{
    Gateway gateway;
    Client client(gateway.service->core());
    struct Case {
        const char *what;
        std::uint32_t program;
        std::uint32_t version;
        std::uint32_t procedure;
        rpc::Accepted how;
    };
    // Each row after the first has one thing wrong and the rest right, so the answer can be put
    // down to that: the program, then the version, then the procedure, then the arguments. NULL,
    // procedure 0, takes no arguments and succeeds.
    for (const Case &c : {Case{"NULL", vxi11::kCoreProgram, 1, 0, rpc::Accepted::success},
                          Case{"the abort program on the core channel", vxi11::kAbortProgram, 1, 1,
                               rpc::Accepted::programUnavailable},
                          Case{"version 2", vxi11::kCoreProgram, 2, 10, rpc::Accepted::programMismatch},
                          Case{"procedure 21", vxi11::kCoreProgram, 1, 21, rpc::Accepted::procedureUnavailable},
                          Case{"arguments cut short", vxi11::kCoreProgram, 1, vxi11::createLink,
                               rpc::Accepted::garbageArguments}}) {
        const auto reply = client.call(c.program, c.procedure, "\0\0", 5000, c.version);
        ASSERT_TRUE(reply.ok()) << c.what << ": " << reply.error;
        // RPC counts these refusals as accepted replies with a status; a denied reply is for a
        // wrong RPC version or failed authentication.
        EXPECT_TRUE(reply.value->first.accepted) << c.what;
        EXPECT_EQ(reply.value->first.how, c.how) << c.what;
    }
}

TEST(GatewayService, AReadNobodyAnswersTimesOutInRealTimeOrEndsByAnAbort)
{
    Gateway gateway;
    Client client(gateway.service->core());
    // The abort has a connection of its own because the core connection is busy with the very call
    // to be ended.
    Client aborter(gateway.service->abort());
    const auto link = client.core<vxi11::CreateLinkResp>(vxi11::createLink, vxi11::CreateLinkParms{1, false, 0, "gpib0,9"});
    // An id that was not given out is refused, which shows the abort channel looks links up and
    // does not just say yes.
    EXPECT_EQ(aborter.core<vxi11::DeviceError>(vxi11::deviceAbort, vxi11::DeviceLink{link.lid + 100},
                                               vxi11::kAbortProgram)
                  .error,
              vxi11::invalidLinkIdentifier);
    // Its own timeout, in real time and well before a client's deadline (pyvisa-py's is 1 s later).
    const auto asked = Clock::now();
    EXPECT_EQ(client.core<vxi11::DeviceReadResp>(vxi11::deviceRead, vxi11::DeviceReadParms{link.lid, 64, 300, 0, 0, 0})
                  .error,
              vxi11::ioTimeout);
    const auto took = Clock::now() - asked;
    // The lower bound shows the wait is real time and not simulated; the upper one is the 300 ms
    // asked for plus the second a client allows.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1300));
    // While this read is out, its client belongs to the other thread; this thread uses the aborter
    // alone.
    auto reading = std::async(std::launch::async, [&] {
        return client.core<vxi11::DeviceReadResp>(vxi11::deviceRead, vxi11::DeviceReadParms{link.lid, 64, 20000, 0, 0, 0});
    });
    // Lets the read reach its wait, since an abort that came sooner would find nothing to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(aborter.core<vxi11::DeviceError>(vxi11::deviceAbort, vxi11::DeviceLink{link.lid}, vxi11::kAbortProgram)
                  .error,
              vxi11::noError);
    // Well short of the read's 20 s, so that its own timeout cannot be what ended it.
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reading.get().error, vxi11::abort);
}

// A table of who holds a lock and what the first client then tries. Both the error and the time it
// takes are checked, since waitlock changes when a refusal comes and not what it says.
TEST(GatewayService, LocksAreExclusivePerDeviceNeverNestedAndHeldOnlyByTheirLink)
{
    // Each case on connections of its own, which take their links and locks with them.
    Gateway gateway;
    const auto link = [](Client &client, const char *device) {
        return client.core<vxi11::CreateLinkResp>(vxi11::createLink, vxi11::CreateLinkParms{7, false, 0, device});
    };
    const auto lockOf = [](Client &client, std::int32_t lid, std::int32_t flags = 0, std::uint32_t timeout = 0) {
        return client.core<vxi11::DeviceError>(vxi11::deviceLock, vxi11::DeviceLockParms{lid, flags, timeout}).error;
    };
    // Seen from the first client: self is its own link, other is the second client on the same
    // device, and the last is the second client on the whole bus.
    enum class Holder { nobody, self, other, otherOnTheInterface };
    enum class Call { lock, unlock, write };
    struct Case {
        const char *what;
        Holder holder;
        Call call;
        bool waitLock;
        std::int32_t expected;
    };
    // A lock asked for twice by its own holder gets the same error as another's lock. The
    // interface's lock covers the devices behind it, so a write to 22 is refused though nobody
    // locked 22 itself.
    const Case cases[] = {
        {"a free device locks", Holder::nobody, Call::lock, false, vxi11::noError},
        {"a lock does not nest", Holder::self, Call::lock, false, vxi11::deviceLockedByAnotherLink},
        {"another's lock at once", Holder::other, Call::lock, false, vxi11::deviceLockedByAnotherLink},
        {"another's lock after the wait", Holder::other, Call::lock, true, vxi11::deviceLockedByAnotherLink},
        {"the holder unlocks", Holder::self, Call::unlock, false, vxi11::noError},
        {"nothing to unlock", Holder::nobody, Call::unlock, false, vxi11::noLockHeldByThisLink},
        {"another's lock is not ours to unlock", Holder::other, Call::unlock, false, vxi11::noLockHeldByThisLink},
        {"the holder writes", Holder::self, Call::write, false, vxi11::noError},
        {"anyone writes to a free device", Holder::nobody, Call::write, false, vxi11::noError},
        {"another's lock keeps a write out", Holder::other, Call::write, false, vxi11::deviceLockedByAnotherLink},
        {"and after the wait", Holder::other, Call::write, true, vxi11::deviceLockedByAnotherLink},
        {"the interface's lock holds the bus", Holder::otherOnTheInterface, Call::write, true,
         vxi11::deviceLockedByAnotherLink},
    };
    for (const Case &c : cases) {
        Client first(gateway.service->core());
        Client second(gateway.service->core());
        const auto mine = link(first, "gpib0,22");
        // "inst0" and "gpib0,22" are one device under two names, so these rows also show that a
        // lock belongs to the device and not to the name.
        const auto theirs = link(second, c.holder == Holder::otherOnTheInterface ? "gpib0" : "inst0");
        ASSERT_EQ(mine.error, vxi11::noError);
        ASSERT_EQ(theirs.error, vxi11::noError);
        if (c.holder == Holder::self) {
            ASSERT_EQ(lockOf(first, mine.lid), vxi11::noError);
        } else if (c.holder != Holder::nobody) {
            // Both kinds of other holder lock through the second client; they differ in the link
            // made above.
            ASSERT_EQ(lockOf(second, theirs.lid), vxi11::noError);
        }
        const std::int32_t flags = c.waitLock ? vxi11::kWaitLock : 0;
        const auto started = Clock::now();
        std::int32_t got = 0;
        switch (c.call) {
        // The lock and the write are given 150 ms in each row, with or without waitlock, so a row
        // without it shows that the timeout alone makes nobody wait.
        case Call::lock: got = lockOf(first, mine.lid, flags, 150); break;
        case Call::unlock:
            got = first.core<vxi11::DeviceError>(vxi11::deviceUnlock, vxi11::DeviceLink{mine.lid}).error;
            break;
        case Call::write:
            got = first.core<vxi11::DeviceWriteResp>(vxi11::deviceWrite,
                                                     vxi11::DeviceWriteParms{mine.lid, 2000, 150, flags | vxi11::kEnd, "R0X"})
                      .error;
            break;
        }
        EXPECT_EQ(got, c.expected) << c.what;
        // A refusal with waitlock comes after the lock's timeout, one without it at once.
        const auto took = Clock::now() - started;
        if (c.expected == vxi11::deviceLockedByAnotherLink && c.holder != Holder::self) {
            // An equality, so it checks both ways: at least 150 ms with waitlock, and less than
            // 150 ms without.
            EXPECT_EQ(took >= std::chrono::milliseconds(150), c.waitLock) << c.what;
        }
        // The links go with their locks now, before the next case: a connection's end is seen by
        // the gateway's thread in its own time.
        for (auto [client, lid] : {std::pair<Client *, std::int32_t>{&first, mine.lid}, {&second, theirs.lid}})
            EXPECT_EQ(client->core<vxi11::DeviceError>(vxi11::destroyLink, vxi11::DeviceLink{lid}).error, vxi11::noError)
                << c.what;
    }
}

// The holder's connection closes with no unlock and no destroy_link, and the gateway has to notice
// by itself and free the lock for the write that waits.
TEST(GatewayService, ALockHeldOverOneConnectionKeepsAnotherOutUntilItDrops)
{
    Gateway gateway;
    auto holder = std::make_unique<Client>(gateway.service->core());
    Client other(gateway.service->core());
    // The true here is lockDevice: link and lock come in one call.
    const auto held = holder->core<vxi11::CreateLinkResp>(vxi11::createLink, vxi11::CreateLinkParms{1, true, 0, "gpib0,22"});
    ASSERT_EQ(held.error, vxi11::noError);
    const auto link = other.core<vxi11::CreateLinkResp>(vxi11::createLink, vxi11::CreateLinkParms{2, false, 0, "inst0"});
    // Prepared now and sent later: it differs from the write just below in its waitlock flag and
    // its 10 s for the lock.
    const vxi11::DeviceWriteParms write{link.lid, 2000, 10000, vxi11::kEnd | vxi11::kWaitLock, "R0X"};
    // First the proof that the lock holds: without waitlock the same write is refused.
    EXPECT_EQ(other.core<vxi11::DeviceWriteResp>(vxi11::deviceWrite,
                                                 vxi11::DeviceWriteParms{link.lid, 2000, 0, vxi11::kEnd, "R0X"})
                  .error,
              vxi11::deviceLockedByAnotherLink);
    auto waiting = std::async(std::launch::async, [&] { return other.core<vxi11::DeviceWriteResp>(vxi11::deviceWrite, write); });
    // The write must be waiting before the holder goes, or it would meet a free device.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.reset();  // the client goes away without a word
    // Half the lock timeout: an answer by now means that the lock was freed, and the error below
    // that the write was then made.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiting.get().error, vxi11::noError);
}

// Harder than an idle client's end: the gateway is inside the read when the connection closes, so
// the wait itself has to be broken off before the link and its lock can go.
TEST(GatewayService, AClientGoneInTheMiddleOfAReadFreesItsLinkAndLockAtOnce)
{
    Gateway gateway;
    auto gone = std::make_unique<Client>(gateway.service->core());
    Client waiting(gateway.service->core());
    // Nobody at 9 answers: the read would wait its 20 s.
    const auto held = gone->core<vxi11::CreateLinkResp>(vxi11::createLink, vxi11::CreateLinkParms{1, true, 0, "gpib0,9"});
    ASSERT_EQ(held.error, vxi11::noError);
    const auto link = waiting.core<vxi11::CreateLinkResp>(vxi11::createLink, vxi11::CreateLinkParms{2, false, 0, "gpib0,9"});
    // Built by hand because Client::call would wait for the reply, and this client must leave
    // while the read is still going on.
    const rpc::CallHeader read{99, rpc::kRpcVersion, vxi11::kCoreProgram, vxi11::kVersion, vxi11::deviceRead};
    // The socket is sent the framed call and nothing is read back.
    ASSERT_TRUE(gone->socket.sendAll(
        rpc::recordOf(rpc::callOf(read, rpc::encode(vxi11::DeviceReadParms{held.lid, 64, 20000, 0, 0, 0}))), 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto left = Clock::now();
    gone.reset();
    // Waits up to 10 s for the lock. Were the read left to run its 20 s with the lock held, this
    // would end refused.
    const auto locked = waiting.core<vxi11::DeviceError>(vxi11::deviceLock,
                                                         vxi11::DeviceLockParms{link.lid, vxi11::kWaitLock, 10000});
    EXPECT_EQ(locked.error, vxi11::noError);
    // Counted from just before the client left: far below both the read's 20 s and the lock's 10
    // s.
    EXPECT_LT(Clock::now() - left, std::chrono::seconds(3));
}

// A client that sends calls and reads no reply fills the buffers between it and the gateway, until
// the gateway cannot send. That must cost this client its connection and nobody else any time.
TEST(GatewayService, AClientThatNeverTakesItsRepliesHoldsNobodyElse)
{
    Gateway gateway;
    Client greedy(gateway.service->core());
    const auto link = greedy.core<vxi11::CreateLinkResp>(vxi11::createLink, vxi11::CreateLinkParms{1, false, 0, "inst0"});
    // Calls sent as fast as they go and no reply ever read, until the gateway stops taking them.
    const rpc::CallHeader header{7, rpc::kRpcVersion, vxi11::kCoreProgram, vxi11::kVersion, vxi11::deviceReadStb};
    // One finished record, sent again and again with the same transaction id, which does no harm
    // as no reply is matched to its call.
    const std::string call =
        rpc::recordOf(rpc::callOf(header, rpc::encode(vxi11::DeviceGenericParms{link.lid, 0, 0, 100})));
    std::string many;
    // A thousand calls go out in each send, so the flood is quick to fill the buffers.
    for (int k = 0; k < 1000; ++k)
        many += call;
    auto flooding = std::async(std::launch::async, [&] {
        int sent = 0;
        // Ends when a send cannot finish in 2 s or fails, or after 2000 blocks, two million calls,
        // so that the thread stops even if the gateway took everything.
        while (sent < 2000 && greedy.socket.sendAll(many, 2000))
            ++sent;
        return sent;
    });
    // Gives the flood time to get going before the second client comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Meanwhile another client is served at once, and the same device answers it.
    Client other(gateway.service->core());
    const auto started = Clock::now();
    const auto theirs = other.core<vxi11::CreateLinkResp>(vxi11::createLink, vxi11::CreateLinkParms{2, false, 0, "inst0"});
    EXPECT_EQ(other.core<vxi11::DeviceReadStbResp>(vxi11::deviceReadStb, vxi11::DeviceGenericParms{theirs.lid, 0, 0, 2000})
                  .error,
              vxi11::noError);
    // Less than the 5 s that the gateway allows a reply to wait, so the second client was not
    // served merely because the first had been dropped.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    // And the one that takes nothing is dropped once a reply has waited 5 s.
    ASSERT_EQ(flooding.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Fewer than 2000 means that a send did not go through: the gateway had stopped taking calls.
    EXPECT_LT(flooding.get(), 2000);
    const auto flooded = Clock::now();
    // The drop happens on the gateway's side in its own time, so its log is looked at every 50 ms
    // for up to 10 s.
    while (!gateway.loggedSomething("did not take its reply within 5 s") && Clock::now() - flooded < 10s)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(gateway.loggedSomething("did not take its reply within 5 s"));
    // Replies that reached this side before the drop are drained first; the end of the stream
    // comes after them.
    EXPECT_TRUE(greedy.closedWithin(1000));
}

// Here the gateway is the one that calls: the client opens a listener, names it in
// create_intr_chan, enables SRQ with a handle, and makes the instrument request service. The call
// that arrives is then read as a server would read it.
TEST(GatewayService, TellsAServiceRequestToTheClientsInterruptChannelWithItsHandle)
{
    Gateway gateway;
    Client client(gateway.service->core());
    // The client's interrupt channel: a listener of its own.
    auto listener = Socket::listenTcp({sim::gateway::kLoopback, 0});
    ASSERT_TRUE(listener.ok()) << listener.error;
    const auto link = client.core<vxi11::CreateLinkResp>(vxi11::createLink, vxi11::CreateLinkParms{1, false, 0, "gpib0,22"});
    // The host has to be the client's own address, which on loopback it is. The channel and the
    // enabling both come before the trigger, so the request has somewhere to go.
    ASSERT_EQ(client.core<vxi11::DeviceError>(
                  vxi11::createIntrChan,
                  vxi11::DeviceRemoteFunc{sim::gateway::kLoopback, listener.value->local().port,
                                          vxi11::kInterruptProgram, vxi11::kVersion, 0})
                  .error,
              vxi11::noError);
    ASSERT_EQ(client.core<vxi11::DeviceError>(vxi11::deviceEnableSrq,
                                              vxi11::DeviceEnableSrqParms{link.lid, true, "my handle"})
                  .error,
              vxi11::noError);
    // SRQ on a reading done, and a reading made.
    for (const char *command : {"M8X", "T5X", "X"})
        client.core<vxi11::DeviceWriteResp>(vxi11::deviceWrite, vxi11::DeviceWriteParms{link.lid, 2000, 0, vxi11::kEnd, command});
    (void)client.core<vxi11::DeviceError>(vxi11::deviceTrigger, vxi11::DeviceGenericParms{link.lid, 0, 0, 2000});
    // For a listening socket, readable means that a connection is waiting to be accepted.
    ASSERT_EQ(listener.value->readable(5000), Socket::Ready::yes) << "the gateway never called back";
    Endpoint from;
    Socket channel = listener.value->accept(from);
    ASSERT_TRUE(channel.open());
    // The limit of 4096 bytes is far more than a handle of this length needs.
    rpc::RecordReader reader(4096);
    std::optional<std::string> record;
    char buffer[512];
    // At most 50 turns of 100 ms, about 5 s, so a call that does not come fails the test instead
    // of hanging it.
    for (int k = 0; k < 50 && !record; ++k) {
        if (channel.readable(100) != Socket::Ready::yes)
            continue;
        const long n = channel.receive(buffer, sizeof buffer);
        if (n > 0) {
            // TCP may cut a record anywhere, so the pieces are added as they come and next() gives
            // the record once it is whole.
            ASSERT_TRUE(reader.add({buffer, static_cast<std::size_t>(n)}).ok());
        }
        record = reader.next();
    }
    // The loop also ends empty-handed, so this must hold before the record is read.
    ASSERT_TRUE(record);
    rpc::XdrReader r(*record);
    const auto call = rpc::readCall(r);
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call.value->program, vxi11::kInterruptProgram);
    EXPECT_EQ(call.value->procedure, vxi11::deviceIntrSrq);
    // What is left after the call's header are its arguments. The handle comes back just as the
    // client gave it, which is how a client knows which link asked.
    EXPECT_EQ(rpc::decode<vxi11::DeviceSrqParms>(r.rest()).value.value_or(vxi11::DeviceSrqParms{}).handle, "my handle");
}

// Four ways of wasting the gateway's time, run side by side, then a silent client that must not be
// dropped, and at last more silent connections than are served at once.
TEST(GatewayService, DropsWhatWouldHoldItAndServesTheNextClient)
{
    Gateway gateway;
    struct Case {
        const char *what;
        std::string sent;
        // How soon the connection must be closed: 1 s for what is wrong at sight, and 7 s where
        // the gateway waits out its 5 s first.
        int within;  // ms
        const char *logged;
    };
    // A record begins with four bytes: the top bit marks the last fragment and the other 31 are
    // its length. So 7f ff ff ff claims 2147483647 bytes with more to follow, and 80 00 01 00
    // claims 256, of which 3 come. The forty bytes of 1 are a sound record, but their message type
    // is neither call nor reply.
    const Case cases[] = {
        {"a record claiming 2 GiB", std::string("\x7f\xff\xff\xff", 4), 1000, "longer than"},
        {"bytes that are no RPC call", rpc::recordOf(std::string(40, '\x01')), 1000, "no RPC call"},
        {"silence", "", 7000, "nothing came within 5 s"},
        {"a record begun and never ended", std::string("\x80\x00\x01\x00", 4) + "abc", 7000, "did not come whole"},
    };
    // A client's abort channel, opened before the abort it may never send, stays while the client
    // holds a link, silent as it is.
    Client holder(gateway.service->core());
    const auto held = holder.core<vxi11::CreateLinkResp>(vxi11::createLink, vxi11::CreateLinkParms{1, false, 0, "inst0"});
    // Opened now and left unused until the cases are over, longer than the 5 s that end a silent
    // core connection.
    Client aborter(gateway.service->abort());
    std::vector<std::future<bool>> dropped;
    for (const Case &c : cases)
        dropped.push_back(std::async(std::launch::async, [&gateway, c] {
            Client client(gateway.service->core());
            (void)client.socket.sendAll(c.sent, 1000);
            return client.closedWithin(c.within);
        }));
    // get() waits for the case to end, so its log line is looked for after the close has been
    // seen.
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_TRUE(dropped[k].get()) << cases[k].what;
        EXPECT_TRUE(gateway.loggedSomething(cases[k].logged)) << cases[k].what;
    }
    // Nothing is in progress on the link, so noError says that the channel is still open and the
    // link still known.
    EXPECT_EQ(aborter.core<vxi11::DeviceError>(vxi11::deviceAbort, vxi11::DeviceLink{held.lid}, vxi11::kAbortProgram)
                  .error,
              vxi11::noError);
    // As many silent connections as it serves keep a new client out only until they are dropped.
    std::vector<Client> silent;
    // Eight more than the gateway serves, so that a new client finds no place at first.
    for (int k = 0; k < Service::kMostConnections + 8; ++k)
        silent.emplace_back(gateway.service->core());
    const auto started = Clock::now();
    // Starts as a failure so that the loop runs at least once.
    sim::Result<std::pair<rpc::ReplyHeader, std::string>> reply = sim::failure("not yet");
    while (!reply.ok() && Clock::now() - started < std::chrono::seconds(15)) {
        // A new connection on each try, since one that came while the gateway was full may have
        // been turned away. Each try waits up to 1 s.
        Client late(gateway.service->core());
        reply = late.call(vxi11::kCoreProgram, 0, {}, 1000);
    }
    EXPECT_TRUE(reply.ok()) << reply.error;
    // The silent ones are dropped after 5 s, and 3 s more are left for the next try to get
    // through. The loop goes on to 15 s so that a slow gateway fails here by its time and not by a
    // missing reply.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
}

// The portmapper's answers are made from the bytes of a call alone, so they are tested with no
// socket and no fixed port. The 4321 given to each call stands for the core channel's port.
TEST(GatewayPortmapper, AnswersVersionTwoAndSendsAClientOfThreeOrFourBackToIt)
{
    namespace portmap = rpc::portmap;
    const auto ask = [](std::uint32_t version, std::uint32_t procedure, const std::string &arguments) {
        return sim::gateway::Portmapper::answer(
            rpc::callOf({77, rpc::kRpcVersion, portmap::kProgram, version, procedure}, arguments), 4321);
    };
    // The port field is 0 because a GETPORT request does not use it: the port is what is asked
    // for.
    const auto mapping = [](std::uint32_t program, std::uint32_t version, std::uint32_t protocol) {
        return rpc::encode(portmap::Mapping{program, version, protocol, 0});
    };
    struct Case {
        const char *what;
        std::uint32_t version;
        std::uint32_t procedure;
        std::string arguments;
        rpc::Accepted how;
        std::string results;
    };
    // Expected results in XDR, four bytes for each number with the highest first: 4321 is 00 00 10
    // e1.
    const auto u32s = [](std::initializer_list<std::uint32_t> values) {
        rpc::XdrWriter w;
        for (const std::uint32_t v : values)
            w.u32(v);
        return w.take();
    };
    // GETPORT answers 0 for what is not registered, which is a success and not an error: here that
    // is the core channel over UDP, or another program. SET answers 0 as well, meaning false. A
    // version mismatch carries the lowest and highest version served, 2 and 2, so that a client
    // that began with 4 or 3 can come back with 2.
    const Case cases[] = {
        {"GETPORT of the core channel", 2, portmap::getPort, mapping(vxi11::kCoreProgram, 1, portmap::kTcp),
         rpc::Accepted::success, u32s({4321})},
        {"over UDP it is not", 2, portmap::getPort, mapping(vxi11::kCoreProgram, 1, portmap::kUdp), rpc::Accepted::success,
         u32s({0})},
        {"another program", 2, portmap::getPort, mapping(100003, 3, portmap::kTcp), rpc::Accepted::success, u32s({0})},
        {"NULL", 2, portmap::null, "", rpc::Accepted::success, ""},
        {"SET is nobody's here", 2, portmap::set, mapping(100003, 3, portmap::kTcp), rpc::Accepted::success, u32s({0})},
        {"DUMP", 2, portmap::dump, "", rpc::Accepted::success,
         portmap::dumpOf({{portmap::kProgram, 2, portmap::kTcp, 111},
                          {portmap::kProgram, 2, portmap::kUdp, 111},
                          {vxi11::kCoreProgram, 1, portmap::kTcp, 4321}})},
        {"rpcbind version 4", 4, 3, "", rpc::Accepted::programMismatch, u32s({2, 2})},
        {"and 3", 3, 3, "", rpc::Accepted::programMismatch, u32s({2, 2})},
        {"GETPORT cut short", 2, portmap::getPort, "\0\0", rpc::Accepted::garbageArguments, ""},
        {"CALLIT", 2, 5, "", rpc::Accepted::procedureUnavailable, ""},
    };
    for (const Case &c : cases) {
        const std::string reply = ask(c.version, c.procedure, c.arguments);
        rpc::XdrReader r(reply);
        // As in Client::call, this leaves the reader at the results, which are compared byte for
        // byte below.
        const auto header = rpc::readReply(r);
        ASSERT_TRUE(header.ok()) << c.what;
        // The reply must bear the call's own transaction id, or a client could not match it.
        EXPECT_EQ(header.value->xid, 77U) << c.what;
        EXPECT_EQ(header.value->how, c.how) << c.what;
        EXPECT_EQ(std::string(r.rest()), c.results) << c.what;
    }
    // Three bytes are less than the first number of a call, so there is not even an id to reply
    // to.
    EXPECT_EQ(sim::gateway::Portmapper::answer("\1\2\3", 4321), "") << "no call: nothing answered";
}

}  // namespace
