// SPDX-License-Identifier: MIT
// The shared bench as lab users meet it: separate programs (real processes, linked against the
// simulated library) on one instrument, one after the other and at once, one of them killed in the
// middle of a call; benches of other settings apart; the launcher's status, power-cycle and stop;
// and the benches that must be refused: a folder others may enter, a server of another version,
// a socket that is no bench, a server that has gone. Each test has a folder of benches of its own
// and stops what it started.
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
#include "sim/sharing/bench_folder.h"
#include "sim/sharing/bench_log.h"
#include "sim/sharing/kept_state.h"
#include "sim/sharing/wire.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

using Env = std::map<std::string, std::string>;

// A program started and left running, its output read line by line.
class Running {
public:
    Running(const std::vector<std::string> &argv, const Env &env)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        std::vector<std::string> entries = testing_support::childEnvironment(env);
        std::vector<std::string> args = argv;
        const std::vector<char *> envp = testing_support::execArray(entries);
        const std::vector<char *> arga = testing_support::execArray(args);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execve(arga[0], arga.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Running()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
        ::close(in_);
        ::close(out_);
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    int pid() const { return pid_; }

    // The output until a line that contains text, or what came within 10 s.
    std::string until(const std::string &text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char chunk[256];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            read_.append(chunk, static_cast<std::size_t>(n));
        }
        return read_;
    }
    void say(const std::string &line) { (void)!::write(in_, line.data(), line.size()); }
    void kill(int signal) { ::kill(pid_, signal); }
    // Its exit code, -1 when a signal ended it.
    int wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string read_;
};

