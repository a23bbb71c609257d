// SPDX-License-Identifier: MIT
// The core channel's calls made on the bench, as a VXI-11 client's bytes arrive: the picoammeter's
// sequence as pyvisa-py sends it reads the reading a C program reads, and each refusal is the
// error a gateway answers.
#include <gtest/gtest.h>

#include <climits>

#include <string>

#include "rpc/vxi11.h"
#include "sim/bench_fixture.h"
#include "sim/gateway/core.h"
#include "sim/gateway/gateway_fixture.h"

namespace {

namespace vxi11 = rpc::vxi11;
using sim::gateway::Core;

using gateway_fixture::called;

// Each command is a device_write on one link, and the read after them must match the bytes the bus
// gives. The expected value follows the source voltage: 0.300 V reads 3.00000E-10, a billionth of
// an ampere for each volt. The link is destroyed at the end to show its id dies with it.
TEST(GatewayCore, RunsThePicoammetersSequenceAsPyvisaSendsItAndReadsTheReading)
{
    std::shared_ptr<sim::Driver> bench = testbench::picoammeter();
    sim::gateway::Links links;
    // The setup makes 22 the bench's device; the client is a name with its IPv4 address as a
    // number, here loopback.
    Core core(bench, links, {22, 0}, {"test", 0x7f000001});
    const auto link = called<vxi11::CreateLinkResp>(core, vxi11::createLink,
                                                    vxi11::CreateLinkParms{0x1a2b3c4d, false, 10000, "gpib0,22"});
    ASSERT_EQ(link.error, vxi11::noError);
    // VXI-11 asks a server to take at least 1024 bytes in one write.
    EXPECT_GE(link.maxRecvSize, 1024U);
    for (const char *command : {"R0X", "C2X", "C0X", "O1X", "V0.300X"}) {
        const auto wrote = called<vxi11::DeviceWriteResp>(
            core, vxi11::deviceWrite, vxi11::DeviceWriteParms{link.lid, 2000, 10000, vxi11::kEnd, command});
        EXPECT_EQ(wrote.error, vxi11::noError) << command;
        // The size answered is the count of bytes taken, so a partial write would show here even
        // with no error: "V0.300X" must give 7.
        EXPECT_EQ(wrote.size, std::string(command).size()) << command;
    }
    // The reply is 18 bytes, well under the 1024 asked for, so it is the line feed and END that
    // stop this read and not the count.
    const auto reading = called<vxi11::DeviceReadResp>(
        core, vxi11::deviceRead, vxi11::DeviceReadParms{link.lid, 1024, 2000, 10000, vxi11::kTermCharSet, '\n'});
    EXPECT_EQ(reading.error, vxi11::noError);
    EXPECT_EQ(reading.data, "NDCA+3.00000E-10\r\n");
    // The last byte is both the termination character and the one sent with END, so both reasons
    // are set together.
    EXPECT_EQ(reading.reason, vxi11::kReasonEnd | vxi11::kReasonTermChar);
    // A read of fewer bytes than the reply ends at its count, and the rest comes with the next.
    const auto first =
        called<vxi11::DeviceReadResp>(core, vxi11::deviceRead, vxi11::DeviceReadParms{link.lid, 4, 2000, 10000, 0, 0});
    // The read before took its reply whole, so this one starts a new reading: 4 of its 18 bytes
    // come now and 14 stay for the next read.
    EXPECT_EQ(first.data, "NDCA");
    EXPECT_EQ(first.reason, vxi11::kReasonRequestCount);
    const auto rest = called<vxi11::DeviceReadResp>(core, vxi11::deviceRead,
                                                    vxi11::DeviceReadParms{link.lid, 1024, 2000, 10000, 0, 0});
    EXPECT_EQ(rest.data, "+3.00000E-10\r\n");
    // Without kTermCharSet the line feed is plain data, and END is the one reason left.
    EXPECT_EQ(rest.reason, vxi11::kReasonEnd);
    // The generic parameters put the flags and the lock timeout before the I/O timeout, unlike
    // read and write: here 10000 ms is for the lock and 2000 ms for the I/O.
    const auto polled = called<vxi11::DeviceReadStbResp>(core, vxi11::deviceReadStb,
                                                         vxi11::DeviceGenericParms{link.lid, 0, 10000, 2000});
    EXPECT_EQ(polled.error, vxi11::noError);
    for (const std::uint32_t procedure :
         {vxi11::deviceClear, vxi11::deviceTrigger, vxi11::deviceLocal, vxi11::deviceRemote})
        EXPECT_EQ(
            called<vxi11::DeviceError>(core, procedure, vxi11::DeviceGenericParms{link.lid, 0, 10000, 2000}).error,
            vxi11::noError)
            << procedure;
    EXPECT_EQ(called<vxi11::DeviceError>(core, vxi11::destroyLink, vxi11::DeviceLink{link.lid}).error, vxi11::noError);
    // A second destroy of the same id must be refused, not taken as done.
    EXPECT_EQ(called<vxi11::DeviceError>(core, vxi11::destroyLink, vxi11::DeviceLink{link.lid}).error,
              vxi11::invalidLinkIdentifier);
}

TEST(GatewayCore, AnswersEachCallItCannotMakeWithAGatewaysError)
{
    std::shared_ptr<sim::Driver> bench = testbench::picoammeter();
    sim::gateway::Links links;
    Core core(bench, links, {22, 0}, {"test", 0x7f000001});
    EXPECT_EQ(
        called<vxi11::CreateLinkResp>(core, vxi11::createLink, vxi11::CreateLinkParms{1, false, 0, "gpib1,22"}).error,
        vxi11::deviceNotAccessible);
    // "inst0" names no address, so it opens the device of the setup, 22.
    const auto link =
        called<vxi11::CreateLinkResp>(core, vxi11::createLink, vxi11::CreateLinkParms{1, false, 0, "inst0"});
    ASSERT_EQ(link.error, vxi11::noError);
    // Nobody at 9 talks: the read waits out its timeout and says so.
    const auto nobody =
        called<vxi11::CreateLinkResp>(core, vxi11::createLink, vxi11::CreateLinkParms{1, false, 0, "gpib0,9"});
    ASSERT_EQ(nobody.error, vxi11::noError);
    const auto nothing =
        called<vxi11::DeviceReadResp>(core, vxi11::deviceRead, vxi11::DeviceReadParms{nobody.lid, 1024, 100, 0, 0, 0});
    EXPECT_EQ(nothing.error, vxi11::ioTimeout);
    EXPECT_EQ(nothing.data, "");
    EXPECT_EQ(called<vxi11::DeviceWriteResp>(core, vxi11::deviceWrite,
                                             vxi11::DeviceWriteParms{link.lid + 7, 100, 0, vxi11::kEnd, "R0X"})
                  .error,
              vxi11::invalidLinkIdentifier);
    // One byte past the limit is enough: the write is refused whole, with a size of 0, and not cut
    // to fit.
    vxi11::DeviceWriteParms tooLong{link.lid, 100, 0, vxi11::kEnd, std::string(Core::kMaxRecvSize + 1, 'X')};
    const auto refused = called<vxi11::DeviceWriteResp>(core, vxi11::deviceWrite, tooLong);
    EXPECT_EQ(refused.error, vxi11::parameterError);
    EXPECT_EQ(refused.size, 0U);
    // These arguments are too short to hold even a link id, so decoding fails before a link is
    // looked up.
    EXPECT_EQ(core.call(vxi11::deviceWrite, "\x00\x00").how, rpc::Accepted::garbageArguments);
    // VXI-11's core channel has no procedure 21; its numbers go from 20 to 22.
    EXPECT_EQ(core.call(21, {}).how, rpc::Accepted::procedureUnavailable);
}

// A bench whose driver lies about a read's count (GPIB_SIM_COUNT, a program's own setting the
// gateway's connections take): a count below zero becomes an I/O error, never an empty read that
// succeeded; one past what was asked, the bytes asked for.
TEST(GatewayCore, AReadItsDriverMiscountsIsNeverAnEmptySuccess)
{
    struct Case {
        long count;
        std::int32_t error;
        std::size_t bytes;
    };
    for (const Case c : {Case{-1, vxi11::ioError, 0}, Case{INT_MIN, vxi11::ioError, 0}, Case{500, vxi11::noError, 64},
                         Case{5, vxi11::noError, 5}}) {
        sim::Settings settings = testbench::instant();
        // The setting is text such as "ibrd#1=-1", so the lie is told about a read, and the write
        // below goes through as usual.
        settings.miscounts = *sim::parseMiscounts("ibrd#1=" + std::to_string(c.count)).value;
        std::shared_ptr<sim::Driver> bench = testbench::picoammeter(settings);
        sim::gateway::Links links;
        Core core(bench, links, {22, 0}, {"test", 0x7f000001});
        const auto link =
            called<vxi11::CreateLinkResp>(core, vxi11::createLink, vxi11::CreateLinkParms{1, false, 0, "gpib0,22"});
        ASSERT_EQ(link.error, vxi11::noError);
        EXPECT_EQ(called<vxi11::DeviceWriteResp>(core, vxi11::deviceWrite,
                                                 vxi11::DeviceWriteParms{link.lid, 1000, 0, vxi11::kEnd, "R0X"})
                      .error,
                  vxi11::noError);
        const auto read =
            called<vxi11::DeviceReadResp>(core, vxi11::deviceRead, vxi11::DeviceReadParms{link.lid, 64, 1000, 0, 0, 0});
        // The read asks for 64 bytes: a count of 500 is held to 64, and 5 stays 5.
        EXPECT_EQ(read.error, c.error) << c.count;
        EXPECT_EQ(read.data.size(), c.bytes) << c.count;
    }
}

TEST(GatewayCore, TimeoutsInMillisecondsBecomeTheCodeThatWaitsAtLeastAsLong)
{
    struct Case {
        std::uint32_t ms;
        int code;
    };
    // The codes are NI-488's: 2000 ms is past 1 s, so it takes 12 (3 s); 10000 ms fits 13 (10 s)
    // exactly, and 10001 needs 14 (30 s). Zero takes the shortest wait, 1, and not 0, which would
    // wait for ever. Beyond 1000 s there is no longer code, so 17 is the ceiling.
    for (const Case c :
         {Case{0, 1}, Case{1, 5}, Case{2000, 12}, Case{10000, 13}, Case{10001, 14}, Case{4000000000U, 17}})
        EXPECT_EQ(sim::gateway::timeoutCodeFor(c.ms), c.code) << c.ms;
}

}  // namespace
