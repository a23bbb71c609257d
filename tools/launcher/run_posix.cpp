// SPDX-License-Identifier: MIT
// picoamp-bench on Linux: the program replaces the launcher, with the folder of the simulated
// driver (or of the tap) first on its library path. record alone runs it as a child and waits for
// it, to say in its status whether the recording could be written.
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gpib/api/abi.h"
#include "sim/sharing/bench_folder.h"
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

// The signals that end a program from outside, which record hands on to the program it waits for.
constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The status of a program that could not be run: the reason said.
int cannotRun(const std::string &program, int error)
{
    complain("cannot run '" + program + "': " + std::strerror(error));
    return error == ENOENT ? kNotFound : kCannotRun;
}

// A folder of this run's own, only the user's (mkdtemp), where the tap says that the recording
// could not be written; removed with what the tap left in it.
class OutcomeFolder {
public:
    static sim::Result<std::string> make()
    {
        const char *temp = std::getenv("TMPDIR");
        std::string name = std::string(temp != nullptr && *temp == '/' ? temp : "/tmp") + "/picoamp-bench-record.XXXXXX";
        if (mkdtemp(name.data()) == nullptr)
            return sim::failure("cannot make a folder of its own for the recording's outcome (" + name +
                                "): " + std::strerror(errno));
        return name;
    }
    explicit OutcomeFolder(std::string path) : path_(std::move(path)) {}
    OutcomeFolder(const OutcomeFolder &) = delete;
    OutcomeFolder &operator=(const OutcomeFolder &) = delete;
    ~OutcomeFolder() { (void)rmdir(path_.c_str()); }

    // Whether the tap said so, the word taken away.
    bool recordingFailed() const
    {
        const std::string marker = path_ + "/" + kRecordFailedMarker;
        struct stat st {};
        const bool failed = lstat(marker.c_str(), &st) == 0;
        (void)unlink(marker.c_str());
        return failed;
    }

private:
    std::string path_;
};

// Runs the program as a child and waits for it, the forwarded signals handed on to it; its wait
// status, or a launcher status (complained) in place of one.
struct Waited {
    int status = 0;
    int failure = 0;  // nonzero: the launcher's status to end with instead
};

Waited runAndWait(std::vector<char *> &argv, const std::string &program)
{
    // Taken by sigwaitinfo, never by a handler: blocked from before the child is there, so none
    // is lost. A signal ignored when the launcher started stays ignored, for the program too, as it
    // would be had the launcher become it.
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    for (const int sig : kForwarded) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
            sigaddset(&waited, sig);
    }
    // An ignored SIGCHLD would reap the child before its status is read.
    struct sigaction child {};
    child.sa_handler = SIG_DFL;
    struct sigaction childBefore {};
    (void)sigaction(SIGCHLD, &child, &childBefore);
    const bool childIgnored = childBefore.sa_handler == SIG_IGN;
    sigset_t before;
    (void)sigprocmask(SIG_BLOCK, &waited, &before);

    // The exec's error comes back on a pipe that the exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        complain("cannot run '" + program + "': " + std::strerror(errno));
        return {0, kLauncherFailed};
    }
    const pid_t pid = fork();
    if (pid < 0) {
        complain("cannot run '" + program + "': " + std::strerror(errno));
        return {0, kLauncherFailed};
    }
    if (pid == 0) {
        // The program starts with the signals as the launcher was started with them.
        if (childIgnored)
            (void)signal(SIGCHLD, SIG_IGN);
        (void)sigprocmask(SIG_SETMASK, &before, nullptr);
        (void)close(report[0]);
        execvp(argv[0], argv.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(kCannotRun);
    }
    (void)close(report[1]);
    int error = 0;
    ssize_t got = 0;
    do
        got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    (void)close(report[0]);

    int status = 0;
    for (;;) {
        siginfo_t info{};
        const int sig = sigwaitinfo(&waited, &info);
        if (sig < 0 && errno == EINTR)
            continue;
        if (sig < 0) {
            // Cannot happen with a valid set; the child is then waited for without the forwarding.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        if (sig == SIGCHLD) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
            continue;
        }
        // One the terminal sent reached the program too: it is in the launcher's process group.
        if (info.si_code != SI_KERNEL)
            (void)kill(pid, sig);
    }
    if (got == static_cast<ssize_t>(sizeof error))
        return {0, cannotRun(program, error)};
    return {status, 0};
}

