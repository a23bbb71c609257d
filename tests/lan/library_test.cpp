// SPDX-License-Identifier: MIT
// The LAN driver as a program loads it: a client of the tests' own (tests/clients/lan_client.cpp)
// on our language interface walks the error table (tests/lan/error_table.h) against the fake gateway,
// which answers the table's errors one row after the other; each of its lines must be the table's.
// Once with libgpib.so.0 on Linux, once with each Windows DLL beside the client under Wine: the
// 64-bit ni4882.dll under wine64, the 32-bit gpib-32.dll (its __stdcall calls, its status in
// user_ibsta & co.) under the 32-bit Wine that qemu-user runs.
//
// Wine makes a program's sockets in its wineserver, so the fake listens where the prefix's server
// runs: the suite's prefixes have theirs started by the fixtures (wine_start, wine32_start) in the
// namespace the tests run in, and a test that takes one into a private namespace gives it back
// (tests/lan/run.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "lan/driver.h"
#include "lan/error_table.h"
#include "lan/fake_gateway.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// One line the client prints: the call, what it returned, and its status; the count where the
// table says what it must be. what: the row of the table, or the call after it.
struct Line {
    std::string call;
    std::string what;
    int returned;
    int sta;
    int err;
    std::optional<long> cnt;
};

// The client's lines for the whole table, as the table says them.
std::vector<Line> expectedLines()
{
    using namespace lan_test;
    std::vector<Line> lines{{"ibdev", "a descriptor", lan::kFirstDevice, CMPL, 0, std::nullopt}};
    for (const ErrorRow &row : kErrorRows) {
        lines.push_back({"ibwrt", row.what, row.sta, row.sta, row.err, row.written});
        lines.push_back({"ibrd", row.what, row.sta, row.sta, row.err, row.read});
    }
    for (const auto &[call, outcome] : {std::pair{"ibrd", kLastRead}, std::pair{"ibonl", kOffline},
                                        std::pair{"ibwrt", kClosed}, std::pair{"ibpct", kIncapable}})
        lines.push_back({call, outcome.what, outcome.sta, outcome.sta, outcome.err, std::nullopt});
    return lines;
}

// The line's text up to its count: CALL -> RETURNED | ibsta 0xSTA iberr ERR ibcnt
std::string shownBeforeTheCount(const Line &line)
{
    char text[128];
    if (line.call == "ibdev")
        std::snprintf(text, sizeof text, "ibdev -> %d", line.returned);
    else
        std::snprintf(text, sizeof text, "%s -> 0x%x", line.call.c_str(), static_cast<unsigned>(line.returned));
    char status[64];
    std::snprintf(status, sizeof status, " | ibsta 0x%x iberr %d ibcnt ", static_cast<unsigned>(line.sta), line.err);
    return std::string(text) + status;
}

void expectTheTable(const std::string &out)
{
    const std::vector<Line> expected = expectedLines();
    std::istringstream printed(out);
    std::string line;
    std::size_t k = 0;
    for (; std::getline(printed, line); ++k) {
        if (!line.empty() && line.back() == '\r')  // a Windows program's text-mode stdout
            line.pop_back();
        if (k >= expected.size()) {
            ADD_FAILURE() << "more lines than calls: " << line;
            continue;
        }
        const Line &e = expected[k];
        const std::string start = shownBeforeTheCount(e);
        EXPECT_EQ(line.substr(0, start.size()), start) << "line " << k + 1 << ", " << e.call << ": " << e.what;
        if (e.cnt) {
            EXPECT_EQ(line.substr(std::min(start.size(), line.size())), std::to_string(*e.cnt))
                << "line " << k + 1 << ", " << e.call << ": " << e.what;
        }
    }
    EXPECT_EQ(k, expected.size()) << "the client's lines:\n" << out;
}

// Where the client runs: the command (the client's path last), its environment, and what it needs
// there, each with what its absence means (a path that is empty or not there).
struct Platform {
    std::vector<std::string> command;
    Env env;
    std::vector<std::pair<std::string, std::string>> needs;
};

// How the client is told the fake gateway: by GPIB_LAN_GATEWAY, or in the user's gateway file at
// this path (the platform's own place for it), which the test writes and removes.
struct Told {
    std::string userFile;
};

