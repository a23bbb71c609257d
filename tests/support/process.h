// SPDX-License-Identifier: MIT
#pragma once
// Runs a program as a separate process with a given environment and standard input, and collects
// what it printed and how it ended.
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct Outcome {
    std::string out;
    std::string err;
    int exitCode = -1;  // -1 when it did not exit normally
    int signal = 0;     // the signal that ended it, if one did
};

// Where the child's standard streams go when not to the pipes that collect them: a console the
// reading cannot reach, input that cannot be read.
struct Streams {
    enum class Out { collected, full, closed, readerGone };
    // unreadable: the null device opened for writing only, as nohup leaves a terminal's input;
    // folder: the root folder, whose every read fails
    enum class In { piped, unreadable, folder };
    Out out = Out::collected;  // full: /dev/full; readerGone: a pipe nobody reads, with SIGPIPE ignored
    bool closeInAndErr = false;
    In in = In::piped;  // piped: the input given to run()
};

// Runs argv (the program's path first) in the folder cwd (empty: this one). The child gets the
// parent's environment without LD_LIBRARY_PATH and GPIB_SIM_* (so nothing from the shell leaks into
// a case), then the variables given here.
Outcome run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
            const std::string &input, const std::string &cwd = {}, const Streams &streams = {});

std::vector<std::string> childEnvironment(const std::map<std::string, std::string> &env);
// Whether the shared bench's tests run on its socket alone (PICOAMP_TEST_CHANNEL=socket), as they
// do once in the suite besides their run through shared memory: every program a test starts gets
// GPIB_SIM_SHARED_MEMORY=0 then, unless it sets it itself.
bool socketOnly();

// The strings as the null-terminated pointer array that execve takes; they must outlive it.
std::vector<char *> execArray(std::vector<std::string> &strings);

std::string readFile(const std::string &path);

}  // namespace testing_support
