// SPDX-License-Identifier: MIT
// The LAN driver against a small fake gateway of the test's own: each VXI-11 error a gateway may
// answer becomes the status, iberr and count the open driver gives for the same outcome; and the
// gateway's address read from GPIB_LAN_GATEWAY.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <mutex>
#include <vector>
#include <optional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gpib/api/codes.h"
#include "lan/driver.h"
#include "rpc/record.h"

namespace {

namespace vxi11 = rpc::vxi11;

// Answers create_link with link 1, and every write and read with the error set in error (two bytes
// taken or given), on one connection at a time, until the test ends.
class FakeGateway {
public:
    FakeGateway() : listener_(std::move(*rpc::Socket::listenTcp({rpc::kLoopback, 0}).value))
    {
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeGateway()
    {
        stopping_ = true;
        thread_.join();
    }
    FakeGateway(const FakeGateway &) = delete;
    FakeGateway &operator=(const FakeGateway &) = delete;
    rpc::Endpoint at() const { return listener_.local(); }
    std::atomic<std::int32_t> error{vxi11::noError};
    // The next call is met by the connection's end, unanswered.
    std::atomic<bool> hangUp{false};
    // Writes taken whole (else two bytes at a time).
    std::atomic<bool> fullWrites{false};
    // Calls are taken and never answered, as by a gateway that has stopped.
    std::atomic<bool> silent{false};
    // The device's status byte, and the board's SRQ line; the serial polls made.
    std::atomic<int> stb{0};
    std::atomic<bool> srq{false};
    std::atomic<int> polls{0};
    // Each write's bytes, and whether END came with them.
    std::mutex writesLock;
    std::vector<std::pair<std::string, bool>> writes;
    std::atomic<int> links{0};
    // How long each write and read takes.
    std::atomic<int> delayMs{0};
    // Whether create_intr_chan is refused (as by a gateway without the channel).
    std::atomic<bool> noInterrupts{false};

    // Sets the status byte and tells the client's interrupt channel, as a gateway does when SRQ
    // rises; or sends it the bytes given instead, or from another address of this machine (as
    // another host would). Whether the channel was there to be told.
    bool requestService(int statusByte, std::optional<std::string> bytes = std::nullopt, std::uint32_t from = 0)
    {
        stb = statusByte;
        vxi11::DeviceRemoteFunc to;
        std::string handle;
        {
            const std::lock_guard<std::mutex> guard(interruptsLock_);
            to = channel_;
            handle = handle_;
        }
        if (to.hostPort == 0)
            return false;
        const rpc::CallHeader call{7, rpc::kRpcVersion, to.progNum, to.progVers, vxi11::deviceIntrSrq};
        const std::string sending =
            bytes.value_or(rpc::recordOf(rpc::callOf(call, rpc::encode(vxi11::DeviceSrqParms{handle}))));
        if (from != 0)
            return sendFrom(from, {to.hostAddr, static_cast<std::uint16_t>(to.hostPort)}, sending);
        auto made = rpc::Socket::connectTcp({to.hostAddr, static_cast<std::uint16_t>(to.hostPort)}, 1000);
        if (!made.ok())
            return false;
        const bool sent = made.value->sendAll(sending, 1000);
        // Kept open a moment, as a gateway keeps its channel: the bytes are read before the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return sent;
    }

private:
    // A connection made from the address from, its bytes sent, kept open a moment.
    static bool sendFrom(std::uint32_t from, const rpc::Endpoint &to, const std::string &bytes)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in here{};
        here.sin_family = AF_INET;
        here.sin_addr.s_addr = htonl(from);
        sockaddr_in there{};
        there.sin_family = AF_INET;
        there.sin_addr.s_addr = htonl(to.address);
        there.sin_port = htons(to.port);
        const bool sent = s >= 0 && ::bind(s, reinterpret_cast<const sockaddr *>(&here), sizeof here) == 0 &&
                          ::connect(s, reinterpret_cast<const sockaddr *>(&there), sizeof there) == 0 &&
                          ::send(s, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (s >= 0)
            ::close(s);
        return sent;
    }

    std::string answer(const std::string &record)
    {
        rpc::XdrReader r(record);
        const auto call = rpc::readCall(r);
        if (!call.ok())
            return {};
        std::string results;
        switch (call.value->procedure) {
        case vxi11::createLink:
            results = rpc::encode(vxi11::CreateLinkResp{0, ++links, 0, 1024});
            break;
        case vxi11::deviceWrite: {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
            const auto parms = rpc::decode<vxi11::DeviceWriteParms>(r.rest());
            if (parms.ok()) {
                const std::lock_guard<std::mutex> guard(writesLock);
                writes.emplace_back(parms.value->data, (parms.value->flags & vxi11::kEnd) != 0);
            }
            const std::uint32_t took = error.load() == vxi11::noError && parms.ok()
                                           ? static_cast<std::uint32_t>(parms.value->data.size())
                                           : 2;
            results = rpc::encode(vxi11::DeviceWriteResp{error.load(), fullWrites ? took : 2});
            break;
        }
        case vxi11::deviceRead:
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
            results = rpc::encode(vxi11::DeviceReadResp{error.load(), error.load() == 0 ? vxi11::kReasonEnd : 0, "ab"});
            break;
        case vxi11::deviceReadStb:
            ++polls;
            results = rpc::encode(vxi11::DeviceReadStbResp{error.load(), static_cast<std::uint32_t>(stb.load())});
            break;
        case vxi11::createIntrChan: {
            const auto parms = rpc::decode<vxi11::DeviceRemoteFunc>(r.rest());
            if (parms.ok() && !noInterrupts) {
                const std::lock_guard<std::mutex> guard(interruptsLock_);
                channel_ = *parms.value;
            }
            results = rpc::encode(vxi11::DeviceError{noInterrupts ? vxi11::operationNotSupported : vxi11::noError});
            break;
        }
        case vxi11::deviceEnableSrq: {
            const auto parms = rpc::decode<vxi11::DeviceEnableSrqParms>(r.rest());
            if (parms.ok()) {
                const std::lock_guard<std::mutex> guard(interruptsLock_);
                handle_ = parms.value->handle;
            }
            results = rpc::encode(vxi11::DeviceError{vxi11::noError});
            break;
        }
        case vxi11::deviceDocmd:
            results = rpc::encode(vxi11::DeviceDocmdResp{error.load(), std::string("\0", 1) + (srq ? '\1' : '\0')});
            break;
        default: results = rpc::encode(vxi11::DeviceError{error.load()}); break;
        }
        return rpc::recordOf(rpc::replyOf(call.value->xid, rpc::Accepted::success, results));
    }
    void serve()
    {
        while (!stopping_) {
            if (listener_.readable(100) != rpc::Socket::Ready::yes)
                continue;
            rpc::Endpoint peer;
            rpc::Socket connection = listener_.accept(peer);
            rpc::RecordReader reader(1U << 16);
            std::array<char, 4096> bytes{};
            while (!stopping_) {
                if (connection.readable(100) != rpc::Socket::Ready::yes)
                    continue;
                const long n = connection.receive(bytes.data(), bytes.size());
                if (n == 0 || !reader.add({bytes.data(), static_cast<std::size_t>(n > 0 ? n : 0)}).ok())
                    break;
                std::optional<std::string> record = reader.next();
                if (record && hangUp.exchange(false))
                    break;
                for (; record && !silent; record = reader.next())
                    (void)connection.sendAll(answer(*record), 1000);
            }
        }
    }
    rpc::Socket listener_;
    std::mutex interruptsLock_;
    vxi11::DeviceRemoteFunc channel_;  // where the client's interrupt channel is
    std::string handle_;              // the handle its link gave
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::map<int, sim::Result<lan::Gateway>> boardZeroOn(const FakeGateway &fake)
{
    std::map<int, sim::Result<lan::Gateway>> boards;
    boards[0] = lan::Gateway{"fake", fake.at()};
    return boards;
}

TEST(LanDriver, EachVxi11ErrorIsTheGpibErrorAProgramExpects)
{
    FakeGateway fake;
    lan::Driver driver(boardZeroOn(fake), nullptr);
    sim::Driver &gpib = driver;
    const int ud = gpib.ibdev(0, 22, 0, T3s, 1, 0);
    ASSERT_EQ(ud, lan::kFirstDevice);
    struct Case {
        const char *what;
        std::int32_t error;
        int sta;
        int err;
    };
    const Case cases[] = {
        {"done", vxi11::noError, END | CMPL, 0},
        {"I/O timeout", vxi11::ioTimeout, ERR | TIMO | CMPL, EABO},
        {"aborted", vxi11::abort, ERR | CMPL, EABO},
        {"I/O error: nobody listens", vxi11::ioError, ERR | CMPL, ENOL},
        {"not supported", vxi11::operationNotSupported, ERR | CMPL, ECAP},
        {"a parameter", vxi11::parameterError, ERR | CMPL, EARG},
        {"locked by another link", vxi11::deviceLockedByAnotherLink, ERR | CMPL, EABO},
        {"out of resources", vxi11::outOfResources, ERR, EDVR},
    };
    char buffer[16] = {};
    for (const Case &c : cases) {
        fake.error = c.error;
        EXPECT_EQ(gpib.ibwrt(ud, "R0X", 3), c.sta) << "write, " << c.what;
        EXPECT_EQ(gpib.threadStatus().err, c.err) << "write, " << c.what;
        // All of it once done (the rest written again after the gateway took two bytes), else
        // the two it took.
        EXPECT_EQ(gpib.threadStatus().cnt, c.error == vxi11::noError ? 3 : 2) << "write, " << c.what;
        EXPECT_EQ(gpib.ibrd(ud, buffer, sizeof buffer), c.sta) << "read, " << c.what;
        EXPECT_EQ(gpib.threadStatus().err, c.err) << "read, " << c.what;
        EXPECT_EQ(gpib.threadStatus().cnt, 2) << "read, " << c.what << ": what came";
    }
    fake.error = vxi11::noError;
    EXPECT_EQ(gpib.ibrd(ud, buffer, sizeof buffer), END | CMPL);
    EXPECT_EQ(gpib.ibonl(ud, 0), CMPL | END) << "the last read's END, as the open driver's library says it";
    EXPECT_EQ(gpib.ibwrt(ud, "R0X", 3), ERR | CMPL) << "a closed descriptor";
    EXPECT_EQ(gpib.threadStatus().err, EARG);
    EXPECT_EQ(gpib.ibpct(ud), ERR | CMPL) << "what no gateway does is said, never faked";
    EXPECT_EQ(gpib.threadStatus().err, ECAP);
}

TEST(LanDriver, AConnectionLostEndsItsCallAndTheNextCallConnectsAgain)
{
    FakeGateway fake;
    lan::Driver driver(boardZeroOn(fake), nullptr);
    sim::Driver &gpib = driver;
    const int ud = gpib.ibdev(0, 22, 0, T3s, 1, 0);
    ASSERT_EQ(gpib.ibwrt(ud, "R0X", 3), END | CMPL);
    fake.hangUp = true;
    EXPECT_EQ(gpib.ibwrt(ud, "R0X", 3), ERR);
    EXPECT_EQ(gpib.threadStatus().err, EDVR);
    // A new connection, and the descriptor's link made again on it.
    EXPECT_EQ(gpib.ibwrt(ud, "R0X", 3), END | CMPL);
    EXPECT_EQ(fake.links.load(), 2);
}

TEST(LanDriver, AGatewayThatStopsAnsweringEndsTheCallWithinItsTimeoutAndTheMargin)
{
    FakeGateway fake;
    lan::Driver driver(boardZeroOn(fake), nullptr);
    sim::Driver &gpib = driver;
    const int ud = gpib.ibdev(0, 22, 0, T1s, 1, 0);
    char buffer[8];
    fake.silent = true;
    for (const bool reading : {false, true}) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(reading ? gpib.ibrd(ud, buffer, sizeof buffer) : gpib.ibwrt(ud, "R0X", 3), ERR) << reading;
        EXPECT_EQ(gpib.threadStatus().err, EDVR) << reading;
        const auto took = std::chrono::steady_clock::now() - asked;
        // Its 1 s, and the driver's 2 s more for the answer on its way.
        EXPECT_GE(took, std::chrono::milliseconds(2900)) << reading;
        EXPECT_LT(took, std::chrono::milliseconds(4500)) << reading;
    }
    fake.silent = false;
    EXPECT_EQ(gpib.ibwrt(ud, "R0X", 3), END | CMPL) << "the next call after the gateway is back";

    // A wait whose gateway goes silent in its middle: its looks take no longer than what is left
    // of its 3 s, so it too ends within them and the margin.
    fake.noInterrupts = true;
    gpib.ibtmo(ud, T3s);
    const auto asked = std::chrono::steady_clock::now();
    std::thread silencing([&fake] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        fake.silent = true;
    });
    EXPECT_EQ(gpib.ibwait(ud, TIMO | RQS), ERR);
    EXPECT_EQ(gpib.threadStatus().err, EDVR);
    const auto took = std::chrono::steady_clock::now() - asked;
    silencing.join();
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::milliseconds(5500)) << "a look that waited its whole timeout again";
}

