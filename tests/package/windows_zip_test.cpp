// SPDX-License-Identifier: MIT
// The Windows ZIP of each width, as a user gets it: packed by CPack from the Windows build, unpacked,
// and the program run on the simulated bench through picoamp-bench.exe under Wine. And the way many
// try a driver: the program with a copy of the DLL alone beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(PICOAMP_WINDOWS_PAGE)
#include <httplib.h>
#endif

#include "support/process.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;

struct Width {
    const char *name;    // CPack's name for the system
    std::string build;   // the Windows build
    const char *driver;  // the simulated driver it ships
    std::string wine;    // the Wine loader that runs it
    std::string prefix;  // its Wine prefix
    bool emulated;       // its processes run under qemu-user, which loses some (docs/windows.md)
};

const Width kWindows64{"win64", paths::windows64, "ni4882.dll", paths::wine64, paths::winePrefix, false};
const Width kWindows32{"win32", paths::windows32, "gpib-32.dll", paths::wine32Loader, paths::wine32Prefix, true};

// Under qemu-user the 32-bit Wine now and then loses a process to the emulator's own fault (see
// docs/windows.md), and says so on the stderr of the program that ran it or started it: Wine's
// "Unhandled" exception or "Assertion failed", qemu's "uncaught target signal", a "wine client
// error" when the process's link to the Wine server broke, glibc's "stack smashing detected" in
// the emulated process. A run that says one of those is made once more, and must then be right; a
// run that fails without one fails the test.
bool emulatorFault(const Outcome &run)
{
    for (const char *sign : {"wine: Unhandled", "wine: Assertion failed", "qemu: uncaught target signal",
                             "wine client error", "stack smashing detected"})
        if (run.err.find(sign) != std::string::npos)
            return true;
    return false;
}

// Stops a test's bench with its launcher however the test ends: a bench left on would hold the
// test's output open.
struct StopAtEnd {
    std::function<Outcome(const char *)> launcher;
    ~StopAtEnd() { (void)launcher("stop"); }
};

// Two programs run on a shared bench, then the launcher's status of it.
struct Attempt {
    Outcome first;
    Outcome second;
    Outcome status;
};

// The calls the launcher's status lists, each with its process ("    [412] ibdev(...").
std::vector<std::pair<std::string, std::string>> callsIn(const Outcome &status)
{
    std::vector<std::pair<std::string, std::string>> calls;
    const std::string mark = "\n    [";
    for (auto at = status.out.find(mark); at != std::string::npos; at = status.out.find(mark, at + 1)) {
        const auto end = status.out.find("] ", at);
        const auto line = status.out.find('\n', at + 1);
        if (end != std::string::npos && end < line)
            calls.emplace_back(status.out.substr(at + mark.size(), end - at - mark.size()),
                               status.out.substr(end + 2, line - end - 2));
    }
    return calls;
}

// The processes whose calls the launcher's status lists.
std::set<std::string> callersIn(const Outcome &status)
{
    std::set<std::string> callers;
    for (const auto &[pid, call] : callsIn(status))
        callers.insert(pid);
    return callers;
}

// A server the emulator left hanging: its process lives on with its pipe, but no thread of it takes
// a connection any more, so every program and the launcher's status and stop find the pipe busy
// for their whole 10 s. Nothing but ending the prefix's processes takes it away.
bool serverHung(std::initializer_list<Outcome> runs)
{
    for (const Outcome &run : runs)
        if (run.err.find("Pipe busy") != std::string::npos)
            return true;
    return false;
}

// Whether the 32-bit server was lost to the emulator: a run said so, the launcher's status
// afterwards found the server ended though nobody stopped it, or the server hangs.
bool lostToTheEmulator(std::initializer_list<Outcome> runs, const Outcome &status)
{
    for (const Outcome &run : runs)
        if (emulatorFault(run))
            return true;
    return status.err.find("its server ended") != std::string::npos ||
           status.out.find("its server ended") != std::string::npos || serverHung(runs) || serverHung({status});
}

// Ends every process of the width's Wine prefix, a hung server among them; the next program starts
// the prefix's Wine server again.
void endThePrefix(const Width &width)
{
    const std::string wineserver = (fs::path(width.wine).parent_path() / "wineserver").string();
    (void)testing_support::run({wineserver, "-k"}, {{"WINEPREFIX", width.prefix}}, "");
}

