// SPDX-License-Identifier: MIT
// picoamp-bench record and trace: a program run on the "real" driver through the tap sees exactly
// what that driver gives; the bench file the recording leaves replays what that bench answered,
// byte for byte, failures included; the trace shows every call. The real driver here is the
// simulated one, loaded by the tap under its full path, on benches set up so that a replay could
// not pass by being the simulated bench again (another resistor, noise, a read that times out).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_files/bench_file.h"
#include "support/pattern.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;

// A lab script's session from Python, through ctypes: settings, then three readings each asked
// with the same message, and a serial poll.
const char kPythonSession[] = R"(import ctypes
lib = ctypes.CDLL("libgpib.so.0")
lib.ibwrt.argtypes = lib.ibrd.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_long]
ud = lib.ibdev(0, 22, 0, 11, 1, 0)
for command in [b"C0X", b"O1X", b"V0.300X"]:
    lib.ibwrt(ud, command, len(command))
for _ in range(3):
    lib.ibwrt(ud, b"X", 1)
    reply = ctypes.create_string_buffer(100)
    status = lib.ibrd(ud, reply, 100)
    print(hex(status), reply.raw[:lib.ThreadIbcnt()])
poll = ctypes.c_char()
print(hex(lib.ibrsp(ud, ctypes.byref(poll))), poll.value)
lib.ibonl(ud, 0)
)";

// A session through PyVISA's pure-Python backend, which goes through the C library by the driver's
// Python binding (tests/clients/python_binding stands in for it): three queries and a serial poll.
const char kPyvisaSession[] = R"(import pyvisa
meter = pyvisa.ResourceManager("@py").open_resource("GPIB0::22::INSTR")
meter.write_termination = ""
meter.read_termination = "\r\n"
for command in ["C0X", "O1X", "V0.300X"]:
    meter.write(command)
for _ in range(3):
    print(meter.query("X"))
print(meter.read_stb())
meter.close()
)";

struct Session {
    const char *name;
    std::vector<std::string> program;
    std::string input;
    std::map<std::string, std::string> real;  // the "real" bench's settings
    std::map<std::string, std::string> env;   // the program's, recorded or replayed
};

#if !defined(PICOAMP_SANITIZED)
bool pyvisaIsThere()
{
    return testing_support::run({"/usr/bin/python3", "-c", "import pyvisa, pyvisa_py"}, {}, "").exitCode == 0;
}
#endif

std::vector<Session> sessions()
{
    std::vector<Session> all = {
        {"picoamp", {paths::picoamp}, "\n\n", {{"GPIB_SIM_RESISTANCE", "1e6"}}, {}},
        {"picoamp whose read times out", {paths::picoamp}, "\n\n", {{"GPIB_SIM_REPLY", ""}}, {}},
        {"a C program's checks", {paths::labClient}, "", {}, {}},
    };
#if defined(PICOAMP_SANITIZED)
    std::cout << "a sanitizer build: the Python and PyVISA sessions are left out\n";
#else
    all.push_back({"a Python session",
                   {"/usr/bin/python3", "-c", kPythonSession},
                   "",
                   {{"GPIB_SIM_NOISE", "1e-12"}, {"GPIB_SIM_SEED", "7"}},
                   {}});
    if (pyvisaIsThere())
        all.push_back({"a PyVISA session",
                       {"/usr/bin/python3", "-c", kPyvisaSession},
                       "",
                       {{"GPIB_SIM_NOISE", "1e-12"}, {"GPIB_SIM_SEED", "3"}},
                       {{"PYTHONPATH", std::string(PICOAMP_SOURCE_DIR) + "/tests/clients/python_binding"}}});
    else
        std::cout << "no PyVISA with its pure-Python backend (python3-pyvisa-py): its session is left out\n";
#endif
    if (fs::exists(paths::benchClient))
        all.push_back({"a C program on two instruments",
                       {paths::benchClient},
                       "",
                       {{"GPIB_SIM_BENCH", std::string(PICOAMP_SOURCE_DIR) + "/sim/device_files/examples/bench.yaml"}},
                       {}});
    return all;
}

// Every run is on a bench of its own, with time passing at once (a timeout too).
std::map<std::string, std::string> bench(std::map<std::string, std::string> settings,
                                         const std::map<std::string, std::string> &more = {})
{
    settings.insert({{"GPIB_SIM_SHARED", "0"}, {"GPIB_SIM_REAL_TIME", "0"}});
    settings.insert(more.begin(), more.end());
    return settings;
}

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string> &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

