// SPDX-License-Identifier: MIT
// The RPC layer against the bytes real peers send: each message to and from its bytes (the golden
// vectors are what pyvisa-py and liblxi were seen sending, and what a gateway answers them), the
// TCP records as peers cut them, and what no peer may make the reader do.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/message.h"
#include "rpc/portmap.h"
#include "rpc/record.h"
#include "rpc/vxi11.h"

namespace {

using namespace rpc::vxi11;
using rpc::portmap::Mapping;

// "00000001 0000 07d0" as its bytes; spaces are for the reader.
std::string bytesOf(std::string_view hex)
{
    // Two passes: the first keeps nothing but the hex digits, the second turns each pair into a
    // byte. "0a 1f" becomes the digits 0a1f and then the bytes 0x0a and 0x1f. Pairs are formed
    // after the spaces are gone, so a space may fall anywhere.
    std::string bytes;
    std::string digits;
    for (const char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0)
            digits += c;
    // k + 1 keeps the pair inside the string: an odd digit left at the end is dropped, and an
    // empty string gives no bytes.
    for (std::size_t k = 0; k + 1 < digits.size(); k += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(k, 2), nullptr, 16));
    return bytes;
}

// The message the bytes decode to, written again.
template <typename Message>
std::string decodedAndWritten(std::string_view bytes)
{
    // A refused message comes back as text with the decoder's error in it. That text cannot equal
    // the golden bytes, so the comparison fails and prints the reason instead of reading an absent
    // value.
    const sim::Result<Message> read = rpc::decode<Message>(bytes);
    return read.ok() ? rpc::encode(*read.value) : "not decoded: " + read.error;
}

// One golden vector with its message type erased: the message is kept as bytes already encoded and
// the decoder as a plain function pointer, so messages of different types can share one list and
// one loop.
struct Vector {
    const char *name;
    const char *hex;
    std::string encoded;                       // the message as this end writes it
    std::string (*decoded)(std::string_view);  // and the bytes read back and written again
};

// Message is deduced from the argument, which picks the matching decodedAndWritten as well. The
// encoding is done here, while the list is being built, so the message itself need not outlive the
// call.
template <typename Message>
Vector vector(const char *name, const char *hex, const Message &message)
{
    return {name, hex, rpc::encode(message), &decodedAndWritten<Message>};
}

