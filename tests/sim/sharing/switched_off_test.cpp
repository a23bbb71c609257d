// SPDX-License-Identifier: MIT
// A shared bench nobody is attached to switches itself off after GPIB_SIM_IDLE seconds, keeping its
// state, and comes back as it was left; a stop or a power-cycle decides what the next start finds,
// and a kept state that cannot be trusted is set aside.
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
