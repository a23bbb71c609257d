// SPDX-License-Identifier: MIT
#include "sim/sharing/kept_state.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "sim/common/hex.h"
#include "sim/common/numbers.h"
#include "sim/sharing/bench_log.h"

namespace sim::sharing {
namespace {

// The format of the state a bench keeps; a file of any other is set aside, never guessed at.
constexpr int kStateFormat = 1;
// The heading's lines, each "name value", in this order: written and read from this one list.
enum HeadingLine { kFormatLine, kKeyLine, kIdentityLine, kKeptLine, kCycledLine, kBodyLine, kHeadingLines };
// Indexed by HeadingLine, so a new line needs its place in the enum, here and in keepState's array
// alike. The first name contains a space, which does no harm, since headed matches the whole name
// before it looks for the separating space.
constexpr const char *kHeadingNames[kHeadingLines] = {"picoamp-bench state", "key", "identity", "saved",
                                                      "power-cycled",        "body"};
// Larger than any bench's state: its devices' unread replies are bounded.
constexpr std::uintmax_t kLargestState = std::uintmax_t{256} << 20;

// Turns the identity's hex digits back into bytes: "7a0a" gives the two bytes 122 and 10, "7a0" is
// refused for its odd length, and an empty text gives empty bytes.
std::optional<std::string> bytesOf(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t k = 0; k < hex.size(); k += 2) {
        const auto byte = wholeNumber<int>(hex.substr(k, 2), 0, 255, 16);
        if (!byte)
            return std::nullopt;
        bytes += static_cast<char>(*byte);
    }
    return bytes;
}

// Names are taken as UTF-8, which on Windows a path made from a plain std::string would not be.
std::filesystem::path pathOf(const std::string &name) { return std::filesystem::u8path(name); }

// The whole file, written by nobody else: a regular file (no link) of this user's that nobody else
// may read or write. Nothing when there is none; why it is refused otherwise.
Result<std::optional<std::string>> readOwnFile(const std::string &name)
{
#if defined(_WIN32)
    // The folder is the user's own, and closed to others (see benchFolder).
    std::error_code failed;
    // symlink_status does not follow a link, so a link is refused below as no regular file. A
    // status that cannot be had counts as no file.
    const auto status = std::filesystem::symlink_status(pathOf(name), failed);
    if (failed || !std::filesystem::exists(status))
        return std::optional<std::string>();
    if (!std::filesystem::is_regular_file(status))
        return failure("it is not a file");
    // The size is checked before the file is read into memory.
    const std::uintmax_t size = std::filesystem::file_size(pathOf(name), failed);
    if (failed || size > kLargestState)
        return failure(failed ? failed.message() : "it is larger than any bench's state");
    std::ifstream in(pathOf(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof())
        return failure("it cannot be read");
    return std::optional<std::string>(text.str());
#else
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the opening of a FIFO from
    // waiting for a writer; the FIFO is then refused as no file.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file means that nothing is kept; any other error is a failure with its
        // reason.
        if (errno == ENOENT)
            return std::optional<std::string>();
        return failure(errno == ELOOP ? "it is a link" : std::string("it cannot be opened: ") + std::strerror(errno));
    }
    struct stat st {};
    std::string problem;
    std::string text;
    // The checks are made on the open descriptor, not on the name, so they hold for the very file
    // that is read. The first problem found is the one reported. For the permissions, 0600 & 077
    // is 0 and passes, while 0640 & 077 is 040 and is refused.
    if (::fstat(fd, &st) != 0)
        problem = std::string("it cannot be read: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "it is not a file";
    else if (st.st_uid != ::geteuid())
        problem = "it belongs to another user";
    else if ((st.st_mode & 077) != 0)
        problem = "other users may read or write it";
    else if (static_cast<std::uintmax_t>(st.st_size) > kLargestState)
        problem = "it is larger than any bench's state";
    // Not entered when a check has failed. A read broken off by a signal is tried again, and 0
    // bytes is the end of the file.
    for (char chunk[65536]; problem.empty();) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            problem = std::string("it cannot be read: ") + std::strerror(errno);
        if (got <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(got));
        // Checked again while reading, because the file may have grown since fstat.
        if (text.size() > kLargestState)
            problem = "it is larger than any bench's state";
    }
    ::close(fd);
    if (!problem.empty())
        return failure(problem);
    return std::optional<std::string>(std::move(text));
#endif
}

// Written whole beside it and then put in its place, so that a reader finds the old file or the
// new one and never half of one; the user's own, mode 0600.
Result<> writeOwnFile(const std::string &name, const std::string &text)
{
    // In the same folder as the file it replaces, so that the rename stays within one file system.
    const std::string temporary = name + ".new";
#if defined(_WIN32)
    {
        std::ofstream out(pathOf(temporary), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out)
            return failure(temporary + ": cannot be written");
    }
#else
    (void)::unlink(temporary.c_str());
    // O_EXCL insists on a file created here and now; the unlink before it clears one left by a
    // write that was cut short, which would otherwise block every later write.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failure(temporary + ": " + std::strerror(errno));
    std::size_t done = 0;
    // The mode given to open is reduced by the process's umask, so fchmod sets exactly 0600
    // whatever the umask is.
    int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    while (error == 0 && done < text.size()) {
        // A write may take only part of the bytes, so done moves on by what was taken. A result of
        // 0 is turned into EIO, or the loop might never end.
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            error = wrote < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(wrote);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on a
    // file whose contents were never stored.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // The descriptor is closed in every case, but an earlier error is the one kept.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        (void)::unlink(temporary.c_str());
        return failure(temporary + ": " + std::strerror(error));
    }
#endif
    std::error_code failed;
    // The rename replaces a state kept before in one step.
    std::filesystem::rename(pathOf(temporary), pathOf(name), failed);
    if (failed) {
        std::filesystem::remove(pathOf(temporary), failed);
        return failure(name + ": " + failed.message());
    }
    return {};
}

// The next line of text from at, without its newline; nothing at the end of the text.
std::optional<std::string_view> lineAt(std::string_view text, std::size_t &at)
{
    // Text with no newline after it is no line, so a heading cut short shows as a missing line; at
    // then stays where it was.
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    return line;
}

// The value of a heading line "name value".
std::optional<std::string_view> headed(std::optional<std::string_view> line, std::string_view name)
{
    // With the name "key", the line "key ab" gives "ab", while "keys ab" is refused because no
    // space follows the name.
    if (!line || line->size() <= name.size() || line->compare(0, name.size(), name) != 0 || (*line)[name.size()] != ' ')
        return std::nullopt;
    return line->substr(name.size() + 1);
}

}  // namespace

