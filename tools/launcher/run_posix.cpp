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
#include "sim/sharing/place.h"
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

// Whether a program of that name would be found on PATH.
bool onPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    for (std::size_t at = 0; at <= folders.size();) {
        std::size_t end = folders.find(':', at);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end > at ? folders.substr(at, end - at) : ".";
        if (access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        at = end + 1;
    }
    return false;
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
    // The address carries the page's secret, and every user of the machine may read the arguments
    // of every process: the browser is handed a file of the user's own instead, that sends it on.
    if (!onPath("xdg-open"))
        return sim::failure("cannot run xdg-open: it is not on PATH");
    const sim::Result<std::string> folder = sim::sharing::benchFolder();
    if (!folder.value)
        return sim::failure(folder.error);
    std::string name = *folder.value + "/panel-XXXXXX.html";
    const int fd = ::mkstemps(name.data(), 5);  // mode 0600, a name nobody foresees
    if (fd < 0)
        return sim::failure("cannot make the file that opens the page: " + std::string(std::strerror(errno)));
    const std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" "
                             "content=\"no-referrer\"><meta http-equiv=\"refresh\" content=\"0;url=" +
                             address + "\"><title>picoamp-bench</title></head><body><a href=\"" + address +
                             "\">the bench's front panel</a></body></html>\n";
    const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    if (::close(fd) != 0 || !written) {
        (void)::unlink(name.c_str());
        return sim::failure("cannot write the file that opens the page");
    }
    // xdg-open may wait for the browser it starts, and the file must outlive the browser's reading
    // of it: a process of its own (with the terminal's output kept from the browser's chatter)
    // waits for xdg-open a while, then removes the file. Nobody waits for it.
    const pid_t child = ::fork();
    if (child < 0) {
        (void)::unlink(name.c_str());
        return sim::failure("cannot run xdg-open: " + std::string(std::strerror(errno)));
    }
    if (child > 0)
        return {};
    (void)::setsid();
    const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (quiet >= 0) {
        (void)::dup2(quiet, 0);
        (void)::dup2(quiet, 1);
        (void)::dup2(quiet, 2);
    }
    std::string program = "xdg-open";
    std::string argument = "file://" + name;
    char *argv[] = {program.data(), argument.data(), nullptr};
    pid_t opener = 0;
    if (::posix_spawnp(&opener, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
        for (int k = 0; k < 300 && ::waitpid(opener, nullptr, WNOHANG) == 0; ++k)
            ::usleep(100 * 1000);
        ::sleep(5);
    }
    (void)::unlink(name.c_str());
    ::_exit(0);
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
