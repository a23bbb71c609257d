// SPDX-License-Identifier: MIT
// The benches a program must not trust or wait on for ever: a folder others may enter, a server of
// another version or installation, a socket that is no bench, a bench that says nothing, a server
// that stops answering, connections that never say hello, a server planted where the program went,
// a bench whose socket was removed and a bench stopped under a running program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/assembly/identity.h"
#include "sim/config/settings.h"
#include "sim/sharing/place.h"
#include "sim/sharing/wire.h"
#include "support/process.h"
#include "test_paths.h"
#include "sim/sharing/shared_bench.h"

namespace {

using namespace shared_bench;

TEST_F(SharedBench, ABenchWhoseSocketIsRemovedSwitchesItselfOff)
{
    ASSERT_EQ(client({"w:O1X"}, shared()).exitCode, 0);
    const int server = serverPid();
    ASSERT_NE(server, 0);
    fs::remove_all(runtime_ / "picoamp-bench");
    bool gone = false;
    for (int k = 0; k < 100 && !gone; ++k) {
        gone = ::kill(server, 0) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone);
}

// A server that stops answering (stopped with SIGSTOP, as a debugger or a wedged machine does)
// fails the calls that wait on it with EDVR in bounded time, and the launcher says it does not
// answer; it never hangs them.
TEST_F(SharedBench, AServerThatDoesNotAnswerFailsCallsInBoundedTime)
{
    ASSERT_EQ(client({"w:C0X"}, shared()).exitCode, 0);
    const int server = serverPid();
    ASSERT_NE(server, 0);
    // One program already inside an endless wait, one that starts after the server stopped.
    Running waiting({paths::shareClient, "waitsrq"}, shared());
    ASSERT_NE(waiting.until("waiting").find("waiting"), std::string::npos);
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    Running starting({paths::shareClient, "r"}, shared());
    struct Case {
        Running &program;
        const char *failed;
    };
    const Case cases[] = {{waiting, "waitsrq: sta 0x8000 err 0"}, {starting, "ibdev: sta 0x8000 err 0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failed);
        // Bounded: a connect, a hello and each probe of the server wait a few seconds at most.
        std::string out;
        for (int k = 0; k < 3 && out.find(c.failed) == std::string::npos; ++k)
            out = c.program.until(c.failed);
        EXPECT_NE(out.find(c.failed), std::string::npos) << out;
    }
    const Outcome stopped = launcher({"status"});
    EXPECT_NE(stopped.exitCode, 0);
    EXPECT_NE((stopped.out + stopped.err).find("does not answer"), std::string::npos) << stopped.out << stopped.err;
    ::kill(server, SIGCONT);
}

// Connections that never say hello (a careless or hostile program of the user's) hold nothing for
// long: programs go on meanwhile, or are refused at once with the reason when the server serves
// the most it serves; the silent ones are dropped after a few seconds. Hundreds of them once
// blocked every other program's first call for ever.
TEST_F(SharedBench, ConnectionsThatSayNothingNeverLockOthersOut)
{
    ASSERT_EQ(client({"w:C0X"}, shared()).exitCode, 0);
    const std::string socket = sockets().at(0);
    std::vector<int> silent;
    for (int k = 0; k < 600; ++k) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0) << k;
        silent.push_back(fd);
    }
    const auto started = std::chrono::steady_clock::now();
    const Outcome crowded = client({"r"}, shared());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    if (crowded.exitCode != 0) {
        EXPECT_NE(crowded.err.find("connections already"), std::string::npos) << crowded.out << crowded.err;
    }
    // Each silent one is closed by the server once its time for a hello has passed (those past
    // the most it serves at once, right after the refusal).
    for (const int fd : silent) {
        bool closed = false;
        for (int reads = 0; reads < 4 && !closed; ++reads) {
            pollfd p{fd, POLLIN, 0};
            char chunk[256];
            closed = ::poll(&p, 1, 15000) == 1 && ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) <= 0;
        }
        EXPECT_TRUE(closed);
        ::close(fd);
    }
    const Outcome after = client({"r"}, shared());
    EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
}