fs::path scratch(const std::string &name)
{
    const fs::path folder = fs::path(paths::scratch) / "tap";
    fs::create_directories(folder);
    fs::remove(folder / name);
    return folder / name;
}

// A FIFO nobody writes, where a driver or a file could be named.
std::string fifo()
{
    const fs::path path = scratch("nobody-writes.fifo");
    if (::mkfifo(path.c_str(), 0600) != 0)
        ADD_FAILURE() << "mkfifo " << path << ": " << std::strerror(errno);
    return path.string();
}

// A program run in the background: its input a pipe kept open, so that it waits at its pauses.
class Started {
public:
    explicit Started(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env)
    {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        std::vector<std::string> entries = testing_support::childEnvironment(env);
        std::vector<std::string> args = argv;
        const std::vector<char *> envp = testing_support::execArray(entries);
        const std::vector<char *> argp = testing_support::execArray(args);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // A SIGQUIT leaves no core behind.
            const rlimit none{0, 0};
            (void)::setrlimit(RLIMIT_CORE, &none);
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        in_ = in[1];
    }
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;
    ~Started()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)::waitpid(pid_, nullptr, 0);
        }
        ::close(in_);
    }
    pid_t pid() const { return pid_; }
    // Its wait status once it ends, within the time given; -1 if it did not.
    int ended(std::chrono::seconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = 0;
    int in_ = -1;
};

// Waits until the file holds text, within a few seconds.
bool becomes(const fs::path &file, const std::string &text)
{
    for (int k = 0; k < 500; ++k) {
        if (testing_support::readFile(file.string()).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Record, TheReplayPrintsWhatTheRecordedSessionPrinted)
{
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3";
    int k = 0;
    for (const Session &s : sessions()) {
        SCOPED_TRACE(s.name);
        const fs::path file = scratch("session-" + std::to_string(k++) + ".yaml");
        const Outcome alone =
            testing_support::run(joined({paths::launcher, "--"}, s.program), bench(s.real, s.env), s.input);
        const Outcome recorded = testing_support::run(
            joined({paths::launcher, "record", "--driver", paths::simDriver, file.string(), "--"}, s.program),
            bench(s.real, s.env), s.input);
        // The tap changes nothing the program sees.
        EXPECT_EQ(recorded.out, alone.out);
        EXPECT_EQ(recorded.exitCode, alone.exitCode) << recorded.err;
        EXPECT_EQ(recorded.err, alone.err);

        const Outcome replayed = testing_support::run(
            joined({paths::launcher, "GPIB_SIM_BENCH=" + file.string(), "--"}, s.program), bench({}, s.env), s.input);
        EXPECT_EQ(replayed.out, recorded.out) << testing_support::readFile(file.string());
        EXPECT_EQ(replayed.exitCode, recorded.exitCode) << replayed.err;
    }
}

// The file is written as the session goes: a program killed in the middle of its session leaves a
// bench file that loads, with everything up to its last complete call.
TEST(Record, AProgramKilledMidwayLeavesAFileThatLoads)
{
    const fs::path file = scratch("killed.yaml");
    // picoamp waits at its first pause, after the meter's settings, with nothing coming on its
    // input: there it is killed. (The launcher, killed too, leaves its empty folder in TMPDIR.)
    const Outcome killed = testing_support::run(
        {"/bin/sh", "-c", "sleep 4 | timeout -s KILL 3 \"$0\" record --driver \"$1\" \"$2\" -- \"$3\"", paths::launcher,
         paths::simDriver, file.string(), paths::picoamp},
        bench({}, {{"TMPDIR", file.parent_path().string()}}), "");
    EXPECT_EQ(killed.exitCode, 137) << killed.err;
    const auto read = sim::readBenchFile(file.string());
    ASSERT_TRUE(read.ok()) << read.error << "\n" << testing_support::readFile(file.string());
    const std::string text = testing_support::readFile(file.string());
    EXPECT_NE(text.find("GPIB0::22::INSTR:"), std::string::npos) << text;
    EXPECT_NE(text.find("- q: \"C2X\""), std::string::npos) << text;
    EXPECT_EQ(text.find("V0.300X"), std::string::npos) << text;
}

// Where the tap cannot reach a real driver, every call fails with EDVR, as the language interface
// fails without a driver, and one line on stderr says why.
TEST(Tap, WithoutItsRealDriverFailsEveryCallWithEdvrAndSaysWhy)
{
    struct Case {
        const char *what;
        std::string driver;  // PICOAMP_TAP_DRIVER
        const char *said;
    };
    const Case cases[] = {
        {"none named", "", "picoamp-bench tap: no real driver was named (PICOAMP_TAP_DRIVER)"},
        {"a name, not a path", "libgpib.so.0", "picoamp-bench tap: the real driver must be named by its full path"},
        {"not there", "/nowhere/libgpib.so.0", "picoamp-bench tap: the real driver /nowhere/libgpib.so.0 cannot be loaded"},
        {"the tap itself", paths::tapDriver, " is the tap itself, not the real driver"},
        // Never handed to the loader: a FIFO would hang it for ever.
        {"a FIFO", fifo(), " is not a regular file but a FIFO"},
        {"a folder", paths::scratch, " is not a regular file but a folder"},
        {"a device", "/dev/zero", "picoamp-bench tap: the real driver /dev/zero is not a regular file but a device"},
    };
    const std::string tapFolder = fs::path(paths::tapDriver).parent_path().string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = testing_support::run(
            {"/usr/bin/timeout", "20", paths::picoamp}, {{"LD_LIBRARY_PATH", tapFolder}, {"PICOAMP_TAP_DRIVER", c.driver}}, "\n\n");
        EXPECT_EQ(run.out, "Error : Unable to open device\nibsta = 0x8000 iberr = 0\n");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }

    // A real driver without one of the operations: that one fails, the others go through.
    const Outcome run = testing_support::run(
        {paths::launcher, "trace", "--driver", std::string(paths::withoutReadDir) + "/libgpib.so.0", "--",
         paths::picoamp},
        bench({}), "\n\n");
    EXPECT_NE(run.err.find("picoamp-bench tap: the real driver has no ibrd\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] ibrd(16, 100) | ibsta 0x8000 iberr 0 ibcnt 2\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Vchar je V0.300X"), std::string::npos) << run.out;
}

// The launcher looks for the system's own driver as the program would; on this machine there is
// none, and it says so rather than take the simulated one.
TEST(Tap, WithoutARealDriverOnTheSystemTheLauncherSaysSo)
{
    const Outcome run =
        testing_support::run({paths::launcher, "trace", "--", paths::picoamp}, {{"LD_LIBRARY_PATH", paths::simDriverDir}}, "");
    EXPECT_EQ(run.exitCode, 125);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("is picoamp-bench's own, not a real driver"), std::string::npos) << run.err;
}

