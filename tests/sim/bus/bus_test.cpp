// SPDX-License-Identifier: MIT
// Board 0 of the simulated bench with a scripted stand-in instrument: descriptors, addressing, END,
// timeouts, the status word and the fault script, as a program on a real bus would meet them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpib/api/codes.h"
#include "sim/bench_fixture.h"

namespace {

// Says what it is given to say and remembers what it heard.
class Stand_in : public sim::Instrument {
public:
    // Neither pointer is owned. Both lead to members of the fixture, which outlive the sessions
    // the tests keep as locals, so a test can look at heard while the session holds the
    // instrument.
    Stand_in(std::vector<std::string> *heard, std::string *says) : heard_(heard), says_(says) {}
    std::string listen(std::string_view bytes, bool /*end*/) override
    {
        heard_->emplace_back(bytes);
        return "heard";
    }
    // The text is looked up at each talk and given in full again each time, so a second complete
    // message shows that nothing was left over from the first.
    Message talk() override { return {*says_, "said", true, std::nullopt}; }
    void clear() override { heard_->emplace_back("<clear>"); }

private:
    std::vector<std::string> *heard_;
    std::string *says_;
};

class Board : public ::testing::Test {
protected:
    // Each call makes a separate session with a new Stand_in, but all of them write to the same
    // heard and speak the same says.
    std::unique_ptr<sim::Session> makeBus(const sim::Settings &settings = testbench::instant())
    {
        return testbench::with(std::make_unique<Stand_in>(&heard, &says), settings);
    }
    static int open(sim::Session &bus, int pad = 22) { return bus.ibdev(0, pad, 0, T10s, 1, 0); }
    // The settings for one scripted fault: the call's name, which call of that name fails counting
    // from 1, then the error and the status bits that go with it.
    static sim::Settings failing(sim::Fault fault)
    {
        sim::Settings settings = testbench::instant();
        settings.faults = {std::move(fault)};
        return settings;
    }

