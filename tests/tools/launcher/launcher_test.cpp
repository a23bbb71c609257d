// SPDX-License-Identifier: MIT
// picoamp-bench's status, power-cycle and stop on the shared bench, and the bench files it refuses
// before reading a byte of them.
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

}  // namespace
