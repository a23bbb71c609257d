// SPDX-License-Identifier: MIT
// The classic API on the simulated board as a client program meets it: what each call returns, which
// descriptors it takes, what it reports in the status, and how the calls work together on the bus
// with the picoammeter behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gpib/api/codes.h"
#include "sim/bench_fixture.h"

namespace {

class Client : public ::testing::Test {
protected:
    void start(const sim::Settings &settings = testbench::instant())
    {
        bus = testbench::picoammeter(settings);
        ud = bus->ibdev(0, 22, 0, T10s, 1, 0);
    }
    // The vendor's status rules, where a case is written for them.
    static sim::Settings vendor()
    {
        sim::Settings settings = testbench::instant();
        settings.dialect = sim::Dialect::vendor;
        return settings;
    }
    void SetUp() override { start(); }

    sim::Status status() const { return bus->threadStatus(); }
    std::string write(const std::string &text)
    {
        bus->ibwrt(ud, text.data(), static_cast<GpibCount>(text.size()));
        return hexStatus();
    }
    std::string read()
    {
        char buffer[256] = {};
        bus->ibrd(ud, buffer, 255);
        return std::string(buffer, static_cast<std::size_t>(std::max(0L, status().cnt)));
    }
    std::string hexStatus() const
    {
        char text[32];
        std::snprintf(text, sizeof text, "%x/%d", static_cast<unsigned>(status().sta), status().err);
        return text;
    }

    std::unique_ptr<sim::Session> bus;
    int ud = -1;
};

TEST_F(Client, WritesEndWithEndAndOfflineReportsTheLastEnd)
{
    EXPECT_EQ(write("R0X"), "2100/0");
    bus->ibeot(ud, 0);
    EXPECT_EQ(write("R0X"), "100/0") << "no END without EOT";
    EXPECT_EQ(bus->ibonl(ud, 0), CMPL) << "the last write had no END";

    start();
    EXPECT_NE(read(), "");
    EXPECT_EQ(bus->ibonl(ud, 0), END | CMPL);
}

// Boards are descriptors 0 to 15, only board 0 is there, and options belong to boards or devices
// (the vendor's status words).
TEST_F(Client, OptionsFollowTheirBoardAndDeviceRules)
{
    start(vendor());
    struct Case {
        int descriptor, option;
        int sta, err, value;
    };
    const int dev = ud;
    const Case cases[] = {
        {0, IbcPAD, CMPL | CIC, 0, 0},     {0, IbcSC, CMPL | CIC, 0, 1},  {0, IbcAUTOPOLL, CMPL | CIC, 0, 1},
        {1, IbcPAD, ERR, ENEB, -1},        {15, IbcPAD, ERR, ENEB, -1},   {dev, IbcPAD, CMPL, 0, 22},
        {dev, IbcTMO, CMPL, 0, T10s},      {dev, IbcEOT, CMPL, 0, 1},     {dev, IbcSC, ERR, EARG, -1},
        {dev, IbcAUTOPOLL, ERR, EARG, -1}, {0, IbcUnAddr, ERR, EARG, -1}, {dev, 0x7777, ERR, EARG, -1},
        {99, IbcPAD, ERR, EDVR, -1},
    };
    for (const Case &c : cases) {
        int value = -1;
        bus->ibask(c.descriptor, c.option, &value);
        EXPECT_EQ(status().sta, c.sta) << c.descriptor << "/" << c.option;
        EXPECT_EQ(status().err, c.err) << c.descriptor << "/" << c.option;
        EXPECT_EQ(value, c.value) << c.descriptor << "/" << c.option;
    }
}

TEST_F(Client, SettingsReportThePreviousValueOrRefuse)
{
    struct Case {
        const char *what;
        int (sim::Session::*set)(int, int) noexcept;
        int value;
        int err;  // the previous value, or the error with ERR
        bool fails;
    };
    const Case cases[] = {
        {"timeout", &sim::Session::ibtmo, T3s, T10s, false},
        {"timeout past T1000s", &sim::Session::ibtmo, 18, EARG, true},
        {"address", &sim::Session::ibpad, 9, 22, false},
        {"address 31", &sim::Session::ibpad, 31, EARG, true},
        {"secondary 0x61", &sim::Session::ibsad, 0x61, 0, false},
        {"secondary 5", &sim::Session::ibsad, 5, EARG, true},
        {"END", &sim::Session::ibeot, 0, 1, false},
        {"EOS", &sim::Session::ibeos, REOS | '\n', 0, false},
        {"EOS past its bits", &sim::Session::ibeos, 0x10000, EARG, true},
    };
    for (const Case &c : cases) {
        start(vendor());
        (bus.get()->*c.set)(ud, c.value);
        EXPECT_EQ((status().sta & ERR) != 0, c.fails) << c.what;
        EXPECT_EQ(status().err, c.err) << c.what;
        // The open driver's library leaves iberr 0 after a setting that took.
        start();
        (bus.get()->*c.set)(ud, c.value);
        EXPECT_EQ(status().err, c.fails ? c.err : 0) << c.what;
    }
}

// What the simulated board cannot do fails as such; calls on the wrong kind of descriptor fail with EARG.
TEST_F(Client, WhatTheBenchCannotDoFailsHonestly)
{
    short word = 0;
    char byte = 0;
    struct Case {
        const char *what;
        std::function<int()> call;
        int err;
    };
    const std::vector<Case> cases = {
        {"pass control", [&] { return bus->ibpct(ud); }, ECAP},
        {"DMA", [&] { return bus->ibdma(0, 1); }, ECAP},
        {"event queue", [&] { return bus->ibevent(0, &word); }, ECAP},
        {"parallel poll configuration", [&] { return bus->ibppc(ud, 0x60); }, ECAP},
        {"device clear of the board", [&] { return bus->ibclr(0); }, EARG},
        {"trigger of the board", [&] { return bus->ibtrg(0); }, EARG},
        {"serial poll of the board", [&] { return bus->ibrsp(0, &byte); }, EARG},
        {"commands on a device", [&] { return bus->ibcmd(ud, "\x3f", 1); }, EARG},
        {"interface clear on a device", [&] { return bus->ibsic(ud); }, EARG},
        {"listener search past address 30", [&] { return bus->ibln(0, 31, 0, &word); }, EARG},
        {"wait for SRQI on a device", [&] { return bus->ibwait(ud, SRQI); }, EARG},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call() & ERR, ERR) << c.what;
        EXPECT_EQ(status().err, c.err) << c.what;
    }
    bus->PassControl(0, 22);
    EXPECT_EQ(status().err, ECAP);
}