// A write the gateway takes in pieces, each in time but all of them not: the timeout is the whole
// call's, as on a bus, and what went is counted.
TEST(LanDriver, AWriteInPiecesEndsWithinItsOneTimeout)
{
    FakeGateway fake;
    lan::Driver driver(boardZeroOn(fake), nullptr);
    sim::Driver &gpib = driver;
    const int ud = gpib.ibdev(0, 22, 0, 9, 1, 0);  // T100ms
    fake.delayMs = 40;                            // two bytes each 40 ms
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(gpib.ibwrt(ud, "V0.300X\r\n", 9), ERR | TIMO | CMPL);
    EXPECT_EQ(gpib.threadStatus().err, EABO);
    // Two or three pieces went within the 100 ms (a loaded machine takes longer for each).
    EXPECT_GE(gpib.threadStatus().cnt, 2);
    EXPECT_LE(gpib.threadStatus().cnt, 6);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300)) << "the timeout, a piece";
}

TEST(LanDriver, KeepsTheSettingsOfItsDescriptorsAsIbaskAndIbconfigSayThem)
{
    FakeGateway fake;
    lan::Driver driver(boardZeroOn(fake), nullptr);
    sim::Driver &gpib = driver;
    const int ud = gpib.ibdev(0, 22, 0x65, T3s, 1, REOS | '\n');
    const int board = gpib.ibfind("gpib0");
    ASSERT_EQ(board, 0);
    struct Case {
        int ud;
        int option;
        int set;  // -1: only asked
        int value;
        int err;  // -1: done
    };
    const Case cases[] = {
        {ud, IbcPAD, -1, 22, -1},
        {ud, IbcSAD, -1, 0x65, -1},
        {ud, IbcTMO, -1, T3s, -1},
        {ud, IbcTMO, T10s, T10s, -1},
        {ud, IbcTMO, 99, T10s, EARG},
        {ud, IbcEOT, 0, 0, -1},
        {ud, IbcEOSrd, -1, 1, -1},
        {ud, IbcEOSchar, '\r', '\r', -1},
        {ud, IbcEOScmp, 1, 1, -1},
        {ud, IbcSC, -1, 0, EARG},  // a device has no system controller, as the open driver answers
        {board, IbcSC, -1, 1, -1},
        {ud, IbcAUTOPOLL, -1, 0, EARG},
    };
    for (const Case &c : cases) {
        if (c.set >= 0) {
            const int sta = gpib.ibconfig(c.ud, c.option, c.set);
            EXPECT_EQ((sta & ERR) != 0, c.err >= 0) << "ibconfig " << c.option;
        }
        int value = -7;
        const int sta = gpib.ibask(c.ud, c.option, &value);
        if (c.err >= 0 && c.set < 0) {
            EXPECT_NE(sta & ERR, 0) << "ibask " << c.option;
            EXPECT_EQ(gpib.threadStatus().err, c.err) << "ibask " << c.option;
        } else {
            EXPECT_EQ(sta & ERR, 0) << "ibask " << c.option;
            EXPECT_EQ(value, c.value) << "ibask " << c.option;
        }
    }
}

