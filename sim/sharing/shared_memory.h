// SPDX-License-Identifier: MIT
#pragma once
// A program's channel of its own with the shared bench's server, beside its socket: one call at a
// time, its frame written into memory both map (a memfd the server makes for the connection and
// hands over the socket, so that only that program holds it), its reply written back. Each side
// waits first by spinning a little (long enough for the usual call of a program that calls back to
// back, which then never enters the kernel) and then sleeps: the program on a futex, the server in
// its socket, where a doorbell frame wakes it. The socket stays the connection: the program's end,
// a probe, a frame too long for the memory, all go there as before.
//
// The server trusts nothing in the memory: the program may change it at any moment. It copies a
// request out before it reads it, checks its length against the area, and answers from its own
// copy; a length beyond the area ends the connection. The words the two sides wait on are hints:
// a program that scribbles on them only gets its own calls answered late, or not at all.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sim/common/result.h"
#include "sim/sharing/link.h"

namespace sim::sharing {

// Whether this system has the channel (Linux: memfd and futexes); elsewhere the socket alone.
#if defined(__linux__)
inline constexpr bool kSharedMemory = true;
#else
inline constexpr bool kSharedMemory = false;
#endif

// The most a frame carries through the memory each way; a longer one goes over the socket.
inline constexpr std::size_t kSharedArea = std::size_t{1} << 20;
// In a reply's length: the reply is on the socket instead (it was longer than the area).
inline constexpr std::uint32_t kReplyOnSocket = 0xffffffff;

// The memory's first bytes. Each word is changed by one side alone and read by both.
struct SharedHeader {
    std::atomic<std::uint32_t> requests;       // the program: one more for each request written
    std::atomic<std::uint32_t> replies;        // the server: one more for each reply written
    std::atomic<std::uint32_t> requestSize;    // the program
    std::atomic<std::uint32_t> replySize;      // the server
    std::atomic<std::uint32_t> programSleeps;  // the program: 1 while it sleeps on replies
    std::atomic<std::uint32_t> serverSleeps;   // the server: 1 while it sleeps in the socket
    std::atomic<std::uint32_t> closed;         // the server: 1 once it serves the channel no more
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the words are shared between processes");

// How long a side spins before it sleeps: adapted to the waits it has seen, between bounds.
class Spin {
public:
    // Spins until done() or the budget is spent: whether done() came true.
    template <typename Done>
    bool until(Done done);

private:
    std::uint32_t budgetNs_ = 20000;
};

class SharedMemory {
public:
    // The server's: a new memfd of the header and both areas, mapped, its descriptor kept to be
    // sent; or why there is none (then the socket alone serves).
    static Result<SharedMemory> make();
    // The program's: the memory of descriptor fd, which the server sent (taken over: closed here),
    // checked to be what make() makes.
    static Result<SharedMemory> adopt(int fd);
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(SharedMemory &&other) noexcept;
    SharedMemory &operator=(SharedMemory &&other) noexcept;
    SharedMemory(const SharedMemory &) = delete;
    SharedMemory &operator=(const SharedMemory &) = delete;

    bool mapped() const { return base_ != nullptr; }
    // The server's descriptor until it is sent; -1 after.
    int descriptor() const { return fd_; }
    void closeDescriptor() noexcept;

    SharedHeader &header() const { return *static_cast<SharedHeader *>(base_); }
    char *requestArea() const;
    char *replyArea() const;

    // The program's side of a call: the reply to frame (at most kSharedArea); or nothing when the
    // server serves the channel no more, does not answer, or wrote what no reply is; or
    // onSocket when the reply is on the socket instead. ring: the doorbell, sent on the socket when
    // the server sleeps there (false: the socket is gone). stillThere: asked each kProbeAfter of a
    // long wait whether the server still answers at all.
    enum class Outcome { replied, onSocket, lost };
    Outcome call(std::string_view frame, std::string &reply, const std::function<bool()> &ring,
                 const std::function<bool()> &stillThere);

    // The server's side: whether a request came since the last one taken (after spinning for one a
    // while when spin).
    bool requestCame(bool spin);
    // The request's frame, copied out of the memory before anything reads it; nothing when its
    // length is beyond the area (the program scribbled: its connection ends).
    std::optional<std::string> takeRequest();
    // The reply written and the program woken; false when it is longer than the area (it then goes
    // on the socket, and the memory says so).
    bool reply(std::string_view frame);
    // No more calls here: a program waiting for a reply is woken and finds none.
    void close() noexcept;

private:
    void *base_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1;
    std::uint32_t seenRequests_ = 0;  // the server's: the count it last took
    Spin spin_;
};

// Futexes between processes (Linux); elsewhere nothing waits and nothing wakes.
// Sleeps while word holds expected, at most milliseconds (the caller looks at the word after).
void sleepOn(std::atomic<std::uint32_t> &word, std::uint32_t expected, int milliseconds);
void wakeAll(std::atomic<std::uint32_t> &word);
// One moment of a spin: the processor's pause, so that a sibling thread runs.
void relax();

template <typename Done>
bool Spin::until(Done done)
{
    using Clock = std::chrono::steady_clock;
    // The budget grows while spins end in time (to the longest call worth spinning for) and shrinks
    // when they do not, so that a program whose calls wait on the instrument stops spinning at all.
    // A spin past the usual call's couple of microseconds yields now and then: with more spinners than
    // cores (two programs calling at once on two), the side it waits for may be the one waiting for
    // the core. The usual call never gets there, and never enters the kernel.
    constexpr std::uint32_t kShortest = 1000;
    constexpr std::uint32_t kLongest = 50000;
    constexpr long long kYieldAfter = 2000;
    const auto start = Clock::now();
    for (unsigned k = 0;; ++k) {
        if (done()) {
            budgetNs_ = std::min(kLongest, budgetNs_ + budgetNs_ / 4 + 100);
            return true;
        }
        if ((k & 63) == 63) {
            const long long spun = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            if (spun > budgetNs_) {
                budgetNs_ = std::max(kShortest, budgetNs_ / 2);
                return false;
            }
            if (spun > kYieldAfter)
                std::this_thread::yield();
        }
        relax();
    }
}

}  // namespace sim::sharing
