// SPDX-License-Identifier: MIT
// picoamp-bench on Linux: the program replaces the launcher, with the folder of the simulated
// driver first on its library path.
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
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
#ifndef PICOAMP_TAP_LIBRARY_FOLDER
#error "the build defines PICOAMP_TAP_LIBRARY_FOLDER: the tap's folder relative to this program's"
#endif

namespace launcher {
namespace {

// The folder of the simulated driver or of the tap, from where this program lies, or why the
// library is not there.
sim::Result<std::string> libraryFolder(Library library)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return sim::failure("cannot find where picoamp-bench lies: " + error.message());
    const bool tap = library == Library::tap;
    const std::filesystem::path folder =
        (self.parent_path() / (tap ? PICOAMP_TAP_LIBRARY_FOLDER : PICOAMP_BENCH_LIBRARY_FOLDER)).lexically_normal();
    if (access((folder / GPIB_ABI_LIBRARY).c_str(), R_OK) != 0)
        return sim::failure(std::string(tap ? "the tap " : "the simulated driver ") +
                            (folder / GPIB_ABI_LIBRARY).string() + " is missing: " + std::strerror(errno));
    return folder.string();
}

// Whether two names are one file.
bool sameFile(const std::string &a, const std::string &b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

}  // namespace

sim::Result<std::string> realDriver()
{
    // Found as the program would find it: this launcher's environment is the program's, without the
    // tap's folder, which only the program's own gets.
    void *handle = dlopen(GPIB_ABI_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        return sim::failure(std::string("no real GPIB driver (") + GPIB_ABI_LIBRARY + ") is installed here: " +
                            (why != nullptr ? why : "not found") + "; name one with --driver LIBRARY");
    }
    link_map *map = nullptr;
    const bool named = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
                       *map->l_name == '/';
    const std::string path = named ? map->l_name : std::string();
    (void)dlclose(handle);
    if (path.empty())
        return sim::failure(std::string("the real GPIB driver's file cannot be told; name it with --driver LIBRARY"));
    for (const Library library : {Library::simulated, Library::tap}) {
        const sim::Result<std::string> folder = libraryFolder(library);
        if (folder.ok() && sameFile(path, *folder.value + "/" + GPIB_ABI_LIBRARY))
            return sim::failure(path + " is picoamp-bench's own, not a real driver; name the real one with --driver "
                                       "LIBRARY");
    }
    return path;
}

std::vector<std::string> arguments(int argc, char **argv) { return {argv + 1, argv + argc}; }

sim::Result<std::string> serverProgram()
{
    const sim::Result<std::string> found = libraryFolder(Library::simulated);
    if (!found.value)
        return sim::failure(found.error);
    return *found.value + "/picoamp-bench-server";
}

sim::Result<> openInBrowser(const std::string &address)
{
    // xdg-open may wait for the browser it starts: it runs in a process of its own, its output
    // (a browser's chatter) kept off the terminal, and nobody waits for it.
    posix_spawn_file_actions_t files;
    (void)posix_spawn_file_actions_init(&files);
    (void)posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    (void)posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    (void)posix_spawnattr_init(&attributes);
    (void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string program = "xdg-open";
    std::string argument = address;
    char *argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &files, &attributes, argv, environ);
    (void)posix_spawn_file_actions_destroy(&files);
    (void)posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return sim::failure("cannot run xdg-open: " + std::string(std::strerror(spawned)));
    return {};
}

sim::Result<> setVariable(const std::string &name, const std::string &value)
{
    if (setenv(name.c_str(), value.c_str(), 1) != 0)
        return sim::failure(std::strerror(errno));
    return {};
}

const char *variable(const char *name) { return std::getenv(name); }

int run(const std::vector<std::string> &program, Library library)
{
    const sim::Result<std::string> found = libraryFolder(library);
    if (!found.ok()) {
        complain(found.error);
        return kLauncherFailed;
    }
    const std::string &folder = *found.value;
    const char *path = std::getenv("LD_LIBRARY_PATH");
    const sim::Result<> set =
        setVariable("LD_LIBRARY_PATH", path != nullptr && *path != '\0' ? folder + ":" + path : folder);
    if (!set.ok()) {
        complain("cannot set LD_LIBRARY_PATH: " + set.error);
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