TEST(LanDriver, WaitsForAServiceRequestTheSrqLineOrItsTimeout)
{
    FakeGateway fake;
    lan::Driver driver(boardZeroOn(fake), nullptr);
    sim::Driver &gpib = driver;
    const int ud = gpib.ibdev(0, 22, 0, 9, 1, 0);  // T100ms
    const int board = gpib.ibfind("gpib0");
    using Clock = std::chrono::steady_clock;
    EXPECT_EQ(gpib.ibwait(ud, 0), CMPL) << "nothing asked: at once";
    auto asked = Clock::now();
    EXPECT_EQ(gpib.ibwait(ud, TIMO | RQS), TIMO | CMPL) << "no request within the timeout";
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(100));
    fake.stb = 0x50;
    EXPECT_EQ(gpib.ibwait(ud, TIMO | RQS), RQS | CMPL);
    const int polls = fake.polls;
    char stb = 0;
    EXPECT_EQ(gpib.ibrsp(ud, &stb), CMPL);
    EXPECT_EQ(stb, 0x50) << "the byte the wait's poll took, as the open driver's autopoll keeps it";
    EXPECT_EQ(fake.polls.load(), polls) << "without polling the device again";
    fake.srq = true;
    EXPECT_EQ(gpib.ibwait(board, TIMO | SRQI), SRQI | CIC | CMPL);
    EXPECT_EQ(gpib.ibwait(ud, END), ERR | CMPL) << "END is no condition to wait for";
    EXPECT_EQ(gpib.threadStatus().err, EARG);
}

