// SPDX-License-Identifier: MIT
#include "sim/sharing/shared_memory.h"

#include <cstring>
#include <utility>

#include "sim/sharing/wire.h"

#if defined(__linux__)
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

namespace sim::sharing {
namespace {

// The header has a cache line of its own; the areas follow it.
constexpr std::size_t kHeaderRoom = 64;
static_assert(sizeof(SharedHeader) <= kHeaderRoom, "the header fits its room");
constexpr std::size_t kWhole = kHeaderRoom + 2 * kSharedArea;

}  // namespace

void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

#if defined(__linux__)

void sleepOn(std::atomic<std::uint32_t> &word, std::uint32_t expected, int milliseconds)
{
    timespec limit{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // Not FUTEX_PRIVATE: the word is in memory two processes map.
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT, expected, &limit, nullptr, 0);
}

void wakeAll(std::atomic<std::uint32_t> &word)
{
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE, 0x7fffffff, nullptr, nullptr, 0);
}

Result<SharedMemory> SharedMemory::make()
{
    SharedMemory made;
    made.fd_ = ::memfd_create("picoamp-bench-channel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (made.fd_ < 0)
        return failure(std::string("memfd_create: ") + std::strerror(errno));
    // Sealed at its size: the program can neither shrink it under the server (a SIGBUS there) nor
    // grow it.
    if (::ftruncate(made.fd_, static_cast<off_t>(kWhole)) != 0 ||
        ::fcntl(made.fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return failure(std::string("the channel's memory: ") + std::strerror(errno));
    void *base = ::mmap(nullptr, kWhole, PROT_READ | PROT_WRITE, MAP_SHARED, made.fd_, 0);
    if (base == MAP_FAILED)
        return failure(std::string("mmap: ") + std::strerror(errno));
    made.base_ = base;
    made.size_ = kWhole;
    return made;
}

Result<SharedMemory> SharedMemory::adopt(int fd)
{
    SharedMemory adopted;
    adopted.fd_ = fd;
    struct stat is {};
    // The server's memfd, sealed at the size both sides expect; anything else is not mapped.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (::fstat(fd, &is) != 0 || !S_ISREG(is.st_mode) || static_cast<std::size_t>(is.st_size) != kWhole || seals < 0 ||
        (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW))
        return failure("the server's channel is not the memory it must be");
    void *base = ::mmap(nullptr, kWhole, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED)
        return failure(std::string("mmap: ") + std::strerror(errno));
    adopted.base_ = base;
    adopted.size_ = kWhole;
    adopted.closeDescriptor();
    return adopted;
}

SharedMemory::~SharedMemory()
{
    if (base_ != nullptr)
        ::munmap(base_, size_);
    closeDescriptor();
}

void SharedMemory::closeDescriptor() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

#else

void sleepOn(std::atomic<std::uint32_t> &, std::uint32_t, int) {}
void wakeAll(std::atomic<std::uint32_t> &) {}
Result<SharedMemory> SharedMemory::make() { return failure("no shared memory on this system"); }
Result<SharedMemory> SharedMemory::adopt(int) { return failure("no shared memory on this system"); }
SharedMemory::~SharedMemory() = default;
void SharedMemory::closeDescriptor() noexcept { fd_ = -1; }

#endif

SharedMemory::SharedMemory(SharedMemory &&other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)), seenRequests_(other.seenRequests_), spin_(other.spin_)
{}

SharedMemory &SharedMemory::operator=(SharedMemory &&other) noexcept
{
    if (this != &other) {
        SharedMemory gone(std::move(*this));
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        fd_ = std::exchange(other.fd_, -1);
        seenRequests_ = other.seenRequests_;
        spin_ = other.spin_;
    }
    return *this;
}

char *SharedMemory::requestArea() const { return static_cast<char *>(base_) + kHeaderRoom; }
char *SharedMemory::replyArea() const { return static_cast<char *>(base_) + kHeaderRoom + kSharedArea; }

SharedMemory::Outcome SharedMemory::call(std::string_view frame, std::string &reply, const std::function<bool()> &ring,
                                         const std::function<bool()> &stillThere)
{
    SharedHeader &h = header();
    if (frame.size() > kSharedArea || h.closed.load(std::memory_order_acquire) != 0)
        return Outcome::lost;
    const std::uint32_t before = h.replies.load(std::memory_order_acquire);
    std::memcpy(requestArea(), frame.data(), frame.size());
    h.requestSize.store(static_cast<std::uint32_t>(frame.size()), std::memory_order_relaxed);
    h.requests.fetch_add(1, std::memory_order_seq_cst);
    // The server sets its word before it looks for a request a last time and sleeps: one of the
    // two sees the other's.
    if (h.serverSleeps.load(std::memory_order_seq_cst) != 0 && !ring())
        return Outcome::lost;
    const auto answered = [&] { return h.replies.load(std::memory_order_acquire) != before; };
    if (!spin_.until(answered)) {
        using Clock = std::chrono::steady_clock;
        auto probed = Clock::now();
        for (;;) {
            h.programSleeps.store(1, std::memory_order_seq_cst);
            if (!answered())
                sleepOn(h.replies, before, kProbeAfter);
            h.programSleeps.store(0, std::memory_order_relaxed);
            if (answered())
                break;
            // A call may rightly take as long as its timeout, or for ever; a server stopped or
            // wedged must not hold the program with it.
            if (Clock::now() - probed >= std::chrono::milliseconds(kProbeAfter)) {
                if (!stillThere())
                    return Outcome::lost;
                probed = Clock::now();
            }
        }
    }
    if (h.closed.load(std::memory_order_acquire) != 0)
        return Outcome::lost;
    const std::uint32_t size = h.replySize.load(std::memory_order_acquire);
    if (size == kReplyOnSocket)
        return Outcome::onSocket;
    if (size > kSharedArea)
        return Outcome::lost;
    reply.assign(replyArea(), size);
    return Outcome::replied;
}

bool SharedMemory::requestCame(bool spin)
{
    const auto came = [this] { return header().requests.load(std::memory_order_acquire) != seenRequests_; };
    return spin ? spin_.until(came) : came();
}

std::optional<std::string> SharedMemory::takeRequest()
{
    SharedHeader &h = header();
    seenRequests_ = h.requests.load(std::memory_order_acquire);
    const std::uint32_t size = h.requestSize.load(std::memory_order_acquire);
    if (size > kSharedArea)
        return std::nullopt;
    // A copy of the server's own: the program may change the area while the call is made.
    return std::string(requestArea(), size);
}

bool SharedMemory::reply(std::string_view frame)
{
    SharedHeader &h = header();
    const bool fits = frame.size() <= kSharedArea;
    if (fits)
        std::memcpy(replyArea(), frame.data(), frame.size());
    h.replySize.store(fits ? static_cast<std::uint32_t>(frame.size()) : kReplyOnSocket, std::memory_order_release);
    h.replies.fetch_add(1, std::memory_order_seq_cst);
    if (h.programSleeps.load(std::memory_order_seq_cst) != 0)
        wakeAll(h.replies);
    return fits;
}

void SharedMemory::close() noexcept
{
    if (base_ == nullptr)
        return;
    SharedHeader &h = header();
    h.closed.store(1, std::memory_order_release);
    h.replies.fetch_add(1, std::memory_order_seq_cst);
    wakeAll(h.replies);
}

}  // namespace sim::sharing