TEST_F(SharedBench, AFolderOtherUsersMayEnterIsRefused)
{
    const fs::path folder = runtime_ / "picoamp-bench";
    fs::create_directories(folder);
    fs::permissions(folder,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::replace);
    const Outcome refused = client({"w:O1X"}, shared());
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("may be entered by other users"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("board 0 is not available"), std::string::npos) << refused.err;
    EXPECT_TRUE(sockets().empty());
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

// A stand-in at the bench's socket, in a process of its own: it answers every hello with answer.
class StandIn {
public:
    // then: what it says to the request after the hello, if anything.
    StandIn(const sim::sharing::Place &place, std::string answer, std::string then = {})
    {
        // Bound and listening in its own process: the peer a program finds is the stand-in.
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, place.socket.c_str(), sizeof address.sun_path - 1);
            if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
                ::_exit(1);
            for (;;) {
                const int c = ::accept(fd, nullptr, nullptr);
                if (c < 0)
                    ::_exit(0);
                sim::sharing::Channel channel(c);
                (void)channel.receive();
                if (!answer.empty())
                    (void)channel.send(answer);
                if (!then.empty() && channel.receive())
                    (void)channel.send(then);
                ::close(c);
            }
        }
        for (int k = 0; k < 200 && !fs::exists(place.socket); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~StandIn()
    {
        ::kill(pid_, SIGKILL);
        (void)::waitpid(pid_, nullptr, 0);
    }
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;
    bool alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

std::string answerOf(std::uint32_t magic, std::uint32_t protocol)
{
    sim::sharing::Writer w;
    w.u32(magic);
    w.u32(protocol);
    w.u8(1);
    w.text("picoamp-bench 0.0.1");
    w.u8(0);  // no shared memory with it
    return w.bytes();
}

TEST_F(SharedBench, ABenchThatCannotBeReadIsRefusedAndNeverPassesForAWorkingOne)
{
    struct Case {
        const char *name;
        std::string answer;
        const char *said;
    };
    const Case cases[] = {
        {"an older bench", answerOf(sim::sharing::kMagic, sim::sharing::kProtocol - 1),
         "was started by another version of the simulated driver"},
        {"a newer bench", answerOf(sim::sharing::kMagic, sim::sharing::kProtocol + 1),
         "stop it with 'picoamp-bench stop'"},
        {"something else on the socket", "HTTP/1.0 400 Bad Request\r\n\r\n", "is not a simulated bench"},
        {"a bench that answers nothing", "", "did not answer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            const StandIn standIn(defaultPlace(), c.answer);
            const Outcome refused = client({"w:O1X"}, shared());
            EXPECT_NE(refused.exitCode, 0);
            EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find("board 0 is not available"), std::string::npos) << refused.err;
            EXPECT_NE(refused.out.find("ibdev: sta 0x8000"), std::string::npos) << refused.out;
        }
        fs::remove(defaultPlace().socket);
    }
    // A server of another version is stopped all the same, by its process.
    const StandIn older(defaultPlace(), answerOf(sim::sharing::kMagic, sim::sharing::kProtocol - 1));
    const Outcome stopped = launcher({"stop"});
    EXPECT_NE(stopped.out.find("another version"), std::string::npos) << stopped.out << stopped.err;
    EXPECT_FALSE(older.alive());
}

// After an upgrade a bench started by the earlier installation runs on for the programs attached
// to it; the launcher names it as another version's, and the server ends by itself once its
// program file is gone and nobody is attached.
TEST_F(SharedBench, ABenchOfAnotherInstallationIsNamedAndEndsWhenItsProgramIsGone)
{
    {
        sim::sharing::Writer status;
        status.text("bench of an earlier picoamp-bench\n");
        const StandIn earlier(defaultPlace(), answerOf(sim::sharing::kMagic, sim::sharing::kProtocol), status.bytes());
        const Outcome shown = launcher({"status"});
        EXPECT_NE(shown.out.find("was started by picoamp-bench 0.0.1, not by this picoamp-bench "), std::string::npos)
            << shown.out << shown.err;
        EXPECT_NE(shown.out.find("bench of an earlier picoamp-bench"), std::string::npos) << shown.out;
    }
    fs::remove_all(runtime_ / "picoamp-bench");
    // An installation of its own: the driver and its server, copied; the server then removed.
    const fs::path installed = runtime_ / "installed";
    fs::create_directories(installed);
    for (const char *name : {"libgpib.so.0", "picoamp-bench-server"})
        fs::copy_file(fs::path(paths::simDriverDir) / name, installed / name);
    Env env = shared();
    env["LD_LIBRARY_PATH"] = installed.string();
    ASSERT_EQ(client({"w:C0X"}, env).exitCode, 0);
    ASSERT_EQ(sockets().size(), 1U);
    fs::remove(installed / "picoamp-bench-server");
    for (int k = 0; k < 100 && !sockets().empty(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(sockets().empty());
    EXPECT_NE(testing_support::readFile((runtime_ / "picoamp-bench").string() + "/" +
                                        fs::path(sim::sharing::logOf(defaultPlace())).filename().string())
                  .find("its program was removed or replaced"),
              std::string::npos);
}

// A program that goes to another folder before its first call, its driver found through a relative
// library path (LD_LIBRARY_PATH=lib, as the README's build/sim): the server started is the one
// beside the driver it loaded, never a file of that name in the folder it went to, which another
// user may have put there to be run as this one.
TEST_F(SharedBench, TheServerStartedIsTheOneBesideTheDriverLoadedWhereverTheProgramGoes)
{
    const fs::path started = runtime_ / "started";
    const fs::path elsewhere = runtime_ / "elsewhere";
    fs::create_directories(started);
    fs::create_directories(elsewhere / "lib");
    fs::create_directory_symlink(paths::simDriverDir, started / "lib");
    const fs::path ran = runtime_ / "planted-server-ran";
    const fs::path planted = elsewhere / "lib" / "picoamp-bench-server";
    std::ofstream(planted) << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
    fs::permissions(planted, fs::perms::owner_all, fs::perm_options::replace);

    Env env = shared();
    env["LD_LIBRARY_PATH"] = "lib";
    const Outcome run = testing_support::run({paths::shareClient, "cd:" + elsewhere.string(), "w:C0XO1XV1.000X", "r"},
                                             env, "", started.string());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(replyIn(run.out).find("+1.00400E-09"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(sockets().size(), 1U);
}

TEST_F(SharedBench, AProgramWhoseBenchStopsFailsEveryCallWithEdvr)
{
    Running attached({paths::shareClient, "w:O1X", "hold", "w:V1X", "r"}, shared());
    ASSERT_NE(attached.until("holding").find("holding"), std::string::npos);
    ASSERT_EQ(launcher({"stop"}).exitCode, 0);
    attached.say("\n");
    const std::string out = attached.until("ibonl");
    EXPECT_NE(attached.wait(), 0);
    EXPECT_NE(out.find("w:V1X: sta 0x8000 err 0"), std::string::npos) << out;  // EDVR
    EXPECT_NE(out.find("r: sta 0x8000 err 0"), std::string::npos) << out;
    // The next program switches a new bench on, at power-up.
    const Outcome next = client({"r"}, shared());
    EXPECT_EQ(next.exitCode, 0) << next.err;
}

}  // namespace