// Two programs on the shared bench, then the launcher's status of it: at once on the 64-bit bench;
// one after the other on the 32-bit one, whose server under qemu-user ended now and then with two
// programs' first calls at once, by a signal only the emulator gives (see docs/windows.md). Now and
// then the emulator kills the 32-bit server, in a run or after: the attempt is then made again on a
// bench started afresh, four times at most, and must then be right. A server lost between the two
// runs says nothing: the second program starts another, whose status shows its calls alone
// (bothCallers: the status should show both programs').
Attempt twoRunsAndAStatus(const Width &width, const std::function<Outcome()> &picoamp,
                          const std::function<Outcome(const char *)> &launcher, bool bothCallers)
{
    const auto attempt = [&] {
        Attempt made;
        if (!width.emulated) {  // two programs at once
            std::thread alongside([&] { made.first = picoamp(); });
            made.second = picoamp();
            alongside.join();
        } else {
            made.first = picoamp();
            made.second = picoamp();
        }
        made.status = launcher("status");
        return made;
    };
    const auto lost = [&](const Attempt &made) {
        return lostToTheEmulator({made.first, made.second}, made.status) ||
               (bothCallers && callersIn(made.status).size() < 2);
    };
    Attempt made = attempt();
    for (int again = 0; again < 4 && width.emulated && lost(made); ++again) {
        if (serverHung({made.first, made.second, made.status}))
            endThePrefix(width);
        else
            (void)launcher("stop");
        made = attempt();
    }
    return made;
}

std::set<std::string> filesUnder(const fs::path &folder)
{
    std::set<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.insert(fs::relative(entry.path(), folder).generic_string());
    return files;
}

// The launcher's folders of a run (%TEMP%\picoamp-bench-N) in the Wine prefix, wherever its users'
// folders keep them.
std::set<std::string> runFolders(const Width &width)
{
    std::set<std::string> folders;
    std::error_code error;
    const fs::path users = fs::path(width.prefix) / "drive_c" / "users";
    for (fs::recursive_directory_iterator each(users, fs::directory_options::skip_permission_denied, error), end;
         !error && each != end; each.increment(error))
        if (each->is_directory() && each->path().filename().string().rfind("picoamp-bench-", 0) == 0)
            folders.insert(each->path().string());
    return folders;
}

// A path as a Windows program under Wine names it: the Unix root is its drive Z:.
std::string onDriveZ(const fs::path &path)
{
    std::string name = "Z:" + path.string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// A Windows path under Wine, on the Unix side: drive C: is the prefix's drive_c.
fs::path onUnixSide(const Width &width, std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.size() > 2 && (name.rfind("C:", 0) == 0 || name.rfind("c:", 0) == 0))
        return fs::path(width.prefix) / "drive_c" / name.substr(3);
    if (name.size() > 2 && (name.rfind("Z:", 0) == 0 || name.rfind("z:", 0) == 0))
        return name.substr(2);
    return name;
}