TEST(Trace, ShowsEveryCallWithItsArgumentsDataAndStatus)
{
    const fs::path file = scratch("trace.log");
    const Outcome alone = testing_support::run({paths::launcher, "--", paths::picoamp}, bench({}), "\n\n");
    struct Case {
        const char *what;
        std::vector<std::string> options;
    };
    for (const Case &c : {Case{"into a file", {"--output", file.string()}}, Case{"on stderr", {}}}) {
        SCOPED_TRACE(c.what);
        const Outcome traced = testing_support::run(
            joined(joined({paths::launcher, "trace", "--driver", paths::simDriver}, c.options), {"--", paths::picoamp}),
            bench({}), "\n\n");
        EXPECT_EQ(traced.out, alone.out);
        EXPECT_EQ(traced.exitCode, 0);
        const std::string trace = c.options.empty() ? traced.err : testing_support::readFile(file.string());
        // Every line is one call, marked with the program's process id.
        std::istringstream lines(trace);
        int calls = 0;
        for (std::string line; std::getline(lines, line); ++calls)
            EXPECT_TRUE(testing_support::matchesWhole(
                line, R"(\[\d+\] [A-Za-z0-9_]+\(.*\)( -> .*)? \| ibsta 0x[0-9a-f]+ iberr \d+ ibcnt -?\d+)"))
                << line;
        EXPECT_EQ(calls, 9) << trace;
        for (const char *call : {"] ibdev(0, 22, 0, 13, 1, 0) -> ", "] ibwrt(16, \"V0.300X\", 7) | ibsta 0x2100 iberr 0 ibcnt 7\n",
                                 "] ibrd(16, 100) -> \"NDCA+3.00000E-10\\r\\n\" | ibsta 0x2100 iberr 0 ibcnt 18\n",
                                 "] ibonl(16, 0) | ibsta 0x2100 iberr 0 ibcnt 0\n"})
            EXPECT_NE(trace.find(call), std::string::npos) << call << "\n" << trace;
    }
}