    std::vector<std::string> heard;
    // 17 bytes with CR and LF; the counts in the tests below rest on this length.
    std::string says = "NDCA+3.0000E-10\r\n";
    // Reads ask for 100 bytes at most, so the last byte stays zero.
    char buffer[101] = {};
};

TEST_F(Board, OpensOnlyWhatTheDriverCanOpen)
{
    struct Case {
        int board, pad, sad, tmo, eos, err;
    };
    // Each row has one thing wrong: a board that is not there, a primary address outside 0 to 30
    // on either side, a secondary address of 5, and an end-of-string value with a bit above the
    // low 16.
    const Case cases[] = {
        {1, 22, 0, T10s, 0, EDVR}, {0, 31, 0, T10s, 0, EARG},       {0, -1, 0, T10s, 0, EARG},
        {0, 22, 5, T10s, 0, EARG}, {0, 22, 0, T10s, 0x10000, EARG},
    };
    auto bus = makeBus();
    for (const Case &c : cases) {
        EXPECT_EQ(bus->ibdev(c.board, c.pad, c.sad, c.tmo, 1, c.eos), -1) << c.board << "/" << c.pad;
        // The open driver's library: a board it has no configuration for is a system error.
        EXPECT_EQ(bus->threadStatus().sta, c.err == EDVR ? ERR : ERR | CMPL);
        EXPECT_EQ(bus->threadStatus().err, c.err) << c.board << "/" << c.pad;
    }
    // Opening does not look for a listener: that shows at the first I/O, as on a real bus->
    EXPECT_GE(bus->ibdev(0, 5, 0x60, T10s, 1, 0), 0);
    EXPECT_EQ(bus->threadStatus().sta, CMPL);
}

TEST_F(Board, ReadStopsAtCountWithoutEndAndKeepsTheRest)
{
    auto bus = makeBus();
    const int ud = open(*bus);
    // 10 of the 17 bytes fit, so the status has no END. The next read asks for 100 and gets the
    // other 7 with END; had the rest been dropped, the instrument would have been asked again and
    // the count would be 17.
    bus->ibrd(ud, buffer, 10);
    EXPECT_EQ(bus->threadStatus().sta, CMPL);
    EXPECT_EQ(bus->threadStatus().cnt, 10);
    EXPECT_EQ(std::string(buffer, 10), "NDCA+3.000");

    bus->ibrd(ud, buffer, 100);
    EXPECT_EQ(bus->threadStatus().sta, END | CMPL);
    EXPECT_EQ(bus->threadStatus().cnt, 7);
    EXPECT_EQ(std::string(buffer, 7), "0E-10\r\n");
}

TEST_F(Board, NothingToSendTimesOut)
{
    // An instrument with nothing to say. Time is instant here, so the ten-second timeout passes
    // without a wait.
    says.clear();
    auto bus = makeBus();
    bus->ibrd(open(*bus), buffer, 100);
    EXPECT_EQ(bus->threadStatus().sta, ERR | TIMO | CMPL);
    EXPECT_EQ(bus->threadStatus().err, EABO);
    EXPECT_EQ(bus->threadStatus().cnt, 0);
}

TEST_F(Board, NobodyAtTheAddressMeansNoListenerAndNoTalker)
{
    auto bus = makeBus();
    const int ud = open(*bus, 9);
    // The instrument at 22 handshakes the command bytes, as every powered device does.
    EXPECT_EQ(bus->ibclr(ud), CMPL);
    EXPECT_EQ(bus->ibtrg(ud), CMPL);
    bus->ibwrt(ud, "R0X", 3);
    EXPECT_EQ(bus->threadStatus().sta, ERR | CMPL);
    EXPECT_EQ(bus->threadStatus().err, ENOL);
    bus->ibrd(ud, buffer, 100);
    EXPECT_EQ(bus->threadStatus().sta, ERR | TIMO | CMPL);
    EXPECT_EQ(bus->threadStatus().err, EABO);
    char spr = 0;
    bus->ibrsp(ud, &spr);
    EXPECT_EQ(bus->threadStatus().sta, ERR | TIMO | CMPL);
    // The instrument at 22 took part in the handshake but was never addressed, so neither the
    // clear nor the data got to it.
    EXPECT_TRUE(heard.empty());
}

TEST_F(Board, ABusWithoutPowerTakesNoCommandBytes)
{
    sim::Settings off = testbench::instant();
    off.power = false;
    auto bus = makeBus(off);
    const int ud = open(*bus);
    EXPECT_GE(ud, 0) << "the board is there";
    // Without power nothing accepts even the command bytes that address a device. So the clear,
    // which succeeds on a live bus with an empty address, fails as well, and the read ends with
    // ENOL rather than a timeout.
    for (int sta : {bus->ibclr(ud), bus->ibwrt(ud, "R0X", 3), bus->ibrd(ud, buffer, 10)}) {
        EXPECT_EQ(sta, ERR | CMPL);
        EXPECT_EQ(bus->threadStatus().err, ENOL);
    }
    // Starts at 1 so that the 0 below must have been written by ibln.
    short found = 1;
    bus->ibln(0, 22, 0, &found);
    EXPECT_EQ(found, 0);
}

TEST_F(Board, ScriptedFaultFailsExactlyTheNthCallWithoutReachingTheInstrument)
{
    auto bus = makeBus(failing({"ibwrt", 2, EABO, TIMO}));
    const int ud = open(*bus);
    for (const char *command : {"R0X", "C2X", "C0X"})
        bus->ibwrt(ud, command, 3);
    // The second write is missing from the list, so the fault takes the place of the call instead
    // of following it. The fourth write goes through: the fault strikes once.
    EXPECT_EQ(heard, (std::vector<std::string>{"R0X", "C0X"}));
    bus->ibwrt(ud, "C2X", 3);
    EXPECT_EQ(bus->threadStatus().sta, END | CMPL);

    // Calls are counted per session: this one starts again at 1, although its instrument writes to
    // the same heard.
    auto first = makeBus(failing({"ibwrt", 1, EABO, TIMO}));
    first->ibwrt(open(*first), "R0X", 3);
    EXPECT_EQ(first->threadStatus().sta, ERR | TIMO) << "exactly as the script says";
    EXPECT_EQ(first->threadStatus().err, EABO);
    EXPECT_EQ(first->threadStatus().cnt, 0);
}

TEST_F(Board, ScriptedReplyStandsInForTheInstrumentsOwn)
{
    sim::Settings settings = testbench::instant();
    // The scripted text replaces what the instrument would say: 6 bytes arrive, not the 17 of
    // says.
    settings.reply = "NDCA\r\n";
    auto bus = makeBus(settings);
    bus->ibrd(open(*bus), buffer, 100);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(bus->threadStatus().cnt)), "NDCA\r\n");
}

