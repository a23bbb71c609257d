// SPDX-License-Identifier: MIT
// The LAN driver against a small fake gateway of the tests' own (tests/lan/fake_gateway.h): each
// VXI-11 error a gateway may answer becomes the status, iberr and count the open driver gives for
// the same outcome (the table in tests/lan/error_table.h, which library_test.cpp walks through each
// library a program loads); and the gateway's address read from GPIB_LAN_GATEWAY.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gpib/api/codes.h"
#include "lan/driver.h"
#include "lan/error_table.h"
#include "lan/fake_gateway.h"

namespace {

namespace vxi11 = rpc::vxi11;
using lan_test::FakeGateway;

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
    char buffer[16] = {};
    for (const lan_test::ErrorRow &c : lan_test::kErrorRows) {
        fake.error = c.error;
        EXPECT_EQ(gpib.ibwrt(ud, "R0X", 3), c.sta) << "write, " << c.what;
        EXPECT_EQ(gpib.threadStatus().err, c.err) << "write, " << c.what;
        EXPECT_EQ(gpib.threadStatus().cnt, c.written) << "write, " << c.what;
        EXPECT_EQ(gpib.ibrd(ud, buffer, sizeof buffer), c.sta) << "read, " << c.what;
        EXPECT_EQ(gpib.threadStatus().err, c.err) << "read, " << c.what;
        EXPECT_EQ(gpib.threadStatus().cnt, c.read) << "read, " << c.what << ": what came";
    }
    fake.error = vxi11::noError;
    EXPECT_EQ(gpib.ibrd(ud, buffer, sizeof buffer), lan_test::kLastRead.sta);
    EXPECT_EQ(gpib.ibonl(ud, 0), lan_test::kOffline.sta) << lan_test::kOffline.what;
    EXPECT_EQ(gpib.ibwrt(ud, "R0X", 3), lan_test::kClosed.sta) << lan_test::kClosed.what;
    EXPECT_EQ(gpib.threadStatus().err, lan_test::kClosed.err);
    EXPECT_EQ(gpib.ibpct(ud), lan_test::kIncapable.sta) << lan_test::kIncapable.what;
    EXPECT_EQ(gpib.threadStatus().err, lan_test::kIncapable.err);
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
