// SPDX-License-Identifier: MIT
#include "sim/common/file_text.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sim {
namespace {

std::string tooLarge(const std::string &path)
{
    return path + ": larger than " + std::to_string(kMaxDeviceFileSize >> 20) + " MiB, not a device file";
}

}  // namespace

Result<std::string> readDeviceFileText(const std::string &path)
{
    // Looked at before it is opened (opening some devices does something), and again once open:
    // the name may have been pointed elsewhere in between.
    namespace fs = std::filesystem;
    std::error_code error;
    const auto status = fs::status(path, error);
    if (!fs::exists(status))
        return failure(path + ": no such file");
    if (!fs::is_regular_file(status))
        return failure(path + ": not a regular file");
    std::string text;
#if defined(_WIN32)
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return failure(path + ": cannot be opened");
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxDeviceFileSize)
            return failure(tooLarge(path));
    }
    if (in.bad())
        return failure(path + ": cannot be read");
#else
    // Not blocking: a FIFO put in the file's place opens at once, and is then refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return failure(path + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failure(path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return failure(path + ": not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxDeviceFileSize)
        return failure(tooLarge(path));
    // Read to its end, but never past the limit: the file may grow while it is read.
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failure(path + ": cannot be read: " + std::strerror(errno));
        if (got == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > kMaxDeviceFileSize)
            return failure(tooLarge(path));
    }
#endif
    return text;
}

namespace {

std::optional<std::filesystem::path> whole(const std::string &path)
{
    std::error_code failed;
    std::filesystem::path made = std::filesystem::absolute(path, failed);
    if (failed || path.empty())
        return std::nullopt;
    return made;
}

}  // namespace

std::string wholePath(const std::string &path)
{
    const auto made = whole(path);
    return made ? made->string() : path;
}

std::string normalWholePath(const std::string &path)
{
    const auto made = whole(path);
    return made ? made->lexically_normal().string() : path;
}

}  // namespace sim