TEST_F(Board, DeviceClearDropsUnreadOutputAndReachesTheInstrument)
{
    auto bus = makeBus();
    const int ud = open(*bus);
    // Takes 4 bytes and leaves 13 waiting. After the clear a read gets 17, a new message from its
    // start; 13 would mean that the old rest had survived.
    bus->ibrd(ud, buffer, 4);
    bus->ibclr(ud);
    EXPECT_EQ(heard, std::vector<std::string>{"<clear>"});
    bus->ibrd(ud, buffer, 100);
    EXPECT_EQ(bus->threadStatus().cnt, 17);
}

TEST_F(Board, OfflineFreesTheDescriptorForTheNextOpen)
{
    // Both dialects must free and hand out numbers alike; what differs is the error for a
    // descriptor that has been freed.
    for (const sim::Dialect dialect : {sim::Dialect::openDriver, sim::Dialect::vendor}) {
        sim::Settings settings = testbench::instant();
        settings.dialect = dialect;
        auto bus = makeBus(settings);
        const int ud = open(*bus);
        EXPECT_EQ(bus->ibonl(ud, 0), CMPL);
        // The open driver's library calls a freed descriptor an invalid argument, the vendor's a
        // driver error.
        const bool openDriver = dialect == sim::Dialect::openDriver;
        // A second ibonl on the same descriptor counts as use after freeing, too.
        for (int sta : {bus->ibwrt(ud, "R0X", 3), bus->ibrd(ud, buffer, 100), bus->ibclr(ud), bus->ibonl(ud, 0)}) {
            EXPECT_EQ(sta, openDriver ? ERR | CMPL : ERR);
            EXPECT_EQ(bus->threadStatus().err, openDriver ? EARG : EDVR);
        }
        // Numbers are handed out again, lowest first, as the real drivers do.
        EXPECT_EQ(open(*bus), ud);
        EXPECT_EQ(open(*bus), ud + 1);
        EXPECT_EQ(bus->ibonl(ud, 0), CMPL);
        EXPECT_EQ(open(*bus), ud);
    }
}

TEST_F(Board, InstrumentListensAtTheAddressItIsSetTo)
{
    sim::Settings settings = testbench::instant();
    settings.address = 9;
    auto bus = makeBus(settings);
    // The write to 22 finds no listener, so it leaves no trace in heard, and the single entry
    // checked at the end is the one sent to 9.
    bus->ibwrt(open(*bus, 22), "R0X", 3);
    EXPECT_EQ(bus->threadStatus().err, ENOL);
    bus->ibwrt(open(*bus, 9), "R0X", 3);
    EXPECT_EQ(bus->threadStatus().sta, END | CMPL);
    EXPECT_EQ(heard, std::vector<std::string>{"R0X"});
}

TEST_F(Board, AbsentBoardRefusesEveryDevice)
{
    // Built directly rather than through makeBus, which puts an instrument on a board that is
    // present. Here there are no stations and no transcript, and the last argument says the board
    // is absent.
    sim::Session bus(testbench::instant(), {}, nullptr, false);
    EXPECT_EQ(open(bus), -1);
    EXPECT_EQ(bus.threadStatus().err, EDVR);
}

}  // namespace