TEST(Codec, EveryMessageIsTheBytesPeersSendAndReadsBackAsItself)
{
    // The words are big-endian and variable data follows its length, filled up with zeros to a
    // multiple of four. "inst0" is length 5 and three zeros; "gpib0,22" is length 8 and none; the
    // 9 bytes of "V0.300X\r\n" take 12. Data holding a NUL is given as std::string with a size,
    // since a plain literal would end at the NUL.
    const std::vector<Vector> vectors = {
        // What liblxi sends to open gpib0,22: its clientId is a pointer, here one with bit 31 set.
        vector("create_link from liblxi", "e5a1c2b0 00000000 00000000 00000008 67706962302c3232",
               CreateLinkParms{static_cast<std::int32_t>(0xe5a1c2b0U), false, 0, "gpib0,22"}),
        vector("create_link from pyvisa-py, padded", "1a2b3c4d 00000000 00002710 00000005 696e737430 000000",
               CreateLinkParms{0x1a2b3c4d, false, 10000, "inst0"}),
        vector("create_link's answer", "00000000 00000001 0000d431 00000400", CreateLinkResp{0, 1, 0xd431, 1024}),
        vector("device_write of V0.300X CR LF with END, from pyvisa-py",
               "00000001 000007d0 00002710 00000008 00000009 56302e333030580d 0a000000",
               DeviceWriteParms{1, 2000, 10000, kEnd, "V0.300X\r\n"}),
        vector("device_write from liblxi, waitlock and END", "00000002 00000bb8 00000000 00000009 00000004 52305800",
               DeviceWriteParms{2, 3000, 0, kWaitLock | kEnd, std::string("R0X\0", 4)}),
        vector("device_write's answer", "00000000 00000009", DeviceWriteResp{0, 9}),
        vector("device_read up to LF, from pyvisa-py", "00000001 00000400 000007d0 00002710 00000080 0000000a",
               DeviceReadParms{1, 1024, 2000, 10000, kTermCharSet, '\n'}),
        vector("device_read's answer, a reading with END",
               "00000000 00000004 00000012 4e444341 2b332e30 30303030 452d3130 0d0a0000",
               DeviceReadResp{0, kReasonEnd, "NDCA+3.00000E-10\r\n"}),
        vector("device_read's answer on a timeout, nothing read", "0000000f 00000000 00000000",
               DeviceReadResp{ioTimeout, 0, ""}),
        vector("readstb, clear, trigger: lock_timeout before io_timeout", "00000001 00000000 00002710 000007d0",
               DeviceGenericParms{1, 0, 10000, 2000}),
        vector("readstb's answer", "00000000 00000050", DeviceReadStbResp{0, 0x50}),
        vector("an error alone", "0000000b", DeviceError{deviceLockedByAnotherLink}),
        vector("device_lock, waiting", "00000001 00000001 000003e8", DeviceLockParms{1, kWaitLock, 1000}),
        vector("unlock, destroy_link, abort", "00000007", DeviceLink{7}),
        vector("enable_srq with a handle", "00000001 00000001 00000004 68616e64",
               DeviceEnableSrqParms{1, true, "hand"}),
        vector("docmd: command bytes under ATN",
               "00000000 00000000 000007d0 00002710 00020000 00000001 00000001 00000003 3f5f4000",
               DeviceDocmdParms{0, 0, 2000, 10000, 0x020000, true, 1, "\x3f\x5f\x40"}),
        vector("docmd's answer", "00000000 00000002 00010000", DeviceDocmdResp{0, std::string("\x00\x01", 2)}),
        vector("create_intr_chan", "7f000001 00009c40 000607b1 00000001 00000000",
               DeviceRemoteFunc{0x7f000001, 40000, kInterruptProgram, 1, 0}),
        vector("device_intr_srq", "00000004 68616e64", DeviceSrqParms{"hand"}),
        vector("portmapper GETPORT of the core channel", "000607af 00000001 00000006 00000000",
               Mapping{kCoreProgram, kVersion, rpc::portmap::kTcp, 0}),
    };
    // The two checks need each other. The first ties the encoder to the golden bytes; the second,
    // with the encoder so tied, shows that the decoder lost or swapped nothing. Were the decoder
    // to exchange the two timeouts of readstb, 00002710 000007d0 would come back as 000007d0
    // 00002710.
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(v.encoded, bytesOf(v.hex));
        EXPECT_EQ(v.decoded(bytesOf(v.hex)), bytesOf(v.hex));
    }
}

// Each case in the list is read as CreateLinkParms, laid out as a 32-bit number, a boolean,
// another number and then a counted name. The fourth word is therefore the name's length, and most
// of the cases turn on it.
TEST(Codec, WhatAPeerSendsAmissIsRefusedWithoutTakingMoreThanCame)
{
    struct Case {
        const char *name;
        std::string bytes;
        // Whether decoding must succeed; what was decoded is not compared.
        bool read;
    };
    // One byte over the limit. The writer puts the fields down one by one, so length and padding
    // agree with the data and the size of the name is the one thing left to refuse.
    const std::string longName(kLongestDeviceName + 1, 'g');
    rpc::XdrWriter tooLong;
    tooLong.i32(1);
    tooLong.boolean(false);
    tooLong.u32(0);
    tooLong.opaque(longName);
    // The first case claims 0x7fffffff bytes where 4 came, so the length has to be held against
    // what is left before it is used. With ffffffff, rounding up to a multiple of four in 32 bits
    // would wrap round to 0 and look harmless. Five bytes of name need eight on the wire, so
    // "inst0" without its three is refused too. The last three cases are deviations the decoder
    // must accept.
    const std::vector<Case> cases = {
        {"a length that claims more than came", bytesOf("00000001 00000000 00000000 7fffffff 67706962"), false},
        {"a length of 4 GiB", bytesOf("00000001 00000000 00000000 ffffffff"), false},
        {"a name without its padding", bytesOf("00000001 00000000 00000000 00000005 696e737430"), false},
        {"cut short in a field", bytesOf("00000001 000000"), false},
        {"a device name longer than taken", tooLong.bytes(), false},
        {"padding that is not zeros, as some gateways send", bytesOf("00000001 00000000 00000000 00000001 67ffffff"),
         true},
        {"a boolean of 2, taken as true", bytesOf("00000001 00000002 00000000 00000000"), true},
        {"bytes after the last field, as some gateways pad", bytesOf("00000001 00000000 00000000 00000000 00000000"),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rpc::decode<CreateLinkParms>(c.bytes).ok(), c.read);
    }
    // 0x29 is 41, and 41 bytes fill up to 44, so the data is all there and the length is the
    // reason for refusal. The padding here is 'h' rather than zero, which the cases above show to
    // be accepted in a name.
    const std::string handle41 = bytesOf("00000001 00000001 00000029") + std::string(44, 'h');
    EXPECT_FALSE(rpc::decode<DeviceEnableSrqParms>(handle41).ok()) << "a handle of more than 40 bytes";
}

