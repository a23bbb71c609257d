// SPDX-License-Identifier: MIT
// A call carried to the shared bench's server gives the program exactly what the same call gives on
// a bench of the program's own: the same status, the same bytes and values in its buffers (and none
// written where the call writes none), the same transcript line. Checked by running one sequence of
// hostile calls (every operation, odd arguments) on both, side by side, with a server in this
// process, and comparing after every call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "sim/bench_fixture.h"
#include "sim/assembly/identity.h"
#include "sim/assembly/stations.h"
#include "sim/entry/process_driver.h"
#include "sim/sharing/bench_log.h"
#include "sim/sharing/remote_session.h"
#include "sim/sharing/server.h"
#include "sim/sharing/server_process.h"
#include "sim/sharing/shared_memory.h"
#include "sim/sharing/wire.h"
#include "support/hostile_calls.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

using testbench::serveInProcess;

// Lines without the process marks the shared bench puts before them.
std::string unmarked(const std::string &text)
{
    std::istringstream lines(text);
    std::string line;
    std::string out;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[')
            line = line.substr(line.find("] ") + 2);
        out += line + "\n";
    }
    return out;
}

TEST(SharedCalls, EveryOperationGivesWhatABenchOfItsOwnGives)
{
    const sim::Settings settings = testbench::instant();
    const sim::sharing::Place place = serveInProcess("differential", settings);
    // The shared bench's tests run once on each channel, side by side: files for each run.
    const std::string scratch =
        std::string(paths::scratch) + "/sharing-differential-" + (testing_support::socketOnly() ? "socket-" : "");
    fs::remove(scratch + "own.transcript");
    fs::remove(scratch + "shared.transcript");
    auto ownTranscript = *sim::Transcript::open(scratch + "own.transcript").value;
    auto sharedTranscript = *sim::Transcript::open(scratch + "shared.transcript").value;
    sim::Session own(settings, sim::instrumentStations(settings), ownTranscript);
    const std::string identity = *sim::benchIdentity(settings).value;
    auto attached = sim::sharing::RemoteSession::attach(place, identity, {"GPIB_SIM_REAL_TIME=0"}, {}, "/nonexistent",
                                                        sharedTranscript, nullptr, !testing_support::socketOnly())
                        .session;
    ASSERT_TRUE(attached.ok()) << attached.error;
    sim::Driver &shared = **attached.value;

    const hostile::Watchdog ownWatchdog(own);
    const hostile::Watchdog sharedWatchdog(shared);
    // One file for both: each ibrdf writes what the other's would, and each ibwrtf reads it.
    hostile::Storage ownStorage(scratch + "file");
    hostile::Storage sharedStorage(scratch + "file");
    hostile::Seeded ownChoices(11);
    hostile::Seeded sharedChoices(11);
    const auto &operations = hostile::operations();
    for (int k = 0; k < 1500; ++k) {
        const auto &[name, call] = operations[ownChoices.pick(operations.size())];
        (void)sharedChoices.pick(operations.size());
        call(own, ownChoices, ownStorage);
        call(shared, sharedChoices, sharedStorage);
        const sim::Status a = own.threadStatus();
        const sim::Status b = shared.threadStatus();
        ASSERT_EQ(a.sta, b.sta) << name << " at call " << k;
        ASSERT_EQ(a.err, b.err) << name << " at call " << k;
        ASSERT_EQ(a.cnt, b.cnt) << name << " at call " << k;
        ASSERT_EQ(std::memcmp(ownStorage.out, sharedStorage.out, sizeof ownStorage.out), 0) << name << " at call " << k;
        ASSERT_EQ(ownStorage.value, sharedStorage.value) << name << " at call " << k;
        ASSERT_EQ(ownStorage.byte, sharedStorage.byte) << name << " at call " << k;
        ASSERT_EQ(std::vector<short>(ownStorage.shorts, ownStorage.shorts + 64),
                  std::vector<short>(sharedStorage.shorts, sharedStorage.shorts + 64))
            << name << " at call " << k;
        ASSERT_EQ(std::memcmp(ownStorage.results, sharedStorage.results, sizeof ownStorage.results), 0)
            << name << " at call " << k;
        ASSERT_EQ(ownStorage.text == nullptr, sharedStorage.text == nullptr) << name << " at call " << k;
        if (ownStorage.text != nullptr) {
            ASSERT_STREQ(ownStorage.text, sharedStorage.text) << name << " at call " << k;
        }
    }
    const std::string ownLines = testing_support::readFile(scratch + "own.transcript");
    const std::string sharedLines = unmarked(testing_support::readFile(scratch + "shared.transcript"));
    // The watchdogs' calls interleave as the threads ran; the program's own calls are the rest.
    const auto withoutStops = [](const std::string &text) {
        std::istringstream lines(text);
        std::string line;
        std::string out;
        bool skipping = false;
        while (std::getline(lines, line)) {
            if (line.rfind("    ", 0) != 0)
                skipping = line.rfind("ibstop(", 0) == 0;
            if (!skipping)
                out += line + "\n";
        }
        return out;
    };
    // A file a program names by a relative name is named whole on the shared bench (its server
    // works elsewhere), and the transcript shows the file used.
    const std::string here = fs::current_path().string() + "/";
    std::string ownWhole;
    {
        std::istringstream lines(ownLines);
        std::string line;
        while (std::getline(lines, line)) {
            const auto quote = line.find(", \"");
            if ((line.rfind("ibrdf(", 0) == 0 || line.rfind("ibwrtf(", 0) == 0) && quote != std::string::npos &&
                quote + 3 < line.size() && line[quote + 3] != '/' && line[quote + 3] != '"')
                line.insert(quote + 3, here);
            ownWhole += line + "\n";
        }
    }
    EXPECT_EQ(withoutStops(ownWhole), withoutStops(sharedLines));
    fs::remove_all(place.folder);
}