TEST_F(Client, ListenersAndLinesAreTheBenchsOwn)
{
    short found = 0;
    for (int pad = 0; pad <= 30; ++pad) {
        bus->ibln(0, pad, 0, &found);
        EXPECT_EQ(found, pad == 22 ? 1 : 0) << pad;
    }
    short lines = 0;
    bus->iblines(0, &lines);
    EXPECT_EQ(lines & (ValidREN | ValidSRQ), ValidREN | ValidSRQ);
    EXPECT_EQ(lines & BusREN, BusREN) << "the system controller asserts REN";
    bus->ibsre(0, 0);
    bus->iblines(0, &lines);
    EXPECT_EQ(lines & BusREN, 0);
    // Without REN the instrument is in local and refuses programming: its error bit shows it.
    write("R1X");
    char poll = 0;
    bus->ibrsp(ud, &poll);
    EXPECT_EQ(poll & 0x20, 0x20);
}

// A service request: the instrument asks (M8, reading done), the driver's automatic poll takes the
// status byte, the device's status shows RQS until ibrsp hands the byte over.
TEST_F(Client, ServiceRequestReachesWaitAndSerialPoll)
{
    write("M8X");
    EXPECT_EQ(bus->ibwait(ud, RQS | TIMO) & (RQS | TIMO), TIMO) << "nothing asked yet";
    EXPECT_NE(read(), "");
    EXPECT_EQ(bus->ibwait(ud, RQS | TIMO) & RQS, RQS);
    short queued = 0;
    bus->ibspb(ud, &queued);
    EXPECT_EQ(queued, 1);
    char poll = 0;
    bus->ibrsp(ud, &poll);
    EXPECT_EQ(poll & 0x48, 0x48) << "RQS and reading done";
    EXPECT_EQ(bus->ibwait(ud, RQS | TIMO) & (RQS | TIMO), TIMO);

    // With the automatic poll off the line stays asserted for the board to see.
    start();
    bus->ibconfig(0, IbcAUTOPOLL, 0);
    write("M8X");
    read();
    EXPECT_EQ(bus->ibwait(0, SRQI | TIMO) & SRQI, SRQI);
    short srq = 0;
    bus->TestSRQ(0, &srq);
    EXPECT_EQ(srq, 1);
    short polled = 0;
    bus->ReadStatusByte(0, 22, &polled);
    EXPECT_EQ(polled & 0x40, 0x40);
    bus->TestSRQ(0, &srq);
    EXPECT_EQ(srq, 0) << "the poll released SRQ";
}

