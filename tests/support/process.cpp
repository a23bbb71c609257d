// SPDX-License-Identifier: MIT
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace testing_support {
namespace {

bool inheritable(const std::string &entry)
{
    return entry.rfind("LD_LIBRARY_PATH=", 0) != 0 && entry.rfind("GPIB_SIM_", 0) != 0;
}

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

bool socketOnly()
{
    const char *channel = std::getenv("PICOAMP_TEST_CHANNEL");
    return channel != nullptr && std::strcmp(channel, "socket") == 0;
}

std::vector<std::string> childEnvironment(const std::map<std::string, std::string> &env)
{
    std::vector<std::string> entries;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // A variable the test sets replaces the inherited one (the first of two is the one read).
        if (inheritable(entry) && env.count(entry.substr(0, entry.find('='))) == 0)
            entries.push_back(entry);
    }
    // The suite does not wait for the bench's timeouts unless a test asks for real time.
    if (env.count("GPIB_SIM_REAL_TIME") == 0)
        entries.emplace_back("GPIB_SIM_REAL_TIME=0");
    // Nor does it share the user's bench, unless a test asks for the shared one.
    if (env.count("GPIB_SIM_SHARED") == 0)
        entries.emplace_back("GPIB_SIM_SHARED=0");
    // The shared bench's tests run once on each channel (tests/sim/CMakeLists.txt).
    if (env.count("GPIB_SIM_SHARED_MEMORY") == 0 && socketOnly())
        entries.emplace_back("GPIB_SIM_SHARED_MEMORY=0");
    for (const auto &[name, value] : env)
        entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char *> execArray(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (auto &text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

Outcome run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
            const std::string &input, const std::string &cwd, const Streams &streams)
{
    int in[2], out[2], err[2], unread[2];
    check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0 &&
              pipe2(unread, O_CLOEXEC) == 0,
          "pipe");
    close(unread[0]);

    std::vector<std::string> entries = childEnvironment(env);
    std::vector<std::string> args = argv;
    const std::vector<char *> envp = execArray(entries);
    const std::vector<char *> argp = execArray(args);

    const pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        switch (streams.out) {
        case Streams::Out::collected: break;
        case Streams::Out::full: dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), STDOUT_FILENO); break;
        case Streams::Out::closed: close(STDOUT_FILENO); break;
        case Streams::Out::readerGone:
            dup2(unread[1], STDOUT_FILENO);
            std::signal(SIGPIPE, SIG_IGN);  // an ignored signal stays ignored across exec
            break;
        }
        switch (streams.in) {
        case Streams::In::piped: break;
        case Streams::In::unreadable: dup2(open("/dev/null", O_WRONLY | O_CLOEXEC), STDIN_FILENO); break;
        case Streams::In::folder: dup2(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), STDIN_FILENO); break;
        }
        if (streams.closeInAndErr) {
            close(STDIN_FILENO);
            close(STDERR_FILENO);
        }
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    close(unread[1]);

    // The input is small: it fits the pipe, so writing it all before reading cannot block.
    std::signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0 && errno != EPIPE)
        check(false, "write");
    close(in[1]);

    // Read until the child has exited, then take what is left without waiting for end of file:
    // a helper it started (Wine's server, say) may hold the pipes open long after it is gone.
    Outcome outcome;
    const int fds[2] = {out[0], err[0]};
    std::string *sinks[2] = {&outcome.out, &outcome.err};
    for (const int fd : fds)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto drain = [&] {
        for (int k = 0; k < 2; ++k) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(fds[k], buffer, sizeof buffer)) > 0)
                sinks[k]->append(buffer, static_cast<std::size_t>(n));
        }
    };
    int status = 0;
    for (;;) {
        pollfd watched[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        poll(watched, 2, 20);
        drain();
        const pid_t done = waitpid(pid, &status, WNOHANG);
        check(done >= 0 || errno == EINTR, "waitpid");
        if (done == pid)
            break;
    }
    drain();
    close(out[0]);
    close(err[0]);
    if (WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    return outcome;
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace testing_support
