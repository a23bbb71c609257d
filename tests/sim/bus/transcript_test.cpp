// SPDX-License-Identifier: MIT
// The transcript, the bus analyser's log: a FIFO nobody reads is refused, lines go only into the
// file it opened, and several writers never tear each other's lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "sim/bench_fixture.h"
#include "sim/common/numbers.h"
#include "sim/instruments/picoammeter.h"
#include "sim/scratch_transcript.h"
#include "support/hostile_calls.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using scratch_transcript::scratch;

TEST(Transcript, AFifoNobodyReadsIsRefusedNotWaitedOn)
{
    const std::string fifo = scratch("transcript.fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto begin = Clock::now();
    const auto opened = sim::Transcript::open(fifo);
    EXPECT_FALSE(opened.ok());
    EXPECT_NE(opened.error.find("FIFO"), std::string::npos) << opened.error;
    EXPECT_LT(Clock::now() - begin, 1s);
    std::remove(fifo.c_str());
}

// The descriptor a transcript opened, found by the file it names.
int descriptorOf(const std::string &path)
{
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return -1;
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat open {};
        if (::fstat(fd, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino)
            return fd;
    }
    return -1;
}

// A program that closes the transcript's descriptor (as a daemon closes every one) never gets the
// lines in a file of its own that took the number; they go on into the transcript, named as it was
// first (a relative name, in the folder it was opened in, wherever the program went since).
TEST(Transcript, WritesOnlyIntoTheFileItOpened)
{
    const std::string folder = scratch("transcript-reopened");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    const auto opened = sim::Transcript::open("run.log");
    ASSERT_EQ(::chdir("/"), 0);
    ASSERT_TRUE(opened.ok()) << opened.error;
    const std::shared_ptr<sim::Transcript> transcript = *opened.value;
    transcript->write("first\n");
    const std::string log = folder + "/run.log";

    // Closed, and its number taken by the program's own data file.
    const int fd = descriptorOf(log);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::close(fd), 0);
    const std::string data = folder + "/data";
    const int taken = ::open(data.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_EQ(taken, fd);
    transcript->write("second\n");
    EXPECT_EQ(testing_support::readFile(data), "");
    // Closed again, and the number left free.
    const int again = descriptorOf(log);
    ASSERT_GE(again, 0);
    ASSERT_EQ(::close(again), 0);
    transcript->write("third\n");
    ASSERT_EQ(::chdir(before), 0);

    EXPECT_EQ(testing_support::readFile(log), "first\nsecond\nthird\n");
    ASSERT_EQ(::close(taken), 0);
}

// Two writers of one transcript (two programs on one bench) never tear each other's lines.
TEST(Transcript, LinesFromSeveralWritersArriveWhole)
{
    const std::string path = scratch("shared.log");
    std::remove(path.c_str());
    const std::string lines[] = {std::string(3000, 'a') + "\n", std::string(5000, 'b') + "\n"};
    std::vector<std::thread> writers;
    for (const std::string &line : lines) {
        writers.emplace_back([&path, &line] {
            const auto transcript = *sim::Transcript::open(path).value;
            for (int k = 0; k < 200; ++k)
                transcript->write(line);
        });
    }
    for (std::thread &writer : writers)
        writer.join();
    std::ifstream file(path);
    int count = 0;
    for (std::string line; std::getline(file, line); ++count)
        ASSERT_TRUE(line == lines[0].substr(0, 3000) || line == lines[1].substr(0, 5000)) << "line " << count;
    EXPECT_EQ(count, 400);
}

}  // namespace
