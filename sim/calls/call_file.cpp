// SPDX-License-Identifier: MIT
#include "sim/calls/call_file.h"

#include <cerrno>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "sim/common/result.h"

namespace sim {

#if defined(_WIN32)

// Windows has no FIFO, socket or device a path names by accident: the C library opens it.
CallFile openCallFile(const char *path, bool writing, std::optional<unsigned> /*mask*/)
{
    CallFile opened;
    opened.file.reset(path != nullptr ? std::fopen(path, writing ? "wb" : "rb") : nullptr);
    if (opened.file == nullptr)
        opened.error = path != nullptr ? errno : EINVAL;
    return opened;
}

#else

namespace {

// Whether a call can use a file of this kind; or why it is refused.
Result<> usable(const char *path, mode_t mode)
{
    const char *kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISBLK(mode)  ? "a block device"
                                        : nullptr;
    if (S_ISREG(mode) || S_ISCHR(mode) || kind == nullptr)
        return {};
    return failure(std::string(path) + " is " + kind +
                   ": only a regular file or a character device is read or written");
}

}  // namespace

CallFile openCallFile(const char *path, bool writing, std::optional<unsigned> mask)
{
    CallFile opened;
    if (path == nullptr) {
        opened.error = EINVAL;
        return opened;
    }
    struct stat st {};
    if (::stat(path, &st) == 0)
        if (Result<> checked = usable(path, st.st_mode); !checked.ok()) {
            opened.refusal = std::move(checked.error);
            return opened;
        }
    // Never blocking in the open (a FIFO put there since): the kind is checked again on what opened.
    int fd = -1;
    if (writing) {
        const auto mode = static_cast<mode_t>(0666 & ~(mask ? *mask : 0u));
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, mode);
        if (fd >= 0 && mask)
            (void)::fchmod(fd, mode);  // the program's rules, not those of the process that opens it
        else if (fd < 0 && errno == EEXIST)
            fd = ::open(path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)  // a link to a file yet to be made
            fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, mode);
    } else {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        opened.error = errno;
        return opened;
    }
    if (::fstat(fd, &st) != 0) {
        opened.error = errno;
        ::close(fd);
        return opened;
    }
    if (Result<> checked = usable(path, st.st_mode); !checked.ok()) {
        opened.refusal = std::move(checked.error);
        ::close(fd);
        return opened;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    opened.file.reset(::fdopen(fd, writing ? "wb" : "rb"));
    if (opened.file == nullptr) {
        opened.error = errno;
        ::close(fd);
    }
    return opened;
}

#endif

}  // namespace sim