// A frame that does not add up ends that connection, with the reason in the bench's log; the
// server and every other program go on. Each was once taken as it stood: a count past the bytes
// sent read the server's own memory, a count of gigabytes allocated them, a routine wrote one
// result per address into room for one.
using sim::sharing::Writer;

// A program of the test's own on the bench at place: its hello said by hand, its calls' frames
// written by the test, over the socket or through the connection's shared memory.
struct RawProgram {
    RawProgram(const sim::sharing::Place &place, const sim::Settings &settings, bool shared)
        : link(*sim::sharing::connectTo(place).value), channel(link)
    {
        sim::sharing::Hello hello;
        hello.identity = *sim::benchIdentity(settings).value;
        hello.token = sim::sharing::freshToken();
        hello.pid = ::getpid();
        hello.settings = {"GPIB_SIM_REAL_TIME=0"};
        hello.sharedMemory = shared;
        EXPECT_TRUE(channel.send(sim::sharing::writeHello(hello)));
        int fd = -1;
        const auto answer = shared ? channel.receiveWithDescriptor(fd) : channel.receive();
        EXPECT_TRUE(answer && sim::sharing::readAnswer(*answer).accepted);
        EXPECT_EQ(answer && sim::sharing::readAnswer(*answer).sharedMemory, shared);
        if (fd >= 0) {
            auto adopted = sim::sharing::SharedMemory::adopt(fd);
            EXPECT_TRUE(adopted.ok()) << adopted.error;
            if (adopted.ok())
                memory = std::move(*adopted.value);
        }
    }
    ~RawProgram() { sim::sharing::closeLink(link); }
    RawProgram(const RawProgram &) = delete;
    RawProgram &operator=(const RawProgram &) = delete;

