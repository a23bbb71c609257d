// SPDX-License-Identifier: MIT
// picoamp-bench on Linux: the program replaces the launcher, with the folder of the simulated
// driver first on its library path.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gpib/api/abi.h"
#include "tools/launcher/launch.h"

#ifndef PICOAMP_BENCH_LIBRARY_FOLDER
#error "the build defines PICOAMP_BENCH_LIBRARY_FOLDER: the driver's folder relative to this program's"
#endif

namespace launcher {
namespace {

// The folder of the simulated driver, from where this program lies; empty, with the reason, when
// the driver is not there.
std::string driverFolder(std::string &why)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        why = "cannot find where picoamp-bench lies: " + error.message();
        return {};
    }
    const std::filesystem::path folder = (self.parent_path() / PICOAMP_BENCH_LIBRARY_FOLDER).lexically_normal();
    if (access((folder / GPIB_ABI_LIBRARY).c_str(), R_OK) != 0) {
        why = "the simulated driver " + (folder / GPIB_ABI_LIBRARY).string() + " is missing: " + std::strerror(errno);
        return {};
    }
    return folder.string();
}

}  // namespace

std::vector<std::string> arguments(int argc, char **argv) { return {argv + 1, argv + argc}; }

std::string setVariable(const std::string &name, const std::string &value)
{
    return setenv(name.c_str(), value.c_str(), 1) == 0 ? std::string() : std::strerror(errno);
}

const char *variable(const char *name) { return std::getenv(name); }

int run(const std::vector<std::string> &program)
{
    std::string why;
    const std::string folder = driverFolder(why);
    if (folder.empty()) {
        complain(why);
        return kLauncherFailed;
    }
    const char *path = std::getenv("LD_LIBRARY_PATH");
    why = setVariable("LD_LIBRARY_PATH", path != nullptr && *path != '\0' ? folder + ":" + path : folder);
    if (!why.empty()) {
        complain("cannot set LD_LIBRARY_PATH: " + why);
        return kLauncherFailed;
    }

    std::vector<std::string> words = program;
    std::vector<char *> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(), [](std::string &each) { return each.data(); });
    execvp(argv[0], argv.data());
    const int error = errno;
    complain("cannot run '" + program[0] + "': " + std::strerror(error));
    return error == ENOENT ? kNotFound : kCannotRun;
}

}  // namespace launcher