// A program in a folder with a space in its name gets its arguments as they were given, spaces,
// quotes, backslashes and all, runs from a folder of its own beside a copy of the driver, with its
// own folder first on PATH and the bench's server named; the folder is gone once it ends, and its
// exit status is the launcher's.
void expectTheProgramGetsItsArguments(const Width &width, const fs::path &top)
{
    const fs::path folder = fs::path(paths::scratch) / (std::string("with space-") + width.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(width.build + "/tests/picoamp_arguments.exe", folder / "say args.exe");
    const std::vector<std::string> arguments = {"plain",       "two words", "say \"hi\"", "ends in a backslash\\",
                                                "a\\\\\"b\\c", "",          "tab\there",  "ünïcødé ☃"};
    std::vector<std::string> argv = {width.wine, "picoamp-bench.exe", "--", onDriveZ(folder / "say args.exe")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const Outcome outcome = testing_support::run(
        argv, {{"WINEPREFIX", width.prefix}, {"WINEDEBUG", "-all"}, {"LC_ALL", "C.UTF-8"}}, "", top.string());
    EXPECT_EQ(outcome.exitCode, static_cast<int>(arguments.size())) << outcome.err;

    std::string said;
    for (const std::string &each : arguments)
        said += "<" + each + ">\n";
    ASSERT_EQ(outcome.out.substr(0, said.size()), said) << outcome.out;
    std::istringstream lines(outcome.out.substr(said.size()));
    std::map<std::string, std::set<std::string>> facts;
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        facts[line.substr(0, space)].insert(space == std::string::npos ? "" : line.substr(space + 1));
    }
    ASSERT_EQ(facts["self"].size(), 1U) << outcome.out;
    const std::string self = *facts["self"].begin();
    EXPECT_NE(self.find("\\picoamp-bench-"), std::string::npos) << self;
    EXPECT_EQ(facts["beside"], (std::set<std::string>{"say args.exe", width.driver})) << outcome.out;
    EXPECT_EQ(facts["path"], std::set<std::string>{onDriveZ(folder)}) << outcome.out;
    EXPECT_EQ(facts["server"], std::set<std::string>{onDriveZ(top / "bench" / "picoamp-bench-server.exe")})
        << outcome.out;
    const fs::path runFolder = onUnixSide(width, self.substr(0, self.rfind('\\')));
    EXPECT_TRUE(fs::exists(runFolder.parent_path())) << runFolder;
    EXPECT_FALSE(fs::exists(runFolder)) << runFolder;
}

// The console's pause and text-mode output of a Windows program.
std::string onWindows(const std::string &text)
{
    std::string shown;
    const std::string pause = "Press any key to continue . . . \n";
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text.compare(k, pause.size(), pause) == 0) {
            shown += "Press any key to continue... ";
            k += pause.size() - 1;
        } else {
            shown += text[k] == '\n' ? "\r\n" : std::string(1, text[k]);
        }
    }
    return shown;
}

// What picoamp.exe prints on the bench for a reading, both answers given.
std::string picoampPrints(const std::string &reading)
{
    return onWindows("Probiha nulovani pikoampermetru\n"
                     "Press any key to continue . . . \n"
                     "Vchar je V0.300XPress any key to continue . . . \n"
                     "Returned string:  NDCA" +
                     reading + "\r\n\n" + "Ichar je " + reading + "\n");
}

// Each program's read as the bench's status lists it ("    [412] ibrd(16, 100) -> "NDCA…\r\n""),
// and whether the program had the instrument to itself from its clear to its read. Two programs at
// once on one instrument may come between each other's calls, as on a real bus: a clear or a
// zero check of the other's there, and the reading is of the instrument as the other left it.
struct Given {
    std::string reading;
    bool alone = true;
};

std::map<std::string, Given> readsIn(const Outcome &status)
{
    const auto calls = callsIn(status);
    std::map<std::string, Given> reads;
    std::map<std::string, std::size_t> cleared;  // where each process's clear is
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const auto &[pid, call] = calls[k];
        if (call.rfind("ibclr(", 0) == 0)
            cleared[pid] = k;
        const std::string reply = "-> \"NDCA";
        const auto at = call.find(reply);
        if (call.rfind("ibrd(", 0) != 0 || at == std::string::npos || cleared.count(pid) == 0)
            continue;
        Given given;
        given.reading = call.substr(at + reply.size(), call.find("\\r\\n\"", at) - at - reply.size());
        for (std::size_t between = cleared[pid] + 1; between < k; ++between)
            given.alone = given.alone && calls[between].first == pid;
        reads[pid] = given;
    }
    return reads;
}

// Each program printed the reading the bench gave it, and a program that had the instrument to
// itself was given the reading of 0.300 V into 1 GOhm.
void expectEachPrintsItsReading(const Attempt &made)
{
    std::multiset<std::string> expected;
    for (const auto &[pid, given] : readsIn(made.status)) {
        if (given.alone) {
            EXPECT_EQ(given.reading, "+3.00000E-10") << "[" << pid << "]\n" << made.status.out;
        }
        expected.insert(picoampPrints(given.reading));
    }
    EXPECT_EQ((std::multiset<std::string>{made.first.out, made.second.out}), expected) << made.status.out;
}