// The launcher hands the tap only a regular file as the driver, and says so at once otherwise: a
// FIFO would hang the program's first call, a folder or a device fail every call.
TEST(Tap, TheLauncherRefusesADriverThatIsNoRegularFile)
{
    struct Case {
        const char *what;
        std::string driver;
        std::string said;
    };
    const std::string fifoPath = fifo();
    const Case cases[] = {
        {"a FIFO", fifoPath, "picoamp-bench: the driver " + fifoPath + " is a FIFO, not a library file"},
        {"a folder", paths::scratch, std::string("picoamp-bench: the driver ") + paths::scratch + " is a folder"},
        {"a device", "/dev/zero", "picoamp-bench: the driver /dev/zero is a device"},
        {"nothing", "/nowhere/libgpib.so.0", "picoamp-bench: the driver /nowhere/libgpib.so.0 is not there"},
    };
    const fs::path file = scratch("refused.yaml");
    for (const Case &c : cases) {
        for (const std::vector<std::string> &command :
             {std::vector<std::string>{"trace", "--driver", c.driver}, {"record", "--driver", c.driver, file.string()}}) {
            SCOPED_TRACE(std::string(c.what) + ", " + command.front());
            const auto begin = std::chrono::steady_clock::now();
            const Outcome run = testing_support::run(
                joined(joined({"/usr/bin/timeout", "20", paths::launcher}, command), {"--", paths::picoamp}),
                bench({}), "\n\n");
            EXPECT_EQ(run.exitCode, 125) << run.err;
            EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(file));
        }
    }
}

// A call the tap fails itself (its real driver not a library, or one without that operation) shows
// in the trace with what the program got: -1 from ibdev, not a descriptor 0.
TEST(Trace, ShowsWhatTheProgramGotFromACallTheTapFailed)
{
    const fs::path text = scratch("not-a-library.so");
    {
        std::ofstream(text) << "not a library\n";
    }
    // A library that loads, with no GPIB operation in it.
    std::string library;
    if (void *handle = ::dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD)) {
        link_map *map = nullptr;
        if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
            library = map->l_name;
        ::dlclose(handle);
    }
    ASSERT_FALSE(library.empty()) << "libm.so.6 is not loaded here";
    const std::string tapFolder = fs::path(paths::tapDriver).parent_path().string();
    for (const std::string &driver : {text.string(), library, std::string(paths::scratch)}) {
        SCOPED_TRACE(driver);
        const Outcome run = testing_support::run(
            {"/usr/bin/timeout", "20", paths::picoamp},
            {{"LD_LIBRARY_PATH", tapFolder}, {"PICOAMP_TAP_DRIVER", driver}, {"PICOAMP_TAP_TRACE", "-"}}, "\n\n");
        EXPECT_EQ(run.out, "Error : Unable to open device\nibsta = 0x8000 iberr = 0\n");
        EXPECT_NE(run.err.find("] ibdev(0, 22, 0, 13, 1, 0) -> -1 | ibsta 0x8000 iberr 0 ibcnt 2\n"), std::string::npos)
            << run.err;
    }
}