std::string stateOf(const Place &place)
{
    // Takes its folder and key from the log's name, folder/bench-KEY.log becoming
    // folder/bench-KEY.state, so it depends on logOf ending its names in ".log".
    const std::string suffix = ".log";
    const std::string log = logOf(place);
    return log.substr(0, log.size() - suffix.size()) + ".state";
}

Result<> keepState(const Place &place, const std::string &identity, const std::string &state, bool powerCycled)
{
    try {
        // In the order of HeadingLine. The identity has newlines of its own and goes in hex to
        // stay on one line. The body line gives the size and the sum of the state; a state of 5
        // bytes has "5 " and then its sum.
        const std::string heading[kHeadingLines] = {std::to_string(kStateFormat),
                                                    place.key,
                                                    hexOf(identity),
                                                    utcNow(),
                                                    powerCycled ? "1" : "0",
                                                    std::to_string(state.size()) + " " + fnvHex(state)};
        std::string text;
        for (int k = 0; k < kHeadingLines; ++k)
            text += std::string(kHeadingNames[k]) + " " + heading[k] + "\n";
        // The state follows the heading as raw bytes; it may contain newlines, since its end is
        // known from its size.
        text += state;
        return writeOwnFile(stateOf(place), text);
    } catch (...) {
        return failure("out of memory");
    }
}