TEST(Records, ArePutTogetherHoweverAPeerCutsThemAndRefusedWhenTooLong)
{
    // The call is checked against its bytes first, since the record cases below reuse it. Its ten
    // header words are the transaction number, 0 for a call, RPC version 2, program, version,
    // procedure, and four zeros for empty credentials and an empty verifier. With the four words
    // of the mapping that makes 56 bytes.
    const std::string call = rpc::callOf(
        {0x12345678, rpc::kRpcVersion, rpc::portmap::kProgram, rpc::portmap::kVersion, rpc::portmap::getPort},
        rpc::encode(Mapping{kCoreProgram, kVersion, rpc::portmap::kTcp, 0}));
    EXPECT_EQ(call, bytesOf("12345678 00000000 00000002 000186a0 00000002 00000003 00000000 00000000 00000000 "
                            "00000000 000607af 00000001 00000006 00000000"));
    // A stream, the way it is cut on arrival, and what the reader must have handed out by the end
    // of it. A stream that stops in the middle of a record is no refusal: it gives no record and
    // no error.
    struct Case {
        const char *name;
        std::string stream;
        std::size_t piece;  // the stream arrives in pieces of this many bytes
        std::vector<std::string> records;
        bool refused;
    };
    // Six bytes and eight, each record with its own four-byte mark, so a piece of 64 delivers both
    // at once.
    const std::string two = rpc::recordOf("ab") + rpc::recordOf("cdef");
    // The top bit of a mark says "last fragment" and the other 31 bits give its length: 80000002
    // ends a record with 2 bytes, 00000002 leaves it open. The call cut by 5 makes eleven
    // fragments of 5 and one of 1, and pieces of 3 split marks as well as data. At the limit of
    // 0x10000, the mark 80010001 is refused before any data has come, and 0x8000 + 0x8001 is one
    // too many though each fragment alone would pass.
    const std::vector<Case> cases = {
        {"one fragment at once", rpc::recordOf(call), 1 << 20, {call}, false},
        {"one fragment a byte at a time", rpc::recordOf(call), 1, {call}, false},
        {"in fragments of 5 bytes, 3 at a time", rpc::recordOf(call, 5), 3, {call}, false},
        {"two records in one read", two, 64, {"ab", "cdef"}, false},
        {"an empty fragment before the last", bytesOf("00000000 80000002 6869"), 64, {"hi"}, false},
        {"an empty record", bytesOf("80000000"), 64, {""}, false},
        {"a record not yet ended", bytesOf("00000002 6869"), 64, {}, false},
        {"a fragment longer than the most", bytesOf("80010001"), 64, {}, true},
        {"a fragment as long as the most",
         bytesOf("80010000") + std::string(0x10000, 'x'),
         4096,
         {std::string(0x10000, 'x')},
         false},
        {"fragments that add up to more than the most",
         bytesOf("00008000") + std::string(0x8000, 'x') + bytesOf("80008001"),
         4096,
         {},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader for each case, because it carries a half-finished record from one add to
        // the next. The argument is the most bytes a whole record may have.
        rpc::RecordReader reader(0x10000);
        bool refused = false;
        std::vector<std::string> records;
        // Feeding stops at the first refusal. substr shortens the last piece by itself, so the
        // stream's length need not be a multiple of the piece.
        for (std::size_t at = 0; at < c.stream.size() && !refused; at += c.piece) {
            refused = !reader.add(std::string_view(c.stream).substr(at, c.piece)).ok();
            // One add may complete several records or none, so the reader is drained after each
            // piece. Taking a single record per add would leave "cdef" behind in the case of two
            // records in one read.
            while (const auto record = reader.next())
                records.push_back(*record);
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(records, c.records);
    }
}

TEST(Messages, CallsAndRepliesCarryTheirHeadersAndWhatFollows)
{
    const std::string args = rpc::encode(DeviceLink{3});
    const std::string call = rpc::callOf({7, rpc::kRpcVersion, kCoreProgram, kVersion, destroyLink}, args);
    // The reader keeps its place: readCall takes the header and leaves r at the first byte of the
    // arguments, which is why rest() below must equal args exactly.
    rpc::XdrReader r(call);
    const sim::Result<rpc::CallHeader> header = rpc::readCall(r);
    // Fatal, because the lines after it look into the value, which a failed read does not have.
    ASSERT_TRUE(header.ok()) << header.error;
    EXPECT_EQ(header.value->xid, 7U);
    EXPECT_EQ(header.value->program, kCoreProgram);
    EXPECT_EQ(header.value->procedure, static_cast<std::uint32_t>(destroyLink));
    EXPECT_EQ(r.rest(), args);

    // What readReply must make of the bytes: read is whether it takes them at all, and the last
    // three fields count only when it does.
    struct Reply {
        const char *name;
        std::string bytes;
        bool read;
        bool accepted;
        rpc::Accepted how;
        std::string rest;
    };
    // The second word tells a call (0) from a reply (1), which is what refuses the call given
    // here. A denied reply leaves how at success, so accepted must be looked at first; its rest
    // starts with the reason, 0, then the lowest and highest RPC version. The last case is well
    // formed up to its status, 9, which is no accept status of RPC.
    const std::vector<Reply> replies = {
        {"success with results", rpc::replyOf(7, rpc::Accepted::success, rpc::encode(DeviceError{0})), true, true,
         rpc::Accepted::success, bytesOf("00000000")},
        {"procedure unavailable", rpc::replyOf(8, rpc::Accepted::procedureUnavailable), true, true,
         rpc::Accepted::procedureUnavailable, ""},
        {"a version this end does not speak: the lowest and highest it does",
         rpc::replyOf(9, rpc::Accepted::programMismatch, bytesOf("00000002 00000002")), true, true,
         rpc::Accepted::programMismatch, bytesOf("00000002 00000002")},
        {"denied: another RPC version", rpc::rpcMismatchOf(10), true, false, rpc::Accepted::success,
         bytesOf("00000000 00000002 00000002")},
        {"a call where a reply should be", call, false, false, rpc::Accepted::success, ""},
        {"accepted in no way there is", bytesOf("0000000b 00000001 00000000 00000000 00000000 00000009"), false, false,
         rpc::Accepted::success, ""},
    };
    for (const Reply &each : replies) {
        SCOPED_TRACE(each.name);
        rpc::XdrReader reply(each.bytes);
        const sim::Result<rpc::ReplyHeader> read = rpc::readReply(reply);
        ASSERT_EQ(read.ok(), each.read);
        // A refusal that was expected ends the case here, as there is no header to compare.
        if (!read.ok())
            continue;
        EXPECT_EQ(read.value->accepted, each.accepted);
        EXPECT_EQ(read.value->how, each.how);
        EXPECT_EQ(reply.rest(), each.rest);
    }
}

TEST(Portmapper, DumpListsEveryMappingAndARunawayListIsRefused)
{
    const std::vector<Mapping> mappings = {{rpc::portmap::kProgram, 2, rpc::portmap::kTcp, 111},
                                           {kCoreProgram, kVersion, rpc::portmap::kTcp, 40001}};
    // The list has no count: a 1 goes before each mapping and a 0 ends it. Two mappings of 16
    // bytes with their marks and the end make 44 bytes; ports 111 and 40001 are 6f and 9c41.
    const std::string dump = rpc::portmap::dumpOf(mappings);
    EXPECT_EQ(dump, bytesOf("00000001 000186a0 00000002 00000006 0000006f "
                            "00000001 000607af 00000001 00000006 00009c41 00000000"));
    rpc::XdrReader r(dump);
    const auto read = rpc::portmap::readDump(r, 8);
    ASSERT_TRUE(read.ok()) << read.error;
    ASSERT_EQ(read.value->size(), 2U);
    EXPECT_EQ((*read.value)[1].port, 40001U);
    // The same bytes with room for one mapping. The second is refused rather than left out, so a
    // peer that never sends the closing 0 cannot make the list grow without end.
    rpc::XdrReader capped(dump);
    EXPECT_FALSE(rpc::portmap::readDump(capped, 1).ok());
    // 24 bytes are the first mapping with its mark, 20, and the 1 that announces a second, which
    // then does not come.
    rpc::XdrReader cut(std::string_view(dump).substr(0, 24));
    EXPECT_FALSE(rpc::portmap::readDump(cut, 8).ok());
}

}  // namespace
