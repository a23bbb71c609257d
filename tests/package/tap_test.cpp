// SPDX-License-Identifier: MIT
// picoamp-bench record and trace: a program run on the "real" driver through the tap sees exactly
// what that driver gives; the bench file the recording leaves replays what that bench answered,
// byte for byte, failures included; the trace shows every call. The real driver here is the
// simulated one, loaded by the tap under its full path, on benches set up so that a replay could
// not pass by being the simulated bench again (another resistor, noise, a read that times out).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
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
    // input: there it is killed.
    const Outcome killed = testing_support::run(
        {"/bin/sh", "-c", "sleep 4 | timeout -s KILL 3 \"$0\" record --driver \"$1\" \"$2\" -- \"$3\"", paths::launcher,
         paths::simDriver, file.string(), paths::picoamp},
        bench({}), "");
    EXPECT_EQ(killed.exitCode, 137) << killed.err;
    const auto read = sim::readBenchFile(file.string());
    ASSERT_TRUE(read.value) << read.error << "\n" << testing_support::readFile(file.string());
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
    };
    const std::string tapFolder = fs::path(paths::tapDriver).parent_path().string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = testing_support::run(
            {paths::picoamp}, {{"LD_LIBRARY_PATH", tapFolder}, {"PICOAMP_TAP_DRIVER", c.driver}}, "\n\n");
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

}  // namespace