// A program that closes every descriptor (as a daemon does) and opens a data file of its own, which
// gets the number of the file the library was writing, never finds a line of the simulated driver's
// transcript or of the tap's trace in its data: they go on into the file named for them.
TEST(Trace, AProgramThatClosesTheTraceFileNeverGetsItsLines)
{
    const fs::path data = scratch("daemon.data");
    const fs::path log = scratch("daemon.log");
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        std::map<std::string, std::string> env;
        const char *marked;  // how each line of the log begins
    };
    const Case cases[] = {
        {"the simulated driver's transcript",
         {paths::daemonClient, data.string()},
         bench({{"GPIB_SIM_TRANSCRIPT", log.string()}}),
         "ibdev("},
        {"the tap's trace",
         {paths::launcher, "trace", "--driver", paths::simDriver, "--output", log.string(), "--", paths::daemonClient,
          data.string()},
         bench({}),
         "["},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(data);
        fs::remove(log);
        const Outcome run = testing_support::run(c.argv, c.env, "");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The data file took the library's descriptor: the case shows what it is meant to.
        EXPECT_EQ(run.out, "the data file has the library's descriptor\n");
        EXPECT_EQ(testing_support::readFile(data.string()), "first\nlast\n");
        const std::string lines = testing_support::readFile(log.string());
        for (const char *call : {"ibdev(0, 22, 0, 11, 1, 0) -> ", "ibwrt(16, \"C0X\", 3)", "ibwrt(16, \"V0.300X\", 7)",
                                 "ibrd(16, 100) -> \"NDCA", "ibonl(16, 0)"})
            EXPECT_NE(lines.find(call), std::string::npos) << call << "\n" << lines;
        EXPECT_EQ(lines.rfind(c.marked, 0), 0u) << lines;
    }
}

// record waits for the program, to say in its status whether the recording could be written: a
// file that cannot be is said on stderr and record ends with 125, the program having run as ever.
TEST(Record, ARecordingThatCannotBeWrittenEndsRecordWith125)
{
    const Outcome alone = testing_support::run({paths::launcher, "--", paths::picoamp}, bench({}), "\n\n");
    const fs::path folder = fs::path(paths::scratch) / "tap" / "unwritable";
    std::error_code ignored;
    fs::permissions(folder / "read-only", fs::perms::owner_all, ignored);
    fs::remove_all(folder);
    fs::create_directories(folder / "a folder");
    struct Case {
        const char *what;
        fs::path file;
    };
    std::vector<Case> cases = {{"a folder where the file goes", folder / "a folder"},
                               {"a folder that is not there", folder / "nowhere" / "bench.yaml"}};
    if (::geteuid() != 0) {
        fs::create_directories(folder / "read-only");
        fs::permissions(folder / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({"a folder that cannot be written", folder / "read-only" / "bench.yaml"});
    } else {
        std::cout << "as root every folder can be written: that case is left out\n";
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = testing_support::run(
            {paths::launcher, "record", "--driver", paths::simDriver, c.file.string(), "--", paths::picoamp}, bench({}),
            "\n\n");
        EXPECT_EQ(run.out, alone.out);
        EXPECT_EQ(run.exitCode, 125) << run.err;
        EXPECT_NE(run.err.find("picoamp-bench tap: " + c.file.string() + " cannot be written: "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("picoamp-bench: the recording " + c.file.string() + " could not be written"),
                  std::string::npos)
            << run.err;
    }

    // A FIFO where the file goes is replaced by the file, never opened (which would wait for a reader).
    const fs::path planted = folder / "planted.yaml";
    ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
    const Outcome run = testing_support::run(
        {"/usr/bin/timeout", "20", paths::launcher, "record", "--driver", paths::simDriver, planted.string(), "--",
         paths::picoamp},
        bench({}), "\n\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(planted));
    EXPECT_NE(testing_support::readFile(planted.string()).find("V0.300X"), std::string::npos);

    // A program record cannot run.
    const Outcome missing = testing_support::run(
        {paths::launcher, "record", "--driver", paths::simDriver, (folder / "never.yaml").string(), "--",
         (folder / "no-such-program").string()},
        bench({}), "");
    EXPECT_EQ(missing.exitCode, 127);
    EXPECT_NE(missing.err.find("picoamp-bench: cannot run '"), std::string::npos) << missing.err;
    fs::permissions(folder / "read-only", fs::perms::owner_all, ignored);
}

// record hands the signals that end a program from outside to the program it waits for, and ends
// by the signal that ended it, as the shell would see the program end without it.
TEST(Record, AProgramEndedByASignalEndsRecordByTheSameSignal)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path file = scratch("signalled.yaml");
        // picoamp waits at its first pause, after the meter's settings.
        Started record({paths::launcher, "record", "--driver", paths::simDriver, file.string(), "--", paths::picoamp},
                       bench({}));
        ASSERT_TRUE(becomes(file, "C2X")) << testing_support::readFile(file.string());
        ASSERT_EQ(::kill(record.pid(), sig), 0);
        const int status = record.ended(std::chrono::seconds(10));
        ASSERT_NE(status, -1) << "record did not end";
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
    }
}

}  // namespace