// Two Windows programs on the one bench of their settings (the default), then the bench as the
// launcher shows it to a third, and stopped by a fourth.
void expectProgramsShareOneBench(const Width &width, const fs::path &top)
{
    // Settings of this test's own, so that its bench is no other's.
    const std::string seed = "GPIB_SIM_SEED=" + std::to_string(::getpid());
    const std::map<std::string, std::string> wine = {
        {"WINEPREFIX", width.prefix}, {"WINEDEBUG", "-all"}, {"GPIB_SIM_SHARED", "1"}};
    const auto picoamp = [&] {
        return testing_support::run({width.wine, "picoamp-bench.exe", seed, "--", "picoamp.exe"}, wine, "\n\n",
                                    top.string());
    };
    const auto launcher = [&](const char *command) {
        return testing_support::run({width.wine, "picoamp-bench.exe", command, seed}, wine, "", top.string());
    };
    const StopAtEnd stopAtEnd{launcher};

    const Attempt made = twoRunsAndAStatus(width, picoamp, launcher, true);
    const Outcome &first = made.first;
    const Outcome &second = made.second;
    const Outcome &status = made.status;
    for (const Outcome *each : {&first, &second})
        EXPECT_EQ(each->exitCode, 0) << each->err;
    expectEachPrintsItsReading(made);

    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("source operate at +0.300 V"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("attached: nobody"), std::string::npos) << status.out;
    // Both programs' calls, each marked with its process.
    const std::set<std::string> callers = callersIn(status);
    EXPECT_EQ(callers.size(), 2U) << status.out;

    const Outcome stop = launcher("stop");
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_NE(stop.out.find(": stopped"), std::string::npos) << stop.out;
    const Outcome after = launcher("status");
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_NE(after.err.find("not running"), std::string::npos) << after.out << after.err;
}