void walkTheTable(const Platform &platform, const Told &told = {})
{
    for (const auto &[path, missing] : platform.needs)
        if (path.empty() || !fs::exists(path))
            GTEST_SKIP() << missing;

    lan_test::FakeGateway fake;
    std::vector<std::int32_t> errors;
    for (const lan_test::ErrorRow &row : lan_test::kErrorRows)
        errors.push_back(row.error);
    fake.answerInTurn(errors);
    Env env = platform.env;
    const std::string gateway = "127.0.0.1:" + std::to_string(fake.at().port);
    if (told.userFile.empty()) {
        env["GPIB_LAN_GATEWAY"] = gateway;
        // No gateway file of the user's may name another board 0, or be one the driver refuses.
        env["XDG_CONFIG_HOME"] = std::string(paths::scratch) + "/lan-library-no-config";
    } else {
        fs::create_directories(fs::path(told.userFile).parent_path());
        std::ofstream(told.userFile) << "# the test's own\ngpib0 = " << gateway << "\n";
    }
    std::vector<std::string> command = platform.command;
    command.push_back(std::to_string(std::size(lan_test::kErrorRows)));

    const testing_support::Outcome outcome = testing_support::run(command, env, "");
    if (!told.userFile.empty())
        fs::remove(told.userFile);

    expectTheTable(outcome.out);
    EXPECT_EQ(outcome.err, "") << "the driver had something to say";
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(fake.links.load(), 1) << "one link, on one connection, for the whole table";
}

// The client beside the Windows build's LAN DLL, where our language interface finds it, as a
// program finds its driver.
const std::string kWindowsClient = "/lan/picoamp_lan_client.exe";
const std::string kNoWindowsBuild = "the Windows builds are missing (no MinGW-w64)";

TEST(LanDriverLibrary, EachVxi11ErrorIsTheTablesOnLinux)
{
    walkTheTable({{paths::lanClient}, {{"LD_LIBRARY_PATH", paths::lanDriverDir}}, {}});
}

TEST(LanDriverLibraryUnderWine64, EachVxi11ErrorIsTheTablesInTheWindowsDll)
{
    const std::string client = paths::windows64 + kWindowsClient;
    walkTheTable({{paths::wine64, client},
                  {{"WINEPREFIX", paths::winePrefix}, {"WINEDEBUG", "-all"}},
                  {{paths::wine64, "wine64 is not installed"}, {client, kNoWindowsBuild}}});
}

// The gateway named in the user's own file where each system keeps it: ~/.config (here
// XDG_CONFIG_HOME) on Linux, %APPDATA% on Windows (under Wine, the prefix's profile of this user).
TEST(LanDriverLibrary, FindsItsGatewayInTheUsersFile)
{
    const std::string config = std::string(paths::scratch) + "/lan-library-config";
    walkTheTable({{paths::lanClient}, {{"LD_LIBRARY_PATH", paths::lanDriverDir}, {"XDG_CONFIG_HOME", config}}, {}},
                 {config + "/picoamp/gateway.conf"});
}

TEST(LanDriverLibraryUnderWine64, FindsItsGatewayInTheUsersFileUnderAppData)
{
    const std::string client = paths::windows64 + kWindowsClient;
    const passwd *user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    walkTheTable({{paths::wine64, client},
                  {{"WINEPREFIX", paths::winePrefix}, {"WINEDEBUG", "-all"}},
                  {{paths::wine64, "wine64 is not installed"}, {client, kNoWindowsBuild}}},
                 {std::string(paths::winePrefix) + "/drive_c/users/" + user->pw_name +
                  "/AppData/Roaming/picoamp/gateway.conf"});
}

TEST(LanDriverLibraryUnderWine32, EachVxi11ErrorIsTheTablesInTheWindowsDll)
{
    const std::string client = paths::windows32 + kWindowsClient;
    walkTheTable({{paths::wine32Loader, client},
                  {{"WINEPREFIX", paths::wine32Prefix}, {"WINEDEBUG", "-all"}},
                  {{paths::wine64, "wine64 is not installed"},
                   {paths::wine32, "the 32-bit Wine is not installed (Debian: wine32:i386)"},
                   {paths::qemuI386, "qemu-user is not installed (no qemu-i386)"},
                   {client, kNoWindowsBuild},
                   {paths::wine32Loader,
                    std::string(paths::wine32Loader) + " is missing: the ctest fixture that makes it has not run"}}});
}

}  // namespace