TEST_F(Client, MultiDeviceRoutinesTalkToTheInstrument)
{
    const Addr4882_t instrument[] = {22, NOADDR};
    const Addr4882_t everyone[] = {1, 5, 9, 22, 30, NOADDR};
    Addr4882_t found[4] = {};
    bus->FindLstn(0, everyone, found, 4);
    EXPECT_EQ(status().cnt, 1);
    EXPECT_EQ(found[0], 22);
    bus->FindLstn(0, everyone, found, 0);
    EXPECT_EQ(status().err, ETAB) << "no room for the listener found";

    bus->Send(0, 22, "G1X", 3, DABend);
    EXPECT_EQ(status().sta & (ERR | END), END);
    char reply[64] = {};
    bus->Receive(0, 22, reply, 63, STOPend);
    EXPECT_EQ(status().sta & (ERR | END), END);
    EXPECT_EQ(std::string(reply, 3), "+4.") << reply << ": G1 sends no prefix; zero check shows the offset";

    bus->SendList(0, instrument, "Q9", 2, NLend);  // no X: the instrument waits for it
    bus->DevClear(0, 22);
    EXPECT_EQ(status().sta & ERR, 0);
    bus->Trigger(0, 22);
    EXPECT_EQ(status().sta & ERR, 0);
    bus->Send(0, 9, "R0X", 3, DABend);
    EXPECT_EQ(status().err, ENOL) << "nobody at 9";
}

// The file transfers: a file's bytes as one write, one message (to END) into a file; a file that
// cannot be opened is a file system error.
TEST_F(Client, FilesGoToAndComeFromTheInstrument)
{
    const std::string commands = ::testing::TempDir() + "/commands.txt";
    const std::string reading = ::testing::TempDir() + "/reading.txt";
    std::FILE *file = std::fopen(commands.c_str(), "wb");
    std::fputs("G1X", file);
    std::fclose(file);
    EXPECT_EQ(bus->ibwrtf(ud, commands.c_str()), END | CMPL);
    EXPECT_EQ(bus->ibrdf(ud, reading.c_str()) & (ERR | END), END);
    char text[64] = {};
    file = std::fopen(reading.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, file), 14u);
    std::fclose(file);
    EXPECT_EQ(std::string(text), "+4.00000E-12\r\n") << "G1: no prefix; zero check shows the offset";

    EXPECT_EQ(bus->ibwrtf(ud, "/nonexistent/commands.txt") & ERR, ERR);
    EXPECT_EQ(status().err, EFSO);
    EXPECT_EQ(bus->ibrdf(ud, "/nonexistent/reading.txt") & ERR, ERR);
    EXPECT_EQ(status().err, EFSO);
}

// Nobody at the address: with the instrument powered on the bus its handshake takes the command
// bytes, the first write finds no listener and a poll no talker; with nobody powered, nothing is
// taken at all.
TEST_F(Client, NobodyAtTheAddressWithAndWithoutPower)
{
    for (const bool power : {true, false}) {
        sim::Settings settings = testbench::instant();
        settings.power = power;
        start(settings);
        const int nobody = bus->ibdev(0, 9, 0, T10s, 1, 0);
        bus->ibclr(nobody);
        EXPECT_EQ(status().sta, power ? CMPL : ERR | CMPL) << power;
        bus->ibwrt(nobody, "R0X", 3);
        EXPECT_EQ(status().err, ENOL) << power;
        char byte = 0;
        bus->ibrsp(nobody, &byte);
        EXPECT_EQ(status().err, power ? EABO : ENOL) << power;
    }
}

// In real time a timeout lasts its period: a client measuring its own T100ms sees it pass.
TEST_F(Client, RealTimeTimeoutsTakeTheirPeriod)
{
    sim::Settings settings;
    settings.reply = "";  // nothing to send
    start(settings);
    bus->ibtmo(ud, 9);  // T100ms
    const auto begin = std::chrono::steady_clock::now();
    char buffer[10];
    bus->ibrd(ud, buffer, 10);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(status().sta, ERR | TIMO | CMPL);
    EXPECT_GE(waited, std::chrono::milliseconds(100));

    const auto again = std::chrono::steady_clock::now();
    bus->ibwait(ud, RQS | TIMO);
    EXPECT_EQ(status().sta & TIMO, TIMO);
    EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(100));
}

// Several threads on one descriptor: each sees its own last call in the thread status, whatever the
// others did meanwhile, and the bus never mixes two calls.
TEST_F(Client, ThreadsHammeringOneDescriptorEachSeeTheirOwnStatus)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 400;
    std::vector<std::string> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds && wrong[t].empty(); ++round) {
                if (t == 0) {
                    bus->ibtmo(ud, 99);  // refused
                    const sim::Status s = bus->threadStatus();
                    if ((s.sta & ERR) == 0 || s.err != EARG)
                        wrong[t] = "ibtmo";
                    continue;
                }
                char buffer[100] = {};
                bus->ibrd(ud, buffer, sizeof buffer);
                const sim::Status s = bus->threadStatus();
                if (s.sta != (END | CMPL) || s.cnt != 18 || std::strncmp(buffer, "CDCA", 4) != 0)
                    wrong[t] = "ibrd: " + std::string(buffer) + " " + std::to_string(s.sta);
                short found = 0;
                bus->ibln(0, 22, 0, &found);
                if ((bus->threadStatus().sta & ERR) != 0 || found != 1)
                    wrong[t] = "ibln";
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], "") << "thread " << t;
}

}  // namespace
