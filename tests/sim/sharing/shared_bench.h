// SPDX-License-Identifier: MIT
#pragma once
// The shared bench as lab users meet it: real programs (processes linked against the simulated
// library) started and left running, and a folder of benches of each test's own, where every
// bench the test started is stopped after it.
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

namespace shared_bench {

namespace fs = std::filesystem;
using testing_support::Outcome;

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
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
inline std::string replyIn(const std::string &out)
{
    const auto at = out.rfind("reply ");
    return at == std::string::npos ? std::string() : out.substr(at + 6, out.find('\n', at) - at - 6);
}

}  // namespace shared_bench