// The front panel page from the ZIP's server, asked for from Linux as a browser would (Wine's
// sockets are the system's): only with the secret and the loopback Host, a program's run and the
// keys pressed on it shown, and the keys' effect what the bench then says.
void expectThePageServedToLinux(const Width &width, const fs::path &top)
{
#if !defined(PICOAMP_WINDOWS_PAGE)
    (void)width;
    (void)top;
    std::cout << "the Windows build serves no page (no header-only cpp-httplib: tools/fetch-httplib-source)\n";
#else
    // The 32-bit server's sockets crash the emulator itself (an illegal instruction inside a
    // system call, then "uncaught target signal 11"), whatever the page does: the 64-bit server,
    // the same code, proves the page under Wine.
    if (width.emulated) {
        std::cout << "32-bit under the emulator: the page is left out\n";
        return;
    }
    // A bench of this check's own: its seed is no other test's.
    const std::string seed = "GPIB_SIM_SEED=" + std::to_string(::getpid()) + "7";
    const std::map<std::string, std::string> wine = {
        {"WINEPREFIX", width.prefix}, {"WINEDEBUG", "-all"}, {"GPIB_SIM_SHARED", "1"}};
    const auto launcher = [&](const char *command) {
        return testing_support::run({width.wine, "picoamp-bench.exe", command, seed}, wine, "", top.string());
    };
    const StopAtEnd stopAtEnd{launcher};

    const Outcome panel = launcher("panel");
    ASSERT_EQ(panel.exitCode, 0) << panel.err;
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(panel.out.rfind(prefix, 0), 0U) << panel.out;
    const int port = std::atoi(panel.out.c_str() + prefix.size());
    const auto key = panel.out.find("/?key=");
    ASSERT_NE(key, std::string::npos) << panel.out;
    const std::string secret = panel.out.substr(key + 6, panel.out.find('\r') - key - 6);
    EXPECT_EQ(secret.size(), 64U) << panel.out;
    EXPECT_EQ(panel.out.substr(key + 6 + secret.size()), "\r\n");

    httplib::Client browser("127.0.0.1", port);
    browser.set_read_timeout(10, 0);
    const httplib::Headers withSecret = {{"X-Panel-Key", secret}};
    auto page = browser.Get("/");
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 403);
    page = browser.Get("/", {{"X-Panel-Key", secret}, {"Host", "picoamp.example:" + std::to_string(port)}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
    page = browser.Get("/", withSecret);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>picoammeter"), std::string::npos) << page->body.substr(0, 200);

    const Outcome run =
        testing_support::run({width.wine, "picoamp-bench.exe", seed, "--", "picoamp.exe"}, wine, "\n\n", top.string());
    EXPECT_EQ(run.out, picoampPrints("+3.00000E-10"));
    for (const char *pressed : {"local", "zero-check"}) {
        const auto answer = browser.Post("/key", withSecret, pressed, "text/plain");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << pressed << ": " << answer->body;
    }
    const Outcome status = launcher("status");
    EXPECT_NE(status.out.find("page: served at " + prefix + std::to_string(port) + "/"), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("zero check on"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("source operate at +0.300 V"), std::string::npos) << status.out;

    // The events show the program's calls, and the bench as the run and the keys left it within
    // half a second of the page's look at it (the stream's first look may be from before the keys).
    // Each event brings the calls that are new to the page, and the whole bench.
    const char *const shown[] = {"\"remote\":false", "\"zeroCheck\":true", "\"operate\":true,\"volts\":0.3"};
    const auto showsTheKeys = [&](const std::string &event) {
        return std::all_of(std::begin(shown), std::end(shown),
                           [&](const char *each) { return event.find(each) != std::string::npos; });
    };
    std::string stream;
    std::string last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    (void)browser.Get("/events", withSecret, [&](const char *data, std::size_t size) {
        stream.append(data, size);
        const auto end = stream.rfind("\n\n");
        const auto said = end == std::string::npos ? end : stream.rfind("data: ", end);
        if (said != std::string::npos)
            last = stream.substr(said, end - said);
        return !showsTheKeys(last) && std::chrono::steady_clock::now() < deadline;
    });
    EXPECT_TRUE(showsTheKeys(last)) << last;
    EXPECT_NE(stream.find("ibrd(16, 100) -> \\\"NDCA+3.00000E-10\\\\r\\\\n\\\""), std::string::npos) << stream;
#endif
}

// record and trace from the ZIP: the tap DLL beside a copy of the program, in front of a "real"
// driver named by its path (the simulated DLL under another name, on a bench of its own). The
// bench file recorded on Windows replays on Linux (the Windows driver reads no bench files).
void expectRecordAndTrace(const Width &width, const fs::path &top)
{
    const fs::path folder = fs::path(paths::scratch) / (std::string("real-driver-") + width.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path real = folder / (std::string("real-") + width.driver);
    fs::copy_file(top / "bench" / width.driver, real);
    const std::map<std::string, std::string> wine = {{"WINEPREFIX", width.prefix},
                                                     {"WINEDEBUG", "-all"},
                                                     {"GPIB_SIM_SHARED", "0"},
                                                     {"GPIB_SIM_REAL_TIME", "0"},
                                                     {"GPIB_SIM_RESISTANCE", "1e6"}};
    const fs::path recorded = folder / "bench.yaml";
    Outcome outcome = testing_support::run({width.wine, "picoamp-bench.exe", "record", "--driver", onDriveZ(real),
                                            onDriveZ(recorded), "--", "picoamp.exe"},
                                           wine, "\n\n", top.string());
    EXPECT_EQ(outcome.out, picoampPrints("+3.00000E-07"));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    const Outcome replayed =
        testing_support::run({paths::launcher, "GPIB_SIM_BENCH=" + recorded.string(), "--", paths::picoamp},
                             {{"GPIB_SIM_SHARED", "0"}, {"GPIB_SIM_REAL_TIME", "0"}}, "\n\n");
    EXPECT_NE(replayed.out.find("Returned string:  NDCA+3.00000E-07\r\n"), std::string::npos)
        << replayed.out << replayed.err << testing_support::readFile(recorded.string());

    outcome = testing_support::run(
        {width.wine, "picoamp-bench.exe", "trace", "--driver", onDriveZ(real), "--", "picoamp.exe"}, wine, "\n\n",
        top.string());
    EXPECT_EQ(outcome.out, picoampPrints("+3.00000E-07"));
    EXPECT_NE(outcome.err.find("] ibwrt(16, \"V0.300X\", 7) | ibsta 0x2100 iberr 0 ibcnt 7"), std::string::npos)
        << outcome.err;

    // Where the system folder has no driver, the launcher says so and runs nothing.
    outcome = testing_support::run({width.wine, "picoamp-bench.exe", "trace", "--", "picoamp.exe"}, wine, "",
                                   top.string());
    EXPECT_EQ(outcome.exitCode, 125);
    EXPECT_NE(outcome.err.find("no real GPIB driver ("), std::string::npos) << outcome.err;
}

void expectZipRunsOnTheBench(const Width &width)
{
    if (!fs::exists(width.build + "/picoamp.exe") || !fs::exists(width.build + "/sim/" + width.driver))
        GTEST_SKIP() << "no Windows build for " << width.name << " (no MinGW-w64)";
    if (width.wine.empty() || !fs::exists(width.wine))
        GTEST_SKIP() << "no Wine for " << width.name << " here";

    const std::string cpack = (fs::path(paths::cmake).parent_path() / "cpack").string();
    Outcome outcome = testing_support::run({cpack, "-G", "ZIP"}, {}, "", width.build);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    const std::string zip = width.build + "/picoamp-0.1.0-" + width.name + ".zip";
    ASSERT_TRUE(fs::exists(zip)) << outcome.out;

    const fs::path unpacked = fs::path(paths::scratch) / (std::string("zip-") + width.name);
    fs::remove_all(unpacked);
    fs::create_directories(unpacked);
    outcome = testing_support::run({paths::cmake, "-E", "tar", "xf", zip}, {}, "", unpacked.string());
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const fs::path top = unpacked / ("picoamp-0.1.0-" + std::string(width.name));
    EXPECT_EQ(filesUnder(top),
              (std::set<std::string>{"picoamp.exe", "README.md", "LICENSE", "picoamp-bench.exe",
                                     std::string("bench/") + width.driver, "bench/picoamp-bench-server.exe",
                                     std::string("bench/tap/") + width.driver, std::string("lan/") + width.driver}));

    const std::map<std::string, std::string> wine = {{"WINEPREFIX", width.prefix}, {"WINEDEBUG", "-all"}};
    const std::set<std::string> runFoldersBefore = runFolders(width);
    outcome = testing_support::run({width.wine, "picoamp-bench.exe", "GPIB_SIM_RESISTANCE=1e6", "--", "picoamp.exe"},
                                   wine, "\n\n", top.string());
    EXPECT_EQ(outcome.out, picoampPrints("+3.00000E-07"));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // The driver was a copy for this run only: the program's folder still has none, and the folder
    // the copies ran from is gone.
    EXPECT_FALSE(fs::exists(top / width.driver));
    EXPECT_EQ(runFolders(width), runFoldersBefore);

    outcome = testing_support::run({width.wine, "picoamp-bench.exe", "GPIB_SIM_RESISTENCE=1e6", "--", "picoamp.exe"},
                                   wine, "\n\n", top.string());
    EXPECT_EQ(outcome.exitCode, 125);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("unknown setting 'GPIB_SIM_RESISTENCE'"), std::string::npos) << outcome.err;

    expectTheProgramGetsItsArguments(width, top);

    expectRecordAndTrace(width, top);

    expectProgramsShareOneBench(width, top);

    expectThePageServedToLinux(width, top);
}

TEST(Windows64Zip, RunsTheProgramOnTheSimulatedBench) { expectZipRunsOnTheBench(kWindows64); }
TEST(Windows32Zip, RunsTheProgramOnTheSimulatedBench) { expectZipRunsOnTheBench(kWindows32); }

// The program with nothing but the DLL beside it shares a bench all the same: the DLL serves it,
// and the launcher's status and stop see that bench as any other. Where no server can be started
// at all, the program runs on a bench of its own and says so in one line, rather than find no board.
void expectTheDllAloneIsEnough(const Width &width)
{
    const std::string windowsLauncher = width.build + "/picoamp-bench.exe";
    if (!fs::exists(width.build + "/picoamp.exe") || !fs::exists(width.build + "/sim/" + width.driver) ||
        !fs::exists(windowsLauncher))
        GTEST_SKIP() << "no Windows build for " << width.name << " (no MinGW-w64)";
    if (width.wine.empty() || !fs::exists(width.wine))
        GTEST_SKIP() << "no Wine for " << width.name << " here";

    const fs::path folder = fs::path(paths::scratch) / (std::string("dll-alone-") + width.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(width.build + "/picoamp.exe", folder / "picoamp.exe");
    fs::copy_file(width.build + "/sim/" + width.driver, folder / width.driver);
    const std::set<std::string> copied = filesUnder(folder);
    // A DLL rundll32 cannot load, which Wine's rundll32 leaves with 0 as if all were well.
    const fs::path junk = fs::path(paths::scratch) / (std::string("not-a-driver-") + width.name + ".dll");
    std::ofstream(junk) << "not a DLL\n";
    std::string junkName = "Z:" + junk.string();  // Wine's drive for the Unix root
    std::replace(junkName.begin(), junkName.end(), '/', '\\');

    // Settings of this test's own, so that its bench is no other's.
    const std::string seed = std::to_string(::getpid());
    const auto launcher = [&](const char *command) {
        return testing_support::run({width.wine, windowsLauncher, command, "GPIB_SIM_SEED=" + seed},
                                    {{"WINEPREFIX", width.prefix}, {"WINEDEBUG", "-all"}}, "");
    };
    const StopAtEnd stopAtEnd{launcher};

    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        const char *said;  // on stderr; nothing at all when empty
        bool shared;       // a bench is left running, which the launcher stops
    };
    const Case cases[] = {
        {"the DLL alone", {{"PICOAMP_BENCH_SERVER", ""}}, "", true},  // whatever the shell running the test has
        {"no server to be had",
         {{"PICOAMP_BENCH_SERVER", "C:\\nowhere\\picoamp-bench-server.exe"}},
         "the shared bench cannot start: ",
         false},
        {"a server DLL rundll32 cannot run",
         {{"PICOAMP_BENCH_SERVER", junkName}},
         "the shared bench cannot start: rundll32.exe could not run PicoampBenchServer in ",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The DLL's own server, hosted by rundll32, is left hanging by qemu-user time after time
        // (docs/windows.md); the 64-bit case and the 32-bit ZIP's server program prove the rest.
        if (c.shared && width.emulated) {
            std::cout << "32-bit under the emulator: the case of the DLL's own server is left out\n";
            continue;
        }
        std::map<std::string, std::string> env = {
            {"WINEPREFIX", width.prefix}, {"WINEDEBUG", "-all"}, {"GPIB_SIM_SHARED", "1"}, {"GPIB_SIM_SEED", seed}};
        env.insert(c.env.begin(), c.env.end());
        const auto picoamp = [&] {
            return testing_support::run({width.wine, (folder / "picoamp.exe").string()}, env, "\n\n", folder.string());
        };
        // Two at once where the bench takes them (see expectProgramsShareOneBench): both may start
        // a server, and the one that loses the race leaves the bench to the other.
        const Attempt made = twoRunsAndAStatus(width, picoamp, launcher, false);
        // A bench of each program's own gives each the reading alone; the shared one's status
        // says what it gave whom.
        if (c.shared)
            expectEachPrintsItsReading(made);
        for (const Outcome *run : {&made.first, &made.second}) {
            if (!c.shared) {
                EXPECT_EQ(run->out, picoampPrints("+3.00000E-10"));
            }
            EXPECT_EQ(run->exitCode, 0) << run->err;
            if (*c.said == '\0') {
                EXPECT_EQ(run->err, "");
            } else {
                EXPECT_NE(run->err.find(c.said), std::string::npos) << run->err;
                EXPECT_NE(run->err.find("this program has a bench of its own"), std::string::npos) << run->err;
                EXPECT_EQ(std::count(run->err.begin(), run->err.end(), '\n'), 1) << run->err;
            }
        }

        const Outcome &status = made.status;
        if (c.shared) {
            EXPECT_EQ(status.exitCode, 0) << status.err;
            EXPECT_NE(status.out.find("source operate at +0.300 V"), std::string::npos) << status.out;
            EXPECT_NE(status.out.find("attached: nobody"), std::string::npos) << status.out;
            const Outcome stop = launcher("stop");
            EXPECT_EQ(stop.exitCode, 0) << stop.err;
            EXPECT_NE(stop.out.find(": stopped"), std::string::npos) << stop.out;
        }
        const Outcome after = launcher("status");
        EXPECT_EQ(after.exitCode, 1) << after.out;
        EXPECT_NE(after.err.find("not running"), std::string::npos) << after.out << after.err;
    }
    // Nothing was written beside the program.
    EXPECT_EQ(filesUnder(folder), copied);
}

TEST(Windows64DllAlone, RunsTheProgramOnASharedBenchItStarts) { expectTheDllAloneIsEnough(kWindows64); }
TEST(Windows32DllAlone, RunsTheProgramOnASharedBenchItStarts) { expectTheDllAloneIsEnough(kWindows32); }

}  // namespace
