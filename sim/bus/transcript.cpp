// SPDX-License-Identifier: MIT
#include "sim/bus/transcript.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sim {

// One opening of the path. A file that gave way to another is never changed nor freed before the
// transcript goes (another thread may still be reading it): it is kept as the new one's previous.
struct Transcript::File {
    int fd = -1;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    const File *previous = nullptr;
};

namespace {

#if defined(_WIN32)
int openAppending(const char *path) { return ::_open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, 0644); }
long writeSome(int fd, const char *data, std::size_t size)
{
    return ::_write(fd, data, static_cast<unsigned>(size > 0x7fffffff ? 0x7fffffff : size));
}
void closeFile(int fd) { ::_close(fd); }
// Windows programs do not close descriptors they did not open, and its files have no inode to tell
// them apart: the descriptor is taken as the file it was opened for.
bool pin(int, unsigned long long &, unsigned long long &) { return true; }
bool stillThe(int, unsigned long long, unsigned long long) { return true; }
#else
int openAppending(const char *path)
{
    // Non-blocking only to open: a FIFO without a reader fails at once (ENXIO) instead of hanging
    // the program's first GPIB call.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
long writeSome(int fd, const char *data, std::size_t size) { return static_cast<long>(::write(fd, data, size)); }
void closeFile(int fd) { ::close(fd); }
// What the descriptor is (device and inode), as sim/sharing's links pin their socket.
bool pin(int fd, unsigned long long &device, unsigned long long &inode)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    device = static_cast<unsigned long long>(st.st_dev);
    inode = static_cast<unsigned long long>(st.st_ino);
    return true;
}
// Whether the descriptor still is that file: the program may have closed it, and a file of its own
// may have got the number.
bool stillThe(int fd, unsigned long long device, unsigned long long inode)
{
    struct stat now {};
    return ::fstat(fd, &now) == 0 && static_cast<unsigned long long>(now.st_dev) == device &&
           static_cast<unsigned long long>(now.st_ino) == inode;
}
#endif

// The path opened, with what it is; or the system's error code.
Result<int> opened(const std::string &path, unsigned long long &device, unsigned long long &inode)
{
    const int fd = openAppending(path.c_str());
    if (fd < 0)
        return failure(errno == ENXIO ? "a FIFO that nobody reads" : std::strerror(errno));
    if (!pin(fd, device, inode)) {
        const int error = errno;
        closeFile(fd);
        return failure(std::strerror(error));
    }
    return fd;
}

}  // namespace

Result<std::shared_ptr<Transcript>> Transcript::open(const std::string &path)
{
    auto file = std::make_unique<File>();
    const Result<int> fd = opened(path, file->device, file->inode);
    if (!fd.ok())
        return failure("GPIB_SIM_TRANSCRIPT: cannot write '" + path + "': " + fd.error);
    file->fd = *fd.value;
    // Opened again, when it must be, where it was first: a program that went to another folder
    // since (as a daemon goes to /) does not move it.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return std::shared_ptr<Transcript>(new Transcript(file.release(), path, error ? path : absolute.string()));
}

namespace {
thread_local std::string captured;
}  // namespace

std::shared_ptr<Transcript> Transcript::capturing() { return std::shared_ptr<Transcript>(new Transcript(nullptr, {}, {})); }

std::string Transcript::takeCaptured()
{
    std::string lines;
    lines.swap(captured);
    return lines;
}

Transcript::~Transcript()
{
    const File *file = file_.load();
    // Only a descriptor that still is the file is closed: another number is the program's now.
    if (file != nullptr && stillThe(file->fd, file->device, file->inode))
        closeFile(file->fd);
    while (file != nullptr) {
        const File *previous = file->previous;
        delete file;
        file = previous;
    }
}

const Transcript::File *Transcript::current()
{
    const File *file = file_.load(std::memory_order_acquire);
    if (stillThe(file->fd, file->device, file->inode))
        return file;
    // Never written into whatever now holds the number, nor closed: the path is opened again.
    auto fresh = std::make_unique<File>();
    const Result<int> fd = opened(reopened_, fresh->device, fresh->inode);
    if (!fd.ok()) {
        failed(fd.error);
        return nullptr;
    }
    fresh->fd = *fd.value;
    fresh->previous = file;
    const File *expected = file;
    if (file_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel))
        return fresh.release();
    // Another thread opened it again first: its opening is taken, this one closed.
    closeFile(fresh->fd);
    return expected;
}

void Transcript::failed(const std::string &why)
{
    // A log that silently stays empty would pass for a run that made no calls.
    if (!failed_.exchange(true))
        (void)std::fprintf(stderr, "simulated GPIB driver: GPIB_SIM_TRANSCRIPT: cannot write '%s': %s\n", path_.c_str(),
                           why.c_str());
}

void Transcript::write(std::string_view line)
{
    if (file_.load(std::memory_order_acquire) == nullptr) {
        captured.append(line);
        return;
    }
    const File *file = current();
    if (file == nullptr)
        return;
    // One write for the whole line: appends from several processes then never interleave.
    while (!line.empty()) {
        const long n = writeSome(file->fd, line.data(), line.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed(n < 0 ? std::strerror(errno) : "nothing written");
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace sim