// A wait for a service request where the gateway tells them: woken by its call at once, with a
// poll only now and then besides; where it tells none, the device polled; and what comes on the
// channel that is no call of the gateway's for this link wakes nobody.
TEST(LanDriver, AServiceRequestToldByTheGatewayEndsTheWaitAtOnce)
{
    using Clock = std::chrono::steady_clock;
    for (const bool told : {true, false}) {
        FakeGateway fake;
        fake.noInterrupts = !told;
        lan::Driver driver(boardZeroOn(fake), nullptr);
        sim::Driver &gpib = driver;
        const int ud = gpib.ibdev(0, 22, 0, T10s, 1, 0);
        std::atomic<int> sta{0};
        Clock::time_point ended;
        std::thread waiting([&] {
            sta = gpib.ibwait(ud, TIMO | RQS);
            ended = Clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const int pollsInASecond = fake.polls;
        if (told) {
            const std::string garbage = rpc::recordOf(std::string(64, '\x7f'));
            const rpc::CallHeader other{8, rpc::kRpcVersion, vxi11::kInterruptProgram, vxi11::kVersion,
                                        vxi11::deviceIntrSrq};
            const std::string strangeHandle =
                rpc::recordOf(rpc::callOf(other, rpc::encode(vxi11::DeviceSrqParms{"not one of ours"})));
            const std::string tooLong = rpc::recordOf(std::string(8192, '\0'));
            // Each just after one of the wait's own polls, with the device requesting service, so
            // that only a call could end the wait before its next poll: none of these may.
            struct Stranger {
                const char *what;
                std::optional<std::string> bytes;
                std::uint32_t from;
            };
            const Stranger strangers[] = {
                {"garbage", garbage, 0},
                {"a handle never given", strangeHandle, 0},
                {"a record longer than any call", tooLong, 0},
                {"the right call from another host than the gateway", std::nullopt, 0x7f000002},
            };
            for (const Stranger &stranger : strangers) {
                const int polls = fake.polls;
                for (int k = 0; k < 1000 && fake.polls == polls; ++k)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                EXPECT_TRUE(fake.requestService(0x48, stranger.bytes, stranger.from)) << stranger.what;
                EXPECT_EQ(sta.load(), 0) << "woken by " << stranger.what;
                fake.stb = 0;
            }
            // And the gateway's own, just after a poll too.
            const int polls = fake.polls;
            for (int k = 0; k < 1000 && fake.polls == polls; ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto requested = Clock::now();
        if (told)
            EXPECT_TRUE(fake.requestService(0x48));
        else
            fake.stb = 0x48;
        waiting.join();
        EXPECT_EQ(sta.load(), RQS | CMPL) << told;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - requested).count(), told ? 150 : 400)
            << "ms from the request to the wait's end, " << (told ? "told" : "polled");
        if (told)
            EXPECT_LE(pollsInASecond, 4) << "a look now and then, not fifty a second";
        else
            EXPECT_GE(pollsInASecond, 20) << "polled where the gateway tells nothing";
        char stb = 0;
        EXPECT_EQ(gpib.ibrsp(ud, &stb), CMPL);
        EXPECT_EQ(stb, 0x48);
    }
}

TEST(LanDriver, SendsEndWithTheLastByteAsIbeotSaysAndWithEveryEosByteAsXeosSays)
{
    FakeGateway fake;
    fake.fullWrites = true;
    lan::Driver driver(boardZeroOn(fake), nullptr);
    sim::Driver &gpib = driver;
    const int ud = gpib.ibdev(0, 22, 0, T3s, 1, 0);
    using Writes = std::vector<std::pair<std::string, bool>>;
    struct Case {
        const char *what;
        int eot;
        int eos;
        std::string data;
        Writes sent;
        int sta;
    };
    const Case cases[] = {
        {"END with the last byte", 1, 0, "V0.300X", {{"V0.300X", true}}, END | CMPL},
        {"no END", 0, 0, "V0.300X", {{"V0.300X", false}}, CMPL},
        {"END with each EOS byte", 0, XEOS | '\n', "R0X\nC2X\nrest", {{"R0X\n", true}, {"C2X\n", true}, {"rest", false}},
         CMPL},
        {"and with the last", 1, XEOS | '\n', "R0X\nC2X", {{"R0X\n", true}, {"C2X", true}}, END | CMPL},
        {"seven bits compared", 0, XEOS | '\n', std::string("a\x8a") + "b", {{"a\x8a", true}, {"b", false}}, CMPL},
        {"eight with BIN", 0, XEOS | BIN | '\n', std::string("a\x8a") + "b", {{"a\x8a" "b", false}}, CMPL},
        {"EOS last: END", 0, XEOS | '\n', "R0X\n", {{"R0X\n", true}}, END | CMPL},
    };
    for (const Case &c : cases) {
        gpib.ibeot(ud, c.eot);
        gpib.ibeos(ud, c.eos);
        {
            const std::lock_guard<std::mutex> guard(fake.writesLock);
            fake.writes.clear();
        }
        EXPECT_EQ(gpib.ibwrt(ud, c.data.data(), static_cast<GpibCount>(c.data.size())), c.sta) << c.what;
        EXPECT_EQ(gpib.threadStatus().cnt, static_cast<long>(c.data.size())) << c.what;
        const std::lock_guard<std::mutex> guard(fake.writesLock);
        EXPECT_EQ(fake.writes, c.sent) << c.what;
    }
}

TEST(LanDriver, ReadsTheGatewayFromItsSetting)
{
    struct Case {
        const char *setting;
        bool ok;
        std::uint32_t address;
        std::uint16_t port;
    };
    for (const Case &c : {Case{"127.0.0.1", true, rpc::kLoopback, 0}, Case{"127.0.0.2:5025", true, 0x7f000002, 5025},
                          Case{"localhost:1", true, rpc::kLoopback, 1}, Case{"127.0.0.1:0", false, 0, 0},
                          Case{"127.0.0.1:70000", false, 0, 0}, Case{"127.0.0.1:", false, 0, 0}, Case{"", false, 0, 0}}) {
        const auto read = lan::gatewayFrom(c.setting);
        EXPECT_EQ(read.ok(), c.ok) << c.setting << ": " << read.error;
        if (read.ok()) {
            EXPECT_EQ(read.value->core.address, c.address) << c.setting;
            EXPECT_EQ(read.value->core.port, c.port) << c.setting;
        }
    }
    EXPECT_FALSE(lan::gatewayFrom(nullptr).ok());
}

TEST(LanDriver, ReadsEachBoardsGatewayFromTheFilesAndTheSettingOverThem)
{
    struct Case {
        const char *text;
        std::map<int, std::string> boards;  // empty: refused
    };
    const Case cases[] = {
        {"gpib0 = 127.0.0.2\n", {{0, "127.0.0.2"}}},
        {"# the lab's\n\n  gpib1=127.0.0.3:5000  # the second box\r\ngpib15 = localhost\n",
         {{1, "127.0.0.3:5000"}, {15, "localhost"}}},
        {"gpib16 = 127.0.0.1\n", {}},
        {"gpib0 127.0.0.1\n", {}},
        {"gpib0 = 127.0.0.1 gpib0\n", {}},
        {"board0 = 127.0.0.1\n", {}},
        {"gpib0 =\n", {}},
    };
    for (const Case &c : cases) {
        const auto read = lan::readGatewayFile(c.text);
        EXPECT_EQ(read.ok(), !c.boards.empty()) << c.text;
        if (read.ok()) {
            EXPECT_EQ(*read.value, c.boards) << c.text;
        }
    }
    EXPECT_NE(lan::readGatewayFile("gpib0 = 127.0.0.1\nnonsense\n").error.find("line 2"), std::string::npos);

    // The machine's file, then the user's over it, then the setting over both for board 0.
    const std::string folder = ::testing::TempDir();
    const std::string machine = folder + "/lan-machine.conf";
    const std::string user = folder + "/lan-user.conf";
    std::ofstream(machine) << "gpib0 = 127.0.0.2\ngpib1 = 127.0.0.3\n";
    std::ofstream(user) << "gpib1 = 127.0.0.4:7000\n";
    auto boards = lan::gatewaysOf(nullptr, {machine, user, folder + "/none.conf"});
    ASSERT_TRUE(boards.at(0).ok() && boards.at(1).ok());
    EXPECT_EQ(boards.at(0).value->core.address, 0x7f000002U);
    EXPECT_EQ(boards.at(1).value->core, (rpc::Endpoint{0x7f000004, 7000}));
    boards = lan::gatewaysOf("127.0.0.5", {machine, user});
    EXPECT_EQ(boards.at(0).value->core.address, 0x7f000005U);
    // A file that cannot be read as one leaves every board without a gateway, saying which file.
    std::ofstream(user) << "gpib1 = \n";
    boards = lan::gatewaysOf(nullptr, {machine, user});
    EXPECT_FALSE(boards.at(0).ok());
    EXPECT_NE(boards.at(1).error.find(user), std::string::npos) << boards.at(1).error;
    std::remove(machine.c_str());
    std::remove(user.c_str());
}

// What the guide's table and the manual page say the driver makes is what it makes: a call left
// out of either, or named there and failing with ECAP, is a user misled.
TEST(LanDriver, TheDocsNameEveryCallItMakesAndNoOther)
{
    const auto read = [](const std::string &file) {
        std::ifstream in(std::string(PICOAMP_SOURCE_DIR) + "/" + file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto between = [](const std::string &text, const std::string &from, const std::string &to) {
        const std::size_t at = text.find(from);
        return at == std::string::npos ? std::string() : text.substr(at, text.find(to, at) - at);
    };
    // Each name of a GPIB call in text that begins as marked (a table's first column: "| `"; the
    // page's emphasis: "*").
    const auto namesIn = [](const std::string &text, const std::string &mark, char end) {
        std::set<std::string> names;
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
            std::size_t k = at + mark.size();
            std::string name;
            for (; k < text.size() && text[k] != end && text[k] != '('; ++k)
                if (text[k] != '\\')
                    name += text[k];
            if (name.rfind("ib", 0) == 0 || name == "gpib_error_string")
                names.insert(name);
        }
        return names;
    };
    const std::set<std::string> made(lan::madeOperations().begin(), lan::madeOperations().end());
    const std::string guide = between(read("docs/gateway.md"), "| GPIB call | VXI-11 |", "\n\n");
    std::set<std::string> inTheGuide = namesIn(guide, "| `", '`');
    for (const std::string &more : namesIn(guide, ", `", '`'))
        inTheGuide.insert(more);
    EXPECT_EQ(inTheGuide, made) << "docs/gateway.md's table of what the LAN driver makes";
    const std::string page = between(read("docs/man/picoamp-lan.7.scd"), "The calls made are", "Every other");
    EXPECT_EQ(namesIn(page, "*", '*'), made) << "picoamp-lan(7)";
}

}  // namespace