// Ends the launcher by the signal that ended the program, so that whoever waits for it sees the
// same; should the signal not end it, the status a shell gives for it.
int endBy(int sig)
{
    // The program's core, if any, is the program's: the launcher leaves none of its own.
    const rlimit none{0, 0};
    (void)setrlimit(RLIMIT_CORE, &none);
    (void)signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(sig);
    return 128 + sig;
}

// Whether two names are one file.
bool sameFile(const std::string &a, const std::string &b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// In a process of its own, in a session of its own: runs xdg-open (argv) on the file, gives it a
// while, removes the file and ends. Only the system is called: the process was forked.
[[noreturn]] void openThenRemove(char *const argv[], const char *file)
{
    (void)::setsid();
    const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (quiet >= 0) {
        (void)::dup2(quiet, 0);
        (void)::dup2(quiet, 1);
        (void)::dup2(quiet, 2);
    }
    pid_t opener = 0;
    if (::posix_spawnp(&opener, argv[0], nullptr, nullptr, argv, environ) == 0) {
        for (int k = 0; k < 300 && ::waitpid(opener, nullptr, WNOHANG) == 0; ++k)
            ::usleep(100 * 1000);
        ::sleep(5);
    }
    (void)::unlink(file);
    ::_exit(0);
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
    if (!found.ok())
        return sim::failure(found.error);
    return *found.value + "/picoamp-bench-server";
}

sim::Result<> openInBrowser(const std::string &address)
{
    // The address carries the page's secret, and every user of the machine may read the arguments
    // of every process: the browser is handed a file of the user's own instead, that sends it on.
    if (!onPath("xdg-open"))
        return sim::failure("cannot run xdg-open: it is not on PATH");
    // The page's address as the bench's server gives it, nothing a file's markup could take for
    // its own.
    if (address.rfind("http://127.0.0.1:", 0) != 0 ||
        address.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:/.?=_-") !=
            std::string::npos)
        return sim::failure("the bench's server gave no page address it would serve");
    const sim::Result<std::string> folder = sim::sharing::benchFolder();
    if (!folder.ok())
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
    // Everything the child needs is made before it is: after a fork it only calls the system.
    // cppcheck-suppress variableScope ; made before the fork, after which the child calls only the system
    std::string program = "xdg-open";
    // cppcheck-suppress variableScope ; likewise
    std::string argument = "file://" + name;
    const pid_t child = ::fork();
    if (child < 0) {
        (void)::unlink(name.c_str());
        return sim::failure("cannot run xdg-open: " + std::string(std::strerror(errno)));
    }
    if (child == 0) {
        char *argv[] = {program.data(), argument.data(), nullptr};
        openThenRemove(argv, name.c_str());
    }
    return {};
}

sim::Result<> setVariable(const std::string &name, const std::string &value)
{
    if (setenv(name.c_str(), value.c_str(), 1) != 0)
        return sim::failure(std::strerror(errno));
    return {};
}

const char *variable(const char *name) { return std::getenv(name); }

int run(const std::vector<std::string> &program, Library library, Waiting waiting)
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
    if (waiting == Waiting::no) {
        execvp(argv[0], argv.data());
        return cannotRun(program[0], errno);
    }

    Waited waited;
    bool recordingFailed = false;
    {
        const sim::Result<std::string> made = OutcomeFolder::make();
        if (!made.ok()) {
            complain(made.error);
            return kLauncherFailed;
        }
        // Gone before the launcher ends, by a signal too.
        const OutcomeFolder outcome(*made.value);
        if (const sim::Result<> named = setVariable(kRecordFailedFolderVariable, *made.value); !named.ok()) {
            complain(std::string("cannot set ") + kRecordFailedFolderVariable + ": " + named.error);
            return kLauncherFailed;
        }
        waited = runAndWait(argv, program[0]);
        recordingFailed = outcome.recordingFailed();
    }
    if (waited.failure != 0)
        return waited.failure;
    if (WIFSIGNALED(waited.status))
        return endBy(WTERMSIG(waited.status));
    if (recordingFailed) {
        const char *file = std::getenv("PICOAMP_TAP_RECORD");
        complain(std::string("the recording ") + (file != nullptr ? file : "") +
                 " could not be written (the tap said why above)");
        return kLauncherFailed;
    }
    return WIFEXITED(waited.status) ? WEXITSTATUS(waited.status) : kLauncherFailed;
}

}  // namespace launcher