    // The reply to the call frame, or nothing when the server ended the connection.
    std::optional<std::string> call(const std::string &frame)
    {
        if (!memory.mapped()) {
            if (!channel.send(frame))
                return std::nullopt;
            return channel.receive();
        }
        std::string reply;
        const auto outcome = memory.call(
            frame, reply, [this] { return ring(); }, [] { return false; });
        if (outcome != sim::sharing::SharedMemory::Outcome::replied)
            return std::nullopt;
        return reply;
    }
    bool ring()
    {
        Writer doorbell;
        doorbell.u8(static_cast<std::uint8_t>(sim::sharing::Request::doorbell));
        return channel.send(doorbell.bytes());
    }
    // Whether the server let go of the channel within a few seconds, and ended the connection.
    bool closed()
    {
        for (int k = 0; k < 500 && memory.header().closed.load() == 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return memory.header().closed.load() != 0 && !channel.receive().has_value();
    }

    sim::sharing::Link link;
    sim::sharing::Channel channel;
    sim::sharing::SharedMemory memory;
};

TEST(SharedCalls, AFrameThatDoesNotAddUpEndsItsConnectionAndNothingElse)
{
    const sim::Settings settings = testbench::instant();
    const sim::sharing::Place place = serveInProcess("frames", settings);
    auto attached = sim::sharing::RemoteSession::attach(place, *sim::benchIdentity(settings).value,
                                                        {"GPIB_SIM_REAL_TIME=0"}, {}, "/nonexistent", nullptr, nullptr,
                                                        !testing_support::socketOnly())
                        .session;
    ASSERT_TRUE(attached.ok()) << attached.error;
    sim::Driver &other = **attached.value;
    const int ud = other.ibdev(0, 22, 0, 13, 1, 0);
    ASSERT_GE(ud, 0);

    struct Case {
        const char *name;
        sim::Op op;
        std::function<void(Writer &)> arguments;
        const char *logged;
    };
    const Case cases[] = {
        {"a write of more bytes than it carries", sim::Op::ibwrt,
         [](Writer &w) {
             w.i64(16);
             w.u8(1);
             w.text("C0X");
             w.i64(100);
         },
         "ibwrt with a count larger than the bytes sent with it"},
        {"a write of four gigabytes", sim::Op::ibwrt,
         [](Writer &w) {
             w.i64(16);
             w.u8(1);
             w.text("C0X");
             w.i64(4000000000LL);
         },
         "ibwrt with a count beyond the most one call carries"},
        {"a read of two gigabytes", sim::Op::ibrd,
         [](Writer &w) {
             w.i64(16);
             w.u8(1);
             w.i64(1LL << 31);
         },
         "ibrd with a count beyond the most one call carries"},
        {"a serial poll of three with room for one", sim::Op::AllSpoll,
         [](Writer &w) {
             w.i64(0);
             w.u8(1);
             w.u32(4);
             for (const long address : {22L, 23L, 24L, static_cast<long>(NOADDR)})
                 w.i64(address);
             w.u8(1);
             w.u32(1);
             w.i64(0);
         },
         "AllSpoll with fewer places for results than addresses listed"},
        {"bytes after the last argument", sim::Op::ibclr,
         [](Writer &w) {
             w.i64(16);
             w.u8(7);
         },
         "ibclr with a frame longer or shorter than its arguments"},
        {"an operation there is not", sim::Op::count, [](Writer & /*w*/) {}, "a call of no operation there is"},
    };
    // Each over the socket, and where the system has it through the connection's shared memory.
    for (const bool memory : {false, sim::sharing::kSharedMemory}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (memory ? ", through shared memory" : ", over the socket"));
            Writer frame;
            frame.u8(static_cast<std::uint8_t>(sim::sharing::Request::call));
            frame.u32(static_cast<std::uint32_t>(c.op));
            frame.status({});
            c.arguments(frame);
            RawProgram program(place, settings, memory);
            EXPECT_FALSE(program.call(frame.bytes()).has_value());
            EXPECT_NE(testing_support::readFile(sim::sharing::logOf(place)).find(c.logged), std::string::npos);
            // The other program's calls go on as before.
            EXPECT_EQ(other.ibwrt(ud, "C0X", 3) & ERR, 0);
        }
        if (!memory)
            continue;
        // What only the memory can carry: lengths and requests the program wrote there itself.
        struct Scribble {
            const char *name;
            std::function<void(sim::sharing::SharedMemory &)> write;
            const char *logged;
        };
        const auto writeFrame = [](sim::sharing::SharedMemory &m, const std::string &bytes, std::uint32_t size) {
            std::memcpy(m.requestArea(), bytes.data(), bytes.size());
            m.header().requestSize.store(size);
            m.header().requests.fetch_add(1);
        };
        Writer status;
        status.u8(static_cast<std::uint8_t>(sim::sharing::Request::status));
        const Scribble scribbles[] = {
            {"a length beyond the memory",
             [&](sim::sharing::SharedMemory &m) {
                 writeFrame(m, status.bytes(), static_cast<std::uint32_t>(sim::sharing::kSharedArea + 1));
             },
             "its shared memory holds a request longer than the memory"},
            {"a length of four gigabytes", [&](sim::sharing::SharedMemory &m) { writeFrame(m, status.bytes(), 0xfffffffe); },
             "its shared memory holds a request longer than the memory"},
            {"a request that is no call", [&](sim::sharing::SharedMemory &m) { writeFrame(m, status.bytes(), 1); },
             "its shared memory holds what is no call"},
            {"nothing at all", [&](sim::sharing::SharedMemory &m) { writeFrame(m, {}, 0); },
             "its shared memory holds what is no call"},
        };
        for (const Scribble &scribble : scribbles) {
            SCOPED_TRACE(scribble.name);
            RawProgram program(place, settings, true);
            ASSERT_TRUE(program.memory.mapped());
            scribble.write(program.memory);
            program.ring();
            EXPECT_TRUE(program.closed()) << "the server serves the channel on";
            EXPECT_NE(testing_support::readFile(sim::sharing::logOf(place)).find(scribble.logged), std::string::npos);
            EXPECT_EQ(other.ibwrt(ud, "C0X", 3) & ERR, 0);
        }
    }
    fs::remove_all(place.folder);
}

}  // namespace
