// SPDX-License-Identifier: MIT
#include "sim/bus/transcript.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sim {
namespace {

#if defined(_WIN32)
int openAppending(const char *path) { return ::_open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, 0644); }
long writeSome(int fd, const char *data, std::size_t size)
{
    return ::_write(fd, data, static_cast<unsigned>(size > 0x7fffffff ? 0x7fffffff : size));
}
void closeFile(int fd) { ::_close(fd); }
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
#endif

}  // namespace

Result<std::shared_ptr<Transcript>> Transcript::open(const std::string &path)
{
    const int fd = openAppending(path.c_str());
    if (fd < 0) {
        const char *reason = errno == ENXIO ? "a FIFO that nobody reads" : std::strerror(errno);
        return failure("GPIB_SIM_TRANSCRIPT: cannot write '" + path + "': " + reason);
    }
    return std::shared_ptr<Transcript>(new Transcript(fd, path));
}

namespace {
thread_local std::string captured;
}  // namespace

std::shared_ptr<Transcript> Transcript::capturing() { return std::shared_ptr<Transcript>(new Transcript(-1, {})); }

std::string Transcript::takeCaptured()
{
    std::string lines;
    lines.swap(captured);
    return lines;
}

Transcript::~Transcript()
{
    if (fd_ >= 0)
        closeFile(fd_);
}

void Transcript::write(std::string_view line)
{
    if (fd_ < 0) {
        captured.append(line);
        return;
    }
    // One write for the whole line: appends from several processes then never interleave.
    while (!line.empty()) {
        const long n = writeSome(fd_, line.data(), line.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A log that silently stays empty would pass for a run that made no calls.
            if (!failed_)
                (void)std::fprintf(stderr, "simulated GPIB driver: GPIB_SIM_TRANSCRIPT: cannot write '%s': %s\n",
                                   path_.c_str(), n < 0 ? std::strerror(errno) : "nothing written");
            failed_ = true;
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace sim