class SharedBench : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Short: a socket's whole name must fit in 108 bytes.
        char folder[] = "/tmp/picoamp-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        runtime_ = folder;
    }
    void TearDown() override
    {
        (void)launcher({"stop"});
        // Every server this test started has gone with its bench.
        EXPECT_TRUE(sockets().empty());
        fs::remove_all(runtime_);
    }

    // The environment of a program on the shared bench in this test's folder.
    Env shared(Env more = {}) const
    {
        more["GPIB_SIM_SHARED"] = "1";
        more["XDG_RUNTIME_DIR"] = runtime_.string();
        more["LD_LIBRARY_PATH"] = paths::simDriverDir;
        return more;
    }
    Outcome client(const std::vector<std::string> &steps, const Env &env, const std::string &input = {}) const
    {
        std::vector<std::string> argv = {paths::shareClient};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return testing_support::run(argv, env, input);
    }
    Outcome launcher(const std::vector<std::string> &args, const Env &env = {}) const
    {
        std::vector<std::string> argv = {paths::launcher};
        argv.insert(argv.end(), args.begin(), args.end());
        Env with = env;
        with["XDG_RUNTIME_DIR"] = runtime_.string();
        return testing_support::run(argv, with, "");
    }
    std::vector<std::string> sockets() const
    {
        std::vector<std::string> found;
        const fs::path folder = runtime_ / "picoamp-bench";
        if (fs::exists(folder))
            for (const auto &entry : fs::directory_iterator(folder))
                if (entry.path().extension() == ".sock")
                    found.push_back(entry.path().string());
        return found;
    }
    // The process of the one bench's server, from what the launcher shows; 0 when none shows.
    int serverPid() const
    {
        const std::string status = launcher({"status"}).out;
        const auto at = status.find("server pid ");
        return at == std::string::npos ? 0 : std::stoi(status.substr(at + 11));
    }
    // What the launcher shows once text is no longer in it (a program gone, as the server sees it
    // a moment later), or after 5 s.
    std::string statusWithout(const std::string &text) const
    {
        std::string status;
        for (int k = 0; k < 50; ++k) {
            status = launcher({"status"}).out;
            if (status.find(text) == std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return status;
    }
    // The place the default settings (as the suite runs them), with those given, name in this
    // test's folder.
    sim::sharing::Place defaultPlace(Env given = {}) const
    {
        given.emplace("GPIB_SIM_REAL_TIME", "0");
        const auto settings = sim::readSettings([&given](const char *name) -> const char * {
            const auto found = given.find(name);
            return found != given.end() ? found->second.c_str() : nullptr;
        });
        const fs::path folder = runtime_ / "picoamp-bench";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        return sim::sharing::placeOf(folder.string(), *sim::benchIdentity(*settings.value).value);
    }

    // Whether the bench's server has gone, its socket with it, within 10 s.
    static bool switchedOff(const sim::sharing::Place &place)
    {
        for (int k = 0; k < 100; ++k) {
            if (!fs::exists(place.socket) && !fs::exists(place.lock))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    fs::path runtime_;
};

// The last reply a client printed.
std::string replyIn(const std::string &out)
{
    const auto at = out.rfind("reply ");
    return at == std::string::npos ? std::string() : out.substr(at + 6, out.find('\n', at) - at - 6);
}

TEST_F(SharedBench, OneProgramAfterTheOtherFindsTheInstrumentAsTheFirstLeftIt)
{
    // What one program sees when it does both itself, on a bench of its own.
    const Outcome alone = client({"w:C0XO1XV1.000X", "r"}, {{"LD_LIBRARY_PATH", paths::simDriverDir}});
    ASSERT_EQ(alone.exitCode, 0) << alone.out << alone.err;
    const std::string expected = replyIn(alone.out);
    ASSERT_NE(expected, "");

    const Outcome first = client({"w:C0XO1XV1.000X"}, shared());
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const Outcome second = client({"r"}, shared());
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_EQ(replyIn(second.out), expected);

    // A device clear brings back the saved setup and leaves the source as it was, so picoamp
    // prints exactly what it prints on a bench of its own.
    const Env picoampAlone = {{"LD_LIBRARY_PATH", paths::simDriverDir}};
    const Outcome own = testing_support::run({paths::picoamp}, picoampAlone, "\n\n");
    const Outcome onShared = testing_support::run({paths::picoamp}, shared(), "\n\n");
    EXPECT_EQ(onShared.exitCode, 0) << onShared.err;
    EXPECT_EQ(onShared.out, own.out);
    EXPECT_EQ(onShared.err, own.err);
}

TEST_F(SharedBench, TwoProgramsAtOnceDriveOneInstrumentAndMarkTheirLinesInOneTranscript)
{
    const std::string transcript = (runtime_ / "both.transcript").string();
    Running holder({paths::shareClient, "w:C0X", "hold", "r"}, shared({{"GPIB_SIM_TRANSCRIPT", transcript}}));
    ASSERT_NE(holder.until("holding").find("holding"), std::string::npos);
    // The other program switches the source on while the first is still attached.
    const Outcome other = client({"w:O1XV1.000X"}, shared({{"GPIB_SIM_TRANSCRIPT", transcript}}));
    ASSERT_EQ(other.exitCode, 0) << other.err;
    const Outcome status = launcher({"status"});
    EXPECT_NE(status.out.find("pid " + std::to_string(holder.pid())), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("operate at +1.000 V"), std::string::npos) << status.out;
    holder.say("\n");
    const std::string out = holder.until("ibonl");
    const int holderPid = holder.pid();
    EXPECT_EQ(holder.wait(), 0) << out;
    // 1 V into 1 GOhm, plus nothing: zero check off, no correction, the offset included.
    EXPECT_NE(replyIn(out).find("+1.00400E-09"), std::string::npos) << out;

    const std::string lines = testing_support::readFile(transcript);
    EXPECT_NE(lines.find("[" + std::to_string(holderPid) + "] ibwrt(16, \"C0X\", 3)"), std::string::npos) << lines;
    EXPECT_NE(lines.find("] ibwrt(16, \"O1XV1.000X\", 10)"), std::string::npos) << lines;
    // Each program has descriptors of its own: both were given 16.
    EXPECT_EQ(lines.find("-> 17"), std::string::npos) << lines;
}

// Three programs writing and reading as fast as they can: each reply is whole and each status the
// program's own, as on one bus where calls take turns.
TEST_F(SharedBench, ProgramsAtOnceNeverTearEachOthersReplies)
{
    std::vector<std::unique_ptr<Running>> programs;
    for (int k = 0; k < 3; ++k)
        programs.push_back(
            std::make_unique<Running>(std::vector<std::string>{paths::shareClient, "pairs:300"}, shared()));
    for (auto &program : programs) {
        const std::string out = program->until("ibonl");
        EXPECT_NE(out.find("pairs 300 torn 0"), std::string::npos) << out;
        EXPECT_EQ(program->wait(), 0) << out;
    }
}

TEST_F(SharedBench, AProgramKilledInTheMiddleOfACallLeavesTheBenchWorking)
{
    ASSERT_EQ(client({"w:C0XO1XV1.000X"}, shared()).exitCode, 0);
    struct Case {
        const char *name;
        std::vector<std::string> steps;
        const char *inside;  // printed once the program is in (or about to be in) its call
    };
    const Case cases[] = {
        {"waiting for a service request", {"waitsrq"}, "waiting"},
        {"writing for ever", {"writes"}, "ibdev"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Running victim(
            [&] {
                std::vector<std::string> argv = {paths::shareClient};
                argv.insert(argv.end(), c.steps.begin(), c.steps.end());
                return argv;
            }(),
            shared());
        ASSERT_NE(victim.until(c.inside).find(c.inside), std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int victimPid = victim.pid();
        victim.kill(SIGKILL);
        EXPECT_EQ(victim.wait(), -1);
        // The next program gets its reading at once, from the instrument as it was.
        const auto started = std::chrono::steady_clock::now();
        const Outcome next = client({"w:V1.000X", "r"}, shared());
        EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
        EXPECT_NE(replyIn(next.out).find("+1.00400E-09"), std::string::npos) << next.out;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        // The killed program is no longer attached once the server has seen it go.
        const std::string status = statusWithout("pid " + std::to_string(victimPid));
        EXPECT_NE(status.find("attached: nobody"), std::string::npos) << status;
    }
}

TEST_F(SharedBench, ProgramsWithOtherSettingsHaveBenchesOfTheirOwn)
{
    ASSERT_EQ(client({"w:C0XO1XV1.000X"}, shared({{"GPIB_SIM_RESISTANCE", "2e9"}})).exitCode, 0);
    const Outcome other = client({"w:C0X", "r"}, shared());
    EXPECT_NE(replyIn(other.out).find("+4.00000E-12"), std::string::npos) << other.out;  // standby: the offset
    EXPECT_EQ(sockets().size(), 2U);
    // The fault script is the program's own: it fails its own call, not the next program's.
    const Outcome scripted = client({"w:C0X"}, shared({{"GPIB_SIM_FAIL", "ibwrt#1=6/4000"}}));
    EXPECT_NE(scripted.out.find("w:C0X: sta 0xc000 err 6"), std::string::npos) << scripted.out;
    const Outcome after = client({"w:C0X"}, shared());
    EXPECT_EQ(after.exitCode, 0) << after.out;
}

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

// A program that closes every descriptor (as a daemon does) and opens a file that takes the number
// of the library's connection: the library's next call never goes into that file. As with a real
// driver whose device file the program closed, its descriptors are gone (EARG); the bench is not.
TEST_F(SharedBench, AConnectionTheProgramClosedIsNeverUsed)
{
    const std::string file = (runtime_ / "log").string();
    const Outcome run = client({"w:C0XO1XV1.000X", "reopen:" + file, "r"}, shared());
    EXPECT_NE(run.out.find("r: sta 0x8100 err 4"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(testing_support::readFile(file), "");
    const Outcome next = client({"r"}, shared());
    EXPECT_NE(replyIn(next.out).find("+1.00400E-09"), std::string::npos) << next.out;
}

// A forked child is a program of its own that starts as its parent was at the fork, whatever the
// parent does next; and a program leaves the bench when its process ends, whatever its children
// keep.
TEST_F(SharedBench, AForkedChildStartsAsItsParentWasAtTheForkAndNeverHoldsItsParent)
{
    ASSERT_EQ(client({"w:C0XO1XV1.000X"}, shared()).exitCode, 0);
    {
        // The daemon pattern: the parent takes its descriptor offline and ends before the child's
        // first call.
        Running daemon({paths::shareClient, "daemon", "r"}, shared());
        const std::string out = daemon.until("r: sta");
        EXPECT_NE(out.find("parent ibonl: sta 0x"), std::string::npos) << out;
        EXPECT_NE(replyIn(out).find("+1.00400E-09"), std::string::npos) << out;
        EXPECT_NE(out.find("r: sta 0x2100 err 0 cnt 18"), std::string::npos) << out;
    }
    {
        // Forked while another thread waits for ever: killing the parent ends its wait and its
        // attachment, though the child lives on (and has made no call).
        Running parent({paths::shareClient, "orphan"}, shared());
        (void)parent.until("forked");
        const std::string out = parent.until("child ");
        ASSERT_NE(out.find("forked"), std::string::npos) << out;
        const auto at = out.find("child ");
        ASSERT_NE(at, std::string::npos) << out;
        const int child = std::stoi(out.substr(at + 6));
        const std::string pid = std::to_string(parent.pid());
        const std::string mine = "    pid " + pid + " ";
        EXPECT_NE(launcher({"status"}).out.find(mine), std::string::npos);
        parent.kill(SIGKILL);
        EXPECT_EQ(parent.wait(), -1);
        const std::string status = statusWithout(mine);
        EXPECT_EQ(status.find(mine), std::string::npos) << status;
        EXPECT_NE(status.find("a child of pid " + pid), std::string::npos) << status;
        ::kill(child, SIGKILL);
    }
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

// The files ibrdf and ibwrtf name: a file ibrdf creates gets the calling program's mode rules,
// wherever the call is made; a FIFO, a socket or a folder is refused at once (EARG), never opened
// where it could hold the bench (a FIFO with no writer once froze every program's calls).
TEST_F(SharedBench, FilesAProgramNamesKeepItsRulesAndNeverHoldTheBench)
{
    const std::string fifo = (runtime_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char *sharing : {"1", "0"}) {
        SCOPED_TRACE(std::string("GPIB_SIM_SHARED=") + sharing);
        Env env = shared();
        env["GPIB_SIM_SHARED"] = sharing;
        // Each run sets the source itself: a private bench starts at power-up.
        const std::string source = "w:C0XO1XV1.000X";
        struct Mask {
            const char *mask;
            fs::perms mode;
        };
        for (const Mask &m : {Mask{"077", fs::perms::owner_read | fs::perms::owner_write},
                              Mask{"022", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read}}) {
            SCOPED_TRACE(m.mask);
            const fs::path file = runtime_ / (std::string("reading-") + m.mask + "-" + sharing);
            const Outcome run = client({source, std::string("umask:") + m.mask, "rdf:" + file.string()}, env);
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            EXPECT_EQ(testing_support::readFile(file.string()), "NDCA+1.00400E-09\r\n");
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, m.mode);
        }
        struct Refused {
            const char *name;
            std::string step;
        };
        const Refused refused[] = {
            {"a FIFO nobody writes", "wrtf:" + fifo},
            {"a FIFO nobody reads", "rdf:" + fifo},
            {"a folder", "rdf:" + runtime_.string()},
        };
        for (const Refused &r : refused) {
            SCOPED_TRACE(r.name);
            const auto started = std::chrono::steady_clock::now();
            const Outcome run = client({source, r.step, "r"}, env);
            EXPECT_NE(run.out.find(r.step + ": sta 0x8"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find(" err 4 "), std::string::npos) << run.out;
            // The program, and the bench, go on at once.
            EXPECT_NE(replyIn(run.out).find("+1.00400E-09"), std::string::npos) << run.out;
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        }
        EXPECT_TRUE(fs::is_directory(runtime_));
    }
}

TEST_F(SharedBench, ThePrivateBenchLeavesNothingBehind)
{
    Env own = shared();
    own["GPIB_SIM_SHARED"] = "0";
    const Outcome alone = client({"w:O1X"}, own);
    EXPECT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_FALSE(fs::exists(runtime_ / "picoamp-bench"));
}

TEST_F(SharedBench, TheLauncherShowsPowerCyclesAndStopsTheBench)
{
    ASSERT_EQ(client({"w:C0XO1XV0.300X"}, shared()).exitCode, 0);
    Outcome status = launcher({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    for (const char *expected : {"attached: nobody", "operate at +0.300 V", "zero check off",
                                 "last calls:", "ibwrt(16, \"C0XO1XV0.300X\", 13)", "real-time=0"})
        EXPECT_NE(status.out.find(expected), std::string::npos) << expected << "\n" << status.out;

    const Outcome cycled = launcher({"power-cycle"});
    EXPECT_EQ(cycled.exitCode, 0) << cycled.err;
    status = launcher({"status"});
    EXPECT_NE(status.out.find("source standby"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("zero check on"), std::string::npos) << status.out;

    // With settings, only the bench they make.
    ASSERT_EQ(client({"r"}, shared({{"GPIB_SIM_RESISTANCE", "2e9"}})).exitCode, 0);
    EXPECT_EQ(launcher({"stop", "GPIB_SIM_RESISTANCE=2e9", "GPIB_SIM_REAL_TIME=0"}).exitCode, 0);
    EXPECT_EQ(sockets().size(), 1U);
    const Outcome stopped = launcher({"stop"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_NE(stopped.out.find("stopped"), std::string::npos) << stopped.out;
    EXPECT_TRUE(sockets().empty());
    EXPECT_EQ(launcher({"status"}).out, "no shared bench is running\n");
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

// A bench is named by everything it is read from: after an edit of a device file its bench file
// names, the next program gets a bench with the edited device, not the old bench.
TEST_F(SharedBench, AnEditedDeviceFileMakesAnotherBench)
{
    if (!PICOAMP_SIM_YAML)
        GTEST_SKIP() << "this build reads no bench files";
    const fs::path lab = runtime_ / "lab";
    fs::create_directories(lab);
    const auto device = [&](const std::string &answer) {
        std::ofstream(lab / "meter.yaml") << "spec: \"1.1\"\ndevices:\n  meter:\n"
                                             "    eom: {GPIB INSTR: {q: \"\\n\", r: \"\\n\"}}\n"
                                             "    dialogues: [{q: \"?IDN\", r: \""
                                          << answer << "\"}]\n";
    };
    device("first");
    std::ofstream(lab / "bench.yaml") << "spec: \"1.1\"\nresources:\n"
                                         "  GPIB0::22::INSTR: {device: meter, filename: meter.yaml}\n";
    const Env env = shared({{"GPIB_SIM_BENCH", (lab / "bench.yaml").string()}});
    const Outcome before = client({"w:?IDN\n", "r"}, env);
    EXPECT_EQ(replyIn(before.out), "first") << before.out << before.err;
    device("second");
    const Outcome after = client({"w:?IDN\n", "r"}, env);
    EXPECT_EQ(replyIn(after.out), "second") << after.out << after.err;
    EXPECT_EQ(sockets().size(), 2U);
}

// status and stop name the bench by its files, read as the driver reads them: a bench file that is
// no file (a device, a FIFO), one too large, or one naming a FIFO as its device file is refused in
// one line, before a byte of it is read; so are files too large together to name a bench by. Each run is bounded in time and memory, so a launcher
// that reads without end fails here rather than hang or take the machine's memory.
TEST_F(SharedBench, TheLauncherRefusesABenchFileThatIsNoDeviceFileBeforeReadingIt)
{
    const std::string fifo = (runtime_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = runtime_ / "huge.yaml";
    std::ofstream(huge) << "spec: \"1.1\"\n";
    fs::resize_file(huge, 5u << 20);
    const fs::path namesFifo = runtime_ / "names-fifo.yaml";
    std::ofstream(namesFifo) << "spec: \"1.1\"\nresources:\n  GPIB0::22::INSTR: {device: meter, filename: fifo}\n";
    // Each well within the limit, too large together for a program's hello to carry.
    const std::string padding = "# " + std::string(std::size_t{5} << 19, 'x') + "\n";
    std::ofstream(runtime_ / "large.yaml") << padding << "spec: \"1.1\"\ndevices:\n  meter:\n    dialogues: []\n";
    const fs::path namesLarge = runtime_ / "names-large.yaml";
    std::ofstream(namesLarge) << padding << "spec: \"1.1\"\nresources:\n"
                              << "  GPIB0::22::INSTR: {device: meter, filename: large.yaml}\n";
    struct Case {
        const char *name;
        std::string bench;
        const char *said;
    };
    const Case cases[] = {
        {"a device", "/dev/zero", "GPIB_SIM_BENCH: /dev/zero: not a regular file"},
        {"a FIFO", fifo, "fifo: not a regular file"},
        {"a file too large", huge.string(), "huge.yaml: larger than 4 MiB"},
        {"a bench naming a FIFO", namesFifo.string(), "fifo: not a regular file"},
        {"files too large together", namesLarge.string(), "larger than 4 MiB together"},
    };
    for (const Case &c : cases) {
        if ((c.bench == namesFifo.string() || c.bench == namesLarge.string()) && !PICOAMP_SIM_YAML)
            continue;  // no bench file is read, so none names a device file
        for (const char *command : {"status", "stop"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            // A bound on memory, where the sanitizers (which reserve terabytes of address space)
            // leave room for one: a launcher that reads the file whole fails quickly either way.
            const std::string bounded = kSanitized ? "" : "ulimit -v 1000000 && ";
            const Outcome refused = testing_support::run({"/bin/sh", "-c", bounded + "exec timeout 10 \"$@\"", "sh",
                                                          paths::launcher, command, "GPIB_SIM_BENCH=" + c.bench},
                                                         {{"XDG_RUNTIME_DIR", runtime_.string()}}, "");
            EXPECT_EQ(refused.exitCode, 125) << refused.err;
            EXPECT_EQ(refused.err.rfind("picoamp-bench: GPIB_SIM_BENCH: ", 0), 0U) << refused.err;
            EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
            EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
            EXPECT_EQ(refused.out, "");
        }
    }
}

// The folder of benches without a runtime folder fit for them: HOME is a folder of the test's own,
// longer than a socket's name may be. Every folder of benches made in /tmp goes with the test.
class FallbackFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/picoamp-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        scratch_ = folder;
        home_ = scratch_ / std::string(100, 'h');
        fs::create_directories(home_);
        fs::permissions(home_, fs::perms::owner_all, fs::perm_options::replace);
        for (const char *name : {"HOME", "XDG_RUNTIME_DIR"})
            if (const char *value = std::getenv(name))
                saved_[name] = value;
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override
    {
        (void)testing_support::run({paths::launcher, "stop"}, env(), "");
        made_.push_back(recorded());  // by the stop, if by nothing else
        for (const char *name : {"HOME", "XDG_RUNTIME_DIR"})
            if (saved_.count(name) != 0)
                ::setenv(name, saved_[name].c_str(), 1);
            else
                ::unsetenv(name);
        const std::string everyones = "/tmp/picoamp-bench-" + std::to_string(::geteuid());
        for (const std::string &folder : made_)
            if (folder.rfind("/tmp/picoamp-bench-", 0) == 0 && folder != everyones) {
                std::error_code gone;  // removed already, or spoilt into a file
                fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, gone);
                fs::remove_all(folder, gone);
            }
        fs::remove_all(scratch_);
    }

    // The folder of benches, kept to be removed.
    sim::Result<std::string> folder()
    {
        sim::Result<std::string> found = sim::sharing::benchFolder();
        if (found.value)
            made_.push_back(*found.value);
        return found;
    }
    // The folder the record in HOME names; empty for none.
    std::string recorded() const
    {
        const fs::path records = home_ / ".picoamp-bench";
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(records, error))
            if (entry.is_symlink())
                return fs::read_symlink(entry.path()).string();
        return {};
    }
    // A folder of benches as it must be: the user's alone, where a bench's socket name fits, named
    // by the record, and not the one in /tmp any other user can make first.
    void expectSafe(const std::string &folder) const
    {
        EXPECT_NE(folder, "/tmp/picoamp-bench-" + std::to_string(::geteuid()));
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 077, 0U);
        EXPECT_LT(sim::sharing::placeOf(folder, "identity").socket.size(), sizeof sockaddr_un::sun_path);
        EXPECT_EQ(recorded(), folder);
    }
    // The environment of a program on the shared bench with this HOME and no runtime folder.
    Env env() const
    {
        return {{"HOME", home_.string()},
                {"XDG_RUNTIME_DIR", ""},
                {"GPIB_SIM_SHARED", "1"},
                {"LD_LIBRARY_PATH", paths::simDriverDir}};
    }

    fs::path scratch_;
    fs::path home_;
    std::map<std::string, std::string> saved_;
    std::vector<std::string> made_;
};

TEST_F(FallbackFolder, IsAFolderNoOtherUserCanTakeFirst)
{
    const fs::path open = scratch_ / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    const fs::path deep = scratch_ / std::string(90, 'x');
    fs::create_directories(deep);
    fs::permissions(deep, fs::perms::owner_all, fs::perm_options::replace);
    struct Case {
        const char *name;
        const char *runtime;  // XDG_RUNTIME_DIR, or none
    };
    const Case cases[] = {
        {"no runtime folder", nullptr},
        {"a runtime folder others may enter", open.c_str()},
        {"a runtime folder too long for a socket's name", deep.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime != nullptr)
            ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        const auto first = folder();
        ::unsetenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(first.value) << first.error;
        expectSafe(*first.value);
        // The next program finds the same folder.
        EXPECT_EQ(folder().value.value_or(""), *first.value);
    }
}

// The record names a folder in /tmp, which may go (/tmp emptied at boot) or stop being fit: the next
// program makes a new one rather than use that one or refuse.
TEST_F(FallbackFolder, AFolderGoneOrNoLongerFitIsReplaced)
{
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> spoil;
    };
    const Case cases[] = {
        {"gone", [](const fs::path &folder) { fs::remove(folder); }},
        {"opened to others",
         [](const fs::path &folder) {
             fs::permissions(folder, fs::perms::owner_all | fs::perms::others_all, fs::perm_options::replace);
         }},
        {"replaced by a file",
         [](const fs::path &folder) {
             fs::remove(folder);
             std::ofstream(folder) << "";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = folder();
        ASSERT_TRUE(first.value) << first.error;
        // Only a folder of this test's own is spoilt.
        ASSERT_NE(*first.value, "/tmp/picoamp-bench-" + std::to_string(::geteuid()));
        c.spoil(*first.value);
        const auto second = folder();
        ASSERT_TRUE(second.value) << second.error;
        EXPECT_NE(*second.value, *first.value);
        expectSafe(*second.value);
        fs::remove(*first.value);
    }
}

// A place others may write to is refused, saying how to mend it, rather than used.
TEST_F(FallbackFolder, AnUnfitPlaceIsRefusedWithHowToMendIt)
{
    const fs::path records = home_ / ".picoamp-bench";
    struct Case {
        const char *name;
        std::function<void()> spoil;
        const char *said;
    };
    const Case cases[] = {
        {"a home others may write in",
         [&] { fs::permissions(home_, fs::perms::owner_all | fs::perms::others_all, fs::perm_options::replace); },
         "may be written by other users (mode 707; chmod go-w "},
        {"a folder of records others may enter",
         [&] {
             fs::create_directory(records);
             fs::permissions(records, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                             fs::perm_options::replace);
         },
         "may be entered by other users (mode 750; chmod 700 "},
        {"a file where the folder of records goes", [&] { std::ofstream(records) << ""; },
         "is not a folder (move it out of the way"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        const auto refused = folder();
        EXPECT_FALSE(refused.value);
        EXPECT_NE(refused.error.find(c.said), std::string::npos) << refused.error;
        fs::permissions(home_, fs::perms::owner_all, fs::perm_options::replace);
        fs::remove(records);
    }
}

// The programs and the launcher find the bench there, through the record, and stop it.
TEST_F(FallbackFolder, ProgramsAndTheLauncherMeetOnTheBenchThere)
{
    const Outcome first = testing_support::run({paths::shareClient, "w:C0XO1XV1.000X"}, env(), "");
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const Outcome second = testing_support::run({paths::shareClient, "r"}, env(), "");
    EXPECT_NE(replyIn(second.out).find("+1.00400E-09"), std::string::npos) << second.out << second.err;
    const std::string benches = recorded();
    ASSERT_NE(benches, "");
    made_.push_back(benches);
    const auto sockets = [&] {
        std::size_t found = 0;
        for (const auto &entry : fs::directory_iterator(benches))
            found += entry.path().extension() == ".sock" ? 1 : 0;
        return found;
    };
    EXPECT_EQ(sockets(), 1U);
    const Outcome status = testing_support::run({paths::launcher, "status"}, env(), "");
    EXPECT_NE(status.out.find("operate at +1.000 V"), std::string::npos) << status.out << status.err;
    const Outcome stopped = testing_support::run({paths::launcher, "stop"}, env(), "");
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(sockets(), 0U);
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

namespace {

// The same bench among Windows programs, under Wine: a program killed while its call waits for ever
// leaves the bench to the next program at once.
TEST(SharedBenchUnderWine, AProgramKilledInAnEndlessWaitLeavesTheBenchToTheNext)
{
    const std::string folder = std::string(paths::windows64) + "/sim/";
    const std::string client = folder + "picoamp_share_client.exe";
    const std::string windowsLauncher = std::string(paths::windows64) + "/picoamp-bench.exe";
    if (!fs::exists(client) || !fs::exists(folder + "picoamp-bench-server.exe") || !fs::exists(windowsLauncher))
        GTEST_SKIP() << "no 64-bit Windows build here (no MinGW-w64)";
    if (!fs::exists(paths::wine64))
        GTEST_SKIP() << "no Wine here";
    // Settings of this test's own, so that its bench is no other's.
    const std::string seed = std::to_string(::getpid());
    const Env env = {
        {"WINEPREFIX", paths::winePrefix}, {"WINEDEBUG", "-all"}, {"GPIB_SIM_SHARED", "1"}, {"GPIB_SIM_SEED", seed}};
    const auto launcher = [&](const char *command) {
        return testing_support::run({paths::wine64, windowsLauncher, command, "GPIB_SIM_SEED=" + seed}, env, "");
    };
    // Stopped however the test ends: a bench left on would hold the test's output open.
    struct StopAtEnd {
        std::function<Outcome(const char *)> launcher;
        ~StopAtEnd() { (void)launcher("stop"); }
    } stopAtEnd{launcher};

    {
        Running victim({paths::wine64, client, "w:C0XO1XV1.000X", "waitsrq"}, env);
        ASSERT_NE(victim.until("waiting").find("waiting"), std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        victim.kill(SIGKILL);
        EXPECT_EQ(victim.wait(), -1);
    }
    const auto started = std::chrono::steady_clock::now();
    const Outcome next = testing_support::run({paths::wine64, client, "w:V1.000X", "r"}, env, "");
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_NE(replyIn(next.out).find("+1.00400E-09"), std::string::npos) << next.out;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    std::string status;
    for (int k = 0; k < 50; ++k) {
        status = launcher("status").out;
        if (status.find("attached: nobody") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(status.find("attached: nobody"), std::string::npos) << status;
    EXPECT_NE(status.find("source operate at +1.000 V"), std::string::npos) << status;
    const Outcome stop = launcher("stop");
    EXPECT_EQ(stop.exitCode, 0) << stop.out << stop.err;
    EXPECT_NE(stop.out.find(": stopped"), std::string::npos) << stop.out;
}

}  // namespace

namespace {

// A bench nobody is attached to switches itself off after GPIB_SIM_IDLE seconds, and the next
// program switches it on again with the instrument as it was left: each row is left by one
// program, then looked at by a program of its own after the bench came back, in this order.
TEST_F(SharedBench, ABenchLeftAloneSwitchesOffAndComesBackAsItWasLeft)
{
    const Env idle = shared({{"GPIB_SIM_IDLE", "1"}});
    const sim::sharing::Place place = defaultPlace();
    struct Kept {
        const char *what;
        std::vector<std::string> left;
        std::vector<std::string> look;
        const char *reply;
    };
    const std::vector<Kept> kept = {
        {"the setup saved with L1", {"w:C0XR3XL1X", "w:R0X"}, {}, nullptr},
        {"the source in operate", {"w:O1XV1.000X"}, {"r"}, "NDCA+1.00400E-09"},
        {"the readings in the store", {"w:N2XT4X"}, {"w:B2X", "r", "w:B0X"}, "NDCA+1.00400E-09,NDCA+1.00400E-09"},
        {"an error flag of the status", {"w:Z9X"}, {"w:U1X", "r"}, "4870000000000001"},
        {"the saved setup, which a device clear brings back", {}, {"clr", "w:U0X", "r"}, "R3S1T0"},
    };
    std::vector<std::string> left;
    for (const Kept &k : kept)
        left.insert(left.end(), k.left.begin(), k.left.end());
    const Outcome first = client(left, idle);
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_NE(
        launcher({"status"}).out.find("switches itself off, keeping its state, once nobody has been attached for 1 s"),
        std::string::npos);

    ASSERT_TRUE(switchedOff(place));
    struct stat st {};
    ASSERT_EQ(::stat(sim::sharing::stateOf(place).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Outcome off = launcher({"status"});
    EXPECT_EQ(off.exitCode, 0) << off.err;
    EXPECT_NE(off.out.find("bench " + place.key + " (off, state kept since "), std::string::npos) << off.out;
    EXPECT_NE(off.out.find("real-time=0"), std::string::npos) << off.out;

    for (const Kept &k : kept) {
        if (k.look.empty())
            continue;
        SCOPED_TRACE(k.what);
        const Outcome look = client(k.look, idle);
        EXPECT_EQ(look.exitCode, 0) << look.out << look.err;
        EXPECT_NE(replyIn(look.out).find(k.reply), std::string::npos) << look.out;
    }
    const std::string log = testing_support::readFile(sim::sharing::logOf(place));
    EXPECT_NE(log.find("switched off: nobody attached for 1 s; its state is kept"), std::string::npos) << log;
    EXPECT_NE(log.find("switched on as it was left at "), std::string::npos) << log;
}

// A stop switches the bench off for good: the next start is at power-up, whether it was running
// or already off with its state kept. A power-cycle is the same whether the bench is on or off:
// power-up, with the setup saved with L1 kept.
TEST_F(SharedBench, AStopMakesTheNextStartPowerUpAndAPowerCycleKeepsTheSavedSetup)
{
    const Env idle = shared({{"GPIB_SIM_IDLE", "1"}});
    const sim::sharing::Place place = defaultPlace();
    const std::string factory = "487A0B0C1D0F0G0K0M000N000O0P0R0S1T0V01Y0Z0";
    const std::string savedSetup = "487A0B0C0D0F0G0K0M000N000O0P0R3S1T0V01Y0Z0";
    struct Case {
        const char *command;
        bool offFirst;
        const char *said;
        std::string u0;  // the machine status word the next program finds
    };
    const Case cases[] = {
        {"stop", false, "stopped", factory},
        {"stop", true, "was off; its kept state is removed: the next start is at power-up", factory},
        {"power-cycle", false, "power-cycled", savedSetup},
        {"power-cycle", true,
         "off; power-cycled: the next start is at power-up, with what its instruments store for good", savedSetup},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.offFirst ? " when off" : " when on"));
        ASSERT_EQ(client({"w:C0XR3XL1XO1XV1.000X"}, c.offFirst ? idle : shared()).exitCode, 0);
        if (c.offFirst) {
            ASSERT_TRUE(switchedOff(place));
        }
        const Outcome done = launcher({c.command});
        EXPECT_EQ(done.exitCode, 0) << done.err;
        EXPECT_NE(done.out.find(c.said), std::string::npos) << done.out;
        if (c.offFirst && std::string(c.command) == "stop") {
            EXPECT_FALSE(fs::exists(sim::sharing::stateOf(place)));
        }
        const Outcome next = client({"w:U0X", "r"}, idle);
        EXPECT_EQ(replyIn(next.out), c.u0) << next.out << next.err;
        EXPECT_FALSE(fs::exists(sim::sharing::stateOf(place))) << "taken up by the bench that is on";
        ASSERT_EQ(launcher({"stop"}).exitCode, 0);
    }
}

// A kept state that is damaged, of another version, another bench's, or open to other users is
// never taken up: the bench starts at power-up, the file is set aside and the log says why.
TEST_F(SharedBench, AKeptStateThatCannotBeTrustedIsSetAsideAndTheBenchStartsAtPowerUp)
{
    const Env idle = shared({{"GPIB_SIM_IDLE", "1"}});
    const sim::sharing::Place place = defaultPlace();
    const std::string file = sim::sharing::stateOf(place);
    const auto edit = [file](const std::string &from, const std::string &to) {
        std::string text = testing_support::readFile(file);
        text.replace(text.find(from), from.size(), to);
        fs::remove(file);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    };
    struct Case {
        const char *what;
        std::function<void()> spoil;
        const char *why;
    };
    const std::vector<Case> cases = {
        {"damaged", [&] { edit("operate 1", "operate 0"); }, "it is damaged"},
        {"of another version", [&] { edit("picoamp-bench state 1", "picoamp-bench state 9"); },
         "it is in another version's format"},
        {"another bench's",
         [&] {
             const Env other = shared({{"GPIB_SIM_IDLE", "1"}, {"GPIB_SIM_RESISTANCE", "2e9"}});
             const sim::sharing::Place otherPlace = defaultPlace({{"GPIB_SIM_RESISTANCE", "2e9"}});
             ASSERT_EQ(client({"w:C0X"}, other).exitCode, 0);
             ASSERT_TRUE(switchedOff(otherPlace));
             fs::rename(sim::sharing::stateOf(otherPlace), file);
         },
         "it is the state of another bench"},
        {"open to other users", [&] { fs::permissions(file, fs::perms::others_write, fs::perm_options::add); },
         "other users may read or write it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(client({"w:C0XO1XV1.000X"}, idle).exitCode, 0);
        ASSERT_TRUE(switchedOff(place));
        c.spoil();
        const Outcome next = client({"r"}, idle);
        EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
        EXPECT_NE(replyIn(next.out).find("CDCA+4.00000E-12"), std::string::npos) << next.out;
        // The program that switched it on is told, as it expected the instrument as it was left.
        EXPECT_NE(
            next.err.find("simulated GPIB driver: the shared bench started at power-up: " + file + " was set aside"),
            std::string::npos)
            << next.err;
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(fs::exists(file + ".bad"));
        const std::string log = testing_support::readFile(sim::sharing::logOf(place));
        EXPECT_NE(log.find("started at power-up: " + file + " was set aside as " + file + ".bad, since " + c.why),
                  std::string::npos)
            << log;
        EXPECT_NE(launcher({"status"}).out.find("set aside"), std::string::npos);
        ASSERT_EQ(launcher({"stop"}).exitCode, 0);
    }
}

// Only a bench nobody is attached to switches off, and never with GPIB_SIM_IDLE=0: by the time the
// bench left alone last has gone, the others have been left as long.
TEST_F(SharedBench, ABenchSomeoneIsAttachedToOrWithoutAnIdleTimeStaysOn)
{
    const Env never = shared({{"GPIB_SIM_IDLE", "0"}, {"GPIB_SIM_RESISTANCE", "3e9"}});
    ASSERT_EQ(client({"w:O1X"}, never).exitCode, 0);
    Running holder({paths::shareClient, "w:C0XO1XV1.000X", "hold", "r"},
                   shared({{"GPIB_SIM_IDLE", "1"}, {"GPIB_SIM_RESISTANCE", "2e9"}}));
    ASSERT_NE(holder.until("holding").find("holding"), std::string::npos);
    ASSERT_EQ(client({"w:O1X"}, shared({{"GPIB_SIM_IDLE", "1"}})).exitCode, 0);
    ASSERT_TRUE(switchedOff(defaultPlace()));

    EXPECT_TRUE(fs::exists(defaultPlace({{"GPIB_SIM_RESISTANCE", "3e9"}}).socket));
    EXPECT_TRUE(fs::exists(defaultPlace({{"GPIB_SIM_RESISTANCE", "2e9"}}).socket));
    EXPECT_NE(
        launcher({"status", "GPIB_SIM_RESISTANCE=3e9", "GPIB_SIM_REAL_TIME=0"}).out.find("never switches itself off"),
        std::string::npos);
    holder.say("\n");
    const std::string out = holder.until("ibonl");
    EXPECT_EQ(holder.wait(), 0) << out;
    EXPECT_NE(replyIn(out).find("+5.04000E-10"), std::string::npos) << out;  // 1 V into 2 GOhm, and the offset
}

}  // namespace