Result<std::optional<KeptState>> readState(const Place &place, const std::string &identity)
{
    try {
        const Result<std::optional<std::string>> read = readOwnFile(stateOf(place));
        if (!read.ok())
            return failure(read.error);
        const std::optional<std::string> &text = *read.value;
        if (!text)
            return std::optional<KeptState>();
        // Each line read moves at forward, so after an intact heading it stands on the first byte
        // of the state.
        std::size_t at = 0;
        std::optional<std::string_view> heading[kHeadingLines];
        for (int k = 0; k < kHeadingLines; ++k)
            heading[k] = headed(lineAt(*text, at), kHeadingNames[k]);
        const auto &format = heading[kFormatLine];
        const auto &key = heading[kKeyLine];
        const auto &identityText = heading[kIdentityLine];
        const auto &kept = heading[kKeptLine];
        const auto &cycled = heading[kCycledLine];
        const auto &body = heading[kBodyLine];
        // The format is judged before the other lines, which another format may not have.
        if (!format)
            return failure("it is no bench's state");
        // At most 16 characters of the unknown format are quoted, so that a strange file cannot
        // flood the message.
        if (*format != std::to_string(kStateFormat))
            return failure("it is in another version's format (" + std::string(format->substr(0, 16)) + ", this one " +
                           std::to_string(kStateFormat) + ")");
        const std::optional<std::string> ofBench = identityText ? bytesOf(*identityText) : std::nullopt;
        if (!key || !ofBench || !kept || !cycled || (*cycled != "0" && *cycled != "1") || !body)
            return failure("its heading is damaged");
        // The key must match every time, the identity only when the caller gives one; inspectOff
        // has none to give.
        if (*key != place.key || (!identity.empty() && *ofBench != identity))
            return failure("it is the state of another bench");
        // The size must equal what follows the heading: in a file of 205 bytes with at on 200,
        // only 5 will do. The missing space is tested first, because space + 1 would otherwise
        // wrap round to 0.
        const std::size_t space = body->find(' ');
        const auto size = wholeNumber<std::size_t>(body->substr(0, space), 0, text->size());
        if (space == std::string_view::npos || !size || text->size() - at != *size ||
            body->substr(space + 1) != fnvHex(std::string_view(*text).substr(at)))
            return failure("it is damaged (its sum or size does not match)");
        // The heading's values are views into text, which goes when this function returns, so they
        // are copied here.
        KeptState state;
        state.identity = *ofBench;
        state.kept = std::string(*kept);
        state.powerCycled = *cycled == "1";
        state.state = text->substr(at);
        return std::optional<KeptState>(std::move(state));
    } catch (...) {
        return failure("out of memory reading it");
    }
}

void setStateAside(const Place &place)
{
    std::error_code failed;
    // An earlier .bad file is replaced, so only the latest is there to look at. If the rename
    // fails the state is removed instead, so that no later start meets it again.
    std::filesystem::rename(pathOf(stateOf(place)), pathOf(stateOf(place) + ".bad"), failed);
    if (failed)
        std::filesystem::remove(pathOf(stateOf(place)), failed);
}

void forgetState(const Place &place)
{
    std::error_code failed;
    // With an error_code nothing is thrown, and having no file to remove is no error.
    std::filesystem::remove(pathOf(stateOf(place)), failed);
}

std::vector<Place> keptIn(const std::string &folder)
{
    std::vector<Place> places;
    std::error_code failed;
    // An error while listing ends the loop, and the places found so far are returned; a folder
    // that cannot be opened gives none.
    for (std::filesystem::directory_iterator entry(pathOf(folder), failed), end; !failed && entry != end;
         entry.increment(failed))
        if (const std::string key = keyInName(entry->path().filename().u8string(), ".state"); !key.empty())
            places.push_back(placeOfKey(folder, key));
    return places;
}

}  // namespace sim::sharing
