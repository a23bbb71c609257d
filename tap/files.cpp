// SPDX-License-Identifier: MIT
#include "tap/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#ifdef _WIN32
#include <filesystem>
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "sim/common/random_hex.h"

namespace tap {
namespace {

using sim::failure;
using sim::Result;

// A name taken by chance is passed over for another.
constexpr int kTries = 16;

#ifdef _WIN32
using Name = std::filesystem::path;
int createNew(const Name &name)
{
    return ::_wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long writeSome(int fd, const char *data, std::size_t size)
{
    return ::_write(fd, data, static_cast<unsigned>(size > 0x7fffffff ? 0x7fffffff : size));
}
int closeFile(int fd) { return ::_close(fd); }
void removeFile(const Name &name)
{
    std::error_code error;
    std::filesystem::remove(name, error);
}
Result<> moveOver(const Name &from, const Name &to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error)
        return failure(error.message());
    return {};
}
std::string shown(const Name &name) { return name.string(); }
#else
using Name = std::string;
int createNew(const Name &name)
{
    // O_EXCL: only a file made here and now; never one that was there, nor a link followed. And
    // non-blocking, so that no open ever waits.
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
}
long writeSome(int fd, const char *data, std::size_t size) { return static_cast<long>(::write(fd, data, size)); }
int closeFile(int fd) { return ::close(fd); }
void removeFile(const Name &name) { (void)::unlink(name.c_str()); }
Result<> moveOver(const Name &from, const Name &to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return failure(std::strerror(errno));
    return {};
}
const std::string &shown(const Name &name) { return name; }
#endif

Result<> writeWhole(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const long n = writeSome(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failure(n < 0 ? std::strerror(errno) : "nothing written");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<> replaceWhole(const std::string &path, const std::string &text)
{
    // Beside the file, in its folder, so that the move over it is one rename.
    const Name target(path);
    Name temporary;
    int fd = -1;
    for (int k = 0; fd < 0 && k < kTries; ++k) {
        // Eight random bytes: nobody can foresee the name, so nobody can have put a file of their own
        // (or a FIFO) there.
        const Result<std::string> suffix = sim::randomHex(8, "the name of the file beside it");
        if (!suffix.ok())
            return failure(suffix.error);
        temporary = target;
        temporary += ".part-" + *suffix.value;
        fd = createNew(temporary);
        if (fd < 0 && errno != EEXIST)
            return failure(shown(temporary) + ": " + std::strerror(errno));
    }
    if (fd < 0)
        return failure(shown(temporary) + ": " + std::strerror(EEXIST));
    Result<> written = writeWhole(fd, text);
    if (closeFile(fd) != 0 && written.ok())
        written = failure(std::strerror(errno));
    if (written.ok())
        written = moveOver(temporary, target);
    if (!written.ok())
        removeFile(temporary);
    return written;
}

void tellLauncherRecordingFailed()
{
#ifdef _WIN32
    const std::string variable = kRecordFailedFolderVariable;
    const wchar_t *folder = ::_wgetenv(std::wstring(variable.begin(), variable.end()).c_str());
    if (folder == nullptr || *folder == L'\0')
        return;
    const std::filesystem::path marker = std::filesystem::path(folder) / kRecordFailedMarker;
    const int fd = ::_wopen(marker.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    const char *folder = std::getenv(kRecordFailedFolderVariable);
    if (folder == nullptr || *folder == '\0')
        return;
    const std::string marker = std::string(folder) + "/" + kRecordFailedMarker;
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
#endif
    if (fd >= 0)
        (void)closeFile(fd);
}

}  // namespace tap
