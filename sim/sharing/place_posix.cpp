// SPDX-License-Identifier: MIT
#include "sim/sharing/place.h"

#include "sim/sharing/bench_folder.h"
#include "sim/sharing/listener.h"
#include "sim/sharing/server_process.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sim/sharing/wire.h"

namespace sim::sharing {
namespace {

std::string reason(int error) { return std::strerror(error); }

std::string modeOf(const struct stat &st)
{
    char mode[8];
    (void)std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    return mode;
}

// A folder fit to hold a user's benches: a real folder (no link), the user's own, closed to others;
// else why not, and how to mend it.
Result<> fit(const std::string &folder)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return failure(folder + ": " + reason(errno));
    if (!S_ISDIR(st.st_mode))
        return failure(folder + " is not a folder (move it out of the way and the driver makes the folder)");
    if (st.st_uid != ::geteuid())
        return failure(folder + " belongs to another user (move it out of the way and the driver makes one of yours)");
    if ((st.st_mode & 077) != 0)
        return failure(folder + " may be entered by other users (mode " + modeOf(st) + "; chmod 700 " + folder +
                       " mends it)");
    return {};
}

// The user's home ($HOME as the user has it, else the account's), checked to be a folder no other
// user may write in: whoever may could put a folder of theirs where the benches' record goes.
Result<std::string> homeFolder()
{
    std::string home;
    if (const char *set = std::getenv("HOME"); set != nullptr && set[0] == '/') {
        home = set;
    } else {
        passwd entry{};
        passwd *found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    const std::string instead = "; or set XDG_RUNTIME_DIR to a folder only you may enter";
    if (home.empty())
        return failure("no folder for the shared benches: neither XDG_RUNTIME_DIR nor HOME is set" + instead);
    struct stat st {};
    if (::stat(home.c_str(), &st) != 0)
        return failure("your home " + home + ": " + reason(errno) + instead);
    if (!S_ISDIR(st.st_mode))
        return failure("your home " + home + " is not a folder" + instead);
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return failure("your home " + home + " belongs to another user (set HOME to yours" + instead + ")");
    if ((st.st_mode & 022) != 0)
        return failure("your home " + home + " may be written by other users (mode " + modeOf(st) + "; chmod go-w " +
                       home + " mends it" + instead + ")");
    return home;
}

// Made when missing, then checked.
Result<> madeFit(const std::string &folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return failure("cannot make " + folder + ": " + reason(errno));
    return fit(folder);
}

// The folder a record (a link in a folder only the user may enter) names, when it is still one of the
// user's that nobody else may enter; empty otherwise.
std::string recorded(const std::string &record)
{
    char target[PATH_MAX];
    const ssize_t size = ::readlink(record.c_str(), target, sizeof target);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target || target[0] != '/')
        return {};
    const std::string folder(target, static_cast<std::size_t>(size));
    return fit(folder).ok() ? folder : std::string();
}

// The benches of this machine when the runtime folder is missing: a folder made in /tmp under a name
// nobody can foresee, for the user alone, named by a record in the user's home (per machine: a home
// may be shared by several). Nobody else can take its place: they cannot write the record, nor
// make a folder of the user's. A record whose folder has gone (/tmp emptied at boot) or is no longer
// fit gets a new folder. Sockets and locks stay on the machine, and the socket's name stays short.
Result<std::string> folderInHome()
{
    const Result<std::string> home = homeFolder();
    if (!home.ok())
        return home;
    const std::string records = *home.value + "/.picoamp-bench";
    if (Result<> made = madeFit(records); !made.ok())
        return failure(std::move(made.error));
    utsname machine{};
    const std::string host = ::uname(&machine) == 0 && machine.nodename[0] != '\0' ? machine.nodename : "localhost";
    const std::string record = records + "/" + host;
    if (std::string folder = recorded(record); !folder.empty())
        return folder;

    // One program makes the folder; one that comes at the same time takes that one. The lock is held
    // for a moment only; where it cannot be had, two programs at once may each make a folder, and
    // the later record wins.
    const int lock = ::open((record + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return failure(record + ".lock: " + reason(errno));
    for (int k = 0; k < 250 && ::flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string folder = recorded(record);
    std::string error;
    if (folder.empty()) {
        char made[] = "/tmp/picoamp-bench-XXXXXX";
        const std::string next = record + ".next";
        (void)::unlink(next.c_str());
        if (::mkdtemp(made) == nullptr) {
            error = "cannot make a folder in /tmp: " + reason(errno);
        } else if (::symlink(made, next.c_str()) != 0 || ::rename(next.c_str(), record.c_str()) != 0) {
            error = record + ": " + reason(errno);
            (void)::unlink(next.c_str());
            (void)::rmdir(made);
        } else {
            folder = made;
        }
    }
    ::close(lock);
    if (folder.empty())
        return failure(error);
    return folder;
}

bool fillAddress(const std::string &path, sockaddr_un &address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether the peer of a connected socket runs as this user.
bool peerIsUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// The folder of the library (or program) this code is in, whole and with every link resolved; empty
// when it cannot be told. Found as the library is loaded: the name the loader gives it may be
// relative (LD_LIBRARY_PATH=build/sim), and names another file, or none, once the program has gone
// to another folder. A plain array, so nothing of it is torn down while the program ends.
char gLibraryFolder[PATH_MAX];

__attribute__((constructor)) void findLibraryFolder()
{
    Dl_info info{};
    char whole[PATH_MAX];
    if (::dladdr(reinterpret_cast<const void *>(&findLibraryFolder), &info) == 0 || info.dli_fname == nullptr ||
        ::realpath(info.dli_fname, whole) == nullptr)
        return;
    char *slash = std::strrchr(whole, '/');
    if (slash == nullptr || slash == whole)
        return;
    *slash = '\0';
    std::memcpy(gLibraryFolder, whole, static_cast<std::size_t>(slash - whole) + 1);
}

}  // namespace

Result<std::string> benchFolder()
{
    // A bench's socket is named by the folder and "/bench-KEY.sock", in at most 107 bytes.
    constexpr std::size_t kLongest = sizeof sockaddr_un::sun_path - sizeof "/bench-0123456789abcdef.sock";
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/' || !fit(runtime).ok())
        return folderInHome();
    const std::string folder = std::string(runtime) + "/picoamp-bench";
    if (folder.size() > kLongest)
        return folderInHome();
    if (Result<> made = madeFit(folder); !made.ok())
        return failure(std::move(made.error));
    return folder;
}

Place placeOfKey(const std::string &folder, const std::string &key)
{
    Place place;
    place.folder = folder;
    place.key = key;
    place.socket = folder + "/bench-" + key + ".sock";
    place.lock = folder + "/bench-" + key + ".lock";
    return place;
}

std::vector<Place> benchesIn(const std::string &folder)
{
    std::vector<Place> places;
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return places;
    while (const dirent *entry = ::readdir(dir))
        if (const std::string key = keyInName(entry->d_name, ".sock"); !key.empty())
            places.push_back(placeOfKey(folder, key));
    ::closedir(dir);
    return places;
}

Result<Link> connectTo(const Place &place)
{
    sockaddr_un address;
    if (!fillAddress(place.socket, address))
        return failure(place.socket + ": the name is too long for a socket");
    // Not blocking: a server whose queue of connections is full (stopped, or flooded) makes a
    // Unix socket's connect wait for ever. It is tried again for a bounded time instead.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return failure("socket: " + reason(errno));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTime);
    int result;
    for (;;) {
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        if (result == 0 || (errno != EINTR && errno != EAGAIN))
            break;
        if (errno == EAGAIN) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                return failure(place.socket + ": the bench does not answer (its server takes no connection)");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == ENOENT || error == ECONNREFUSED)
            return kNoLink;
        return failure(place.socket + ": " + reason(error));
    }
    if (!peerIsUser(fd)) {
        ::close(fd);
        return failure(place.socket + " is answered by a program of another user");
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    boundTransfers(fd, kTransferTime);
    return Link{fd};
}

Result<> startServer(const std::string &serverPath, const Place &place, const std::vector<std::string> &environment)
{
    // Only the server beside the library: never one found from the program's folder.
    if (serverPath.empty() || serverPath[0] != '/')
        return failure("the simulated driver cannot tell which folder it was loaded from, where its server lies");
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return failure("pipe: " + reason(errno));
    // The server keeps none of the program's files (a pipe the program's caller waits on to end
    // must end with the program), and none of its signal settings.
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    (void)::posix_spawn_file_actions_init(&files);
    (void)::posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    (void)::posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    (void)::posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    (void)::posix_spawn_file_actions_adddup2(&files, ready[1], 3);
    (void)::posix_spawn_file_actions_addclosefrom_np(&files, 4);
    (void)::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    (void)::posix_spawnattr_setsigmask(&attributes, &none);
    (void)::posix_spawnattr_setsigdefault(&attributes, &all);
    (void)::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> arguments = {serverPath, place.folder, place.key};
    std::vector<std::string> copies = environment;
    const auto pointers = [](std::vector<std::string> &strings) {
        std::vector<char *> array(strings.size() + 1, nullptr);
        for (std::size_t k = 0; k < strings.size(); ++k)
            array[k] = strings[k].data();
        return array;
    };
    std::vector<char *> argv = pointers(arguments);
    std::vector<char *> envp = pointers(copies);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, serverPath.c_str(), &files, &attributes, argv.data(), envp.data());
    (void)::posix_spawn_file_actions_destroy(&files);
    (void)::posix_spawnattr_destroy(&attributes);
    ::close(ready[1]);
    if (spawned != 0) {
        ::close(ready[0]);
        return failure(serverPath + ": " + reason(spawned));
    }
    // The server leaves its first process at once and goes on in a child of its own, which is then
    // nobody's child here.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }

    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            said = "the server did not answer within 10 s";
            break;
        }
        pollfd p{ready[0], POLLIN, 0};
        const int polled = ::poll(&p, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            continue;
        char chunk[512];
        const ssize_t got = ::read(ready[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        said.append(chunk, static_cast<std::size_t>(got));
        if (said.size() > 4096)
            break;
    }
    ::close(ready[0]);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
    if (said == "ok")
        return {};
    return failure(said.empty() ? "the server ended without a word" : said);
}

std::string serverBeside()
{
    if (gLibraryFolder[0] != '/')
        return {};
    return std::string(gLibraryFolder) + "/picoamp-bench-server";
}

void clearLeftovers(const Place &place)
{
    (void)::unlink(place.socket.c_str());
    (void)::unlink(place.lock.c_str());
}

bool stopByProcess(Link link, const Place &place)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(link), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid() ||
        peer.pid <= 0)
        return false;
    if (::kill(peer.pid, SIGTERM) != 0)
        return false;
    // A server stopped (SIGSTOP) takes its SIGTERM once it goes on.
    (void)::kill(peer.pid, SIGCONT);
    for (int k = 0; k < 100; ++k) {
        if (::kill(peer.pid, 0) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    clearLeftovers(place);
    return true;
}

Result<> becomeServer()
{
    // Nothing of whoever started it stays open here but the line back to it.
    ::close_range(4, ~0U, 0);
    (void)::signal(SIGPIPE, SIG_IGN);
    (void)::signal(SIGHUP, SIG_IGN);
    // Out of the starting program's family: its first process ends now, and whoever started it
    // does not keep a child it never asked for.
    const pid_t child = ::fork();
    if (child < 0)
        return failure("fork failed");
    if (child > 0)
        ::_exit(0);
    if (::chdir("/") != 0)
        return failure("cannot leave the starting program's folder");
    return {};
}

void allowDescriptors(int most)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= static_cast<rlim_t>(most))
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(most)
                                                     : std::min(limit.rlim_max, static_cast<rlim_t>(most));
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

void tellStarter(const Place & /*place*/, const std::string &text)
{
    const std::string line = text + "\n";
    (void)!::write(3, line.data(), line.size());
    if (text == "ok")
        ::close(3);
}

Result<Claimed> claim(const Place &place, Listener &listener)
{
    const int lock = ::open(place.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return failure(place.lock + ": " + reason(errno));
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(lock);
        if (why == EWOULDBLOCK)
            return Claimed::taken;
        return failure(place.lock + ": " + reason(why));
    }
    // Holding the lock, the socket left by a server that died is ours to replace.
    (void)::unlink(place.socket.c_str());
    sockaddr_un address;
    if (!fillAddress(place.socket, address))
        return failure(place.socket + ": the name is too long for a socket");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failure("socket: " + reason(errno));
    const mode_t before = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    ::umask(before);
    if (bound != 0 || ::listen(fd, 64) != 0) {
        Failure failed = failure(place.socket + ": " + reason(errno));
        ::close(fd);
        return failed;
    }
    listener.link = fd;
    listener.lock = lock;
    listener.address = place.socket;
    return Claimed::listening;
}

Result<> endWhenUnreachable(const Place &place)
{
    struct stat bound {};
    if (::stat(place.socket.c_str(), &bound) != 0)
        return failure(place.socket + " vanished at once");
    std::thread([socket = place.socket, bound] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            struct stat now {};
            if (::stat(socket.c_str(), &now) != 0 || now.st_ino != bound.st_ino || now.st_dev != bound.st_dev)
                ::_exit(0);
        }
    }).detach();
    return {};
}

void endOnRequest(const Place &place)
{
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    // Blocked here and in every thread started later: only the waiting thread takes them.
    if (::pthread_sigmask(SIG_BLOCK, &ending, nullptr) != 0)
        return;
    try {
        std::thread([place, ending] {
            int signal = 0;
            while (::sigwait(&ending, &signal) != 0) {
            }
            clearLeftovers(place);
            ::_exit(0);
        }).detach();
    } catch (...) {
        (void)::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    }
}

Link acceptNext(Listener &listener)
{
    for (;;) {
        const int fd = ::accept4(static_cast<int>(listener.link), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
                // Out of room for now: those attached go on; try again a moment later.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            return kNoLink;
        }
        if (!peerIsUser(fd)) {
            ::close(fd);
            continue;
        }
        boundTransfers(fd, kTransferTime);
        return fd;
    }
}

void closeBench(const Place &place, Listener & /*listener*/) { clearLeftovers(place); }

}  // namespace sim::sharing
