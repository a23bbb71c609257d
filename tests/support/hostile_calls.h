// SPDX-License-Identifier: MIT
#pragma once
// Calls of every operation of the GPIB API with arguments a careless or hostile program might pass:
// bad descriptors, negative and odd counts, NULL where a pointer is needed, addresses that are not
// addresses, unknown options. The choices come from a seeded generator (the suite) or from fuzz
// input (the fuzzer), so a failure can be replayed. Buffers are always as large as any count
// passed with them: a count larger than the caller's buffer is the caller's fault, on any driver.
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "gpib/api/codes.h"
#include "sim/session/session.h"

namespace hostile {

// Where each choice comes from.
class Choices {
public:
    virtual ~Choices() = default;
    // A number from 0 to n - 1.
    virtual std::size_t pick(std::size_t n) = 0;
};

class Seeded final : public Choices {
public:
    explicit Seeded(std::uint64_t seed) : random_(seed) {}
    std::size_t pick(std::size_t n) override { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

private:
    std::mt19937_64 random_;
};

// Fuzz input, a byte a choice; zeros once it is used up.
class Bytes final : public Choices {
public:
    Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::size_t pick(std::size_t n) override { return at_ < size_ ? data_[at_++] % n : 0; }
    bool exhausted() const { return at_ >= size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

constexpr std::size_t kBuffer = 4096;

// What the pointers point at: the caller's own storage, large enough for every count chosen.
struct Storage {
    char in[kBuffer] = {};
    char out[kBuffer] = {};
    int value = 0;
    short shorts[64] = {};
    char byte = 0;
    char *text = nullptr;
    Addr4882_t results[64] = {};
    std::string path;  // a scratch file ibrdf may write and ibwrtf read

    explicit Storage(std::string scratch) : path(std::move(scratch))
    {
        static const char kCommands[] = "G1XM8XT3XR0XC2XC0XO1XV0.3XU0XB2XK1XN3X";
        for (std::size_t k = 0; k < kBuffer; ++k)
            in[k] = kCommands[k % (sizeof kCommands - 1)];
    }
};

template <typename T>
T one(Choices &c, const std::vector<T> &values)
{
    return values[c.pick(values.size())];
}

template <typename T>
T argument(Choices &c, Storage &s);

template <>
inline int argument<int>(Choices &c, Storage &)
{
    return one<int>(c, {0,           16,          17,     18,          -1,        22,      9,       1,      3,
                        13,          9,           SAD,    31,          100,       INT_MAX, INT_MIN, 0x7f,   IbcTMO,
                        IbcPAD,      IbcAUTOPOLL, IbcSRE, IbcEOSrd,    IbcUnAddr, 0x1000,  STOPend, 0xffff, RQS | TIMO,
                        SRQI | TIMO, TIMO,        END,    REOS | '\n', NLend,     DABend});
}
template <>
inline long argument<long>(Choices &c, Storage &)
{
    return one<long>(c, {-1, 0, 1, 3, 7, 18, 100, static_cast<long>(kBuffer), LONG_MIN, INT_MIN});
}
template <>
inline unsigned long argument<unsigned long>(Choices &c, Storage &)
{
    return one<unsigned long>(c, {0, 1, 3, 18, 100, kBuffer, static_cast<unsigned long>(-1)});
}
template <>
inline Addr4882_t argument<Addr4882_t>(Choices &c, Storage &)
{
    return one<Addr4882_t>(c, {22, 9, 0, 30, 31, NOADDR, 0x1416, 200, 0x6016, 0x7f16});
}
template <>
inline const void *argument<const void *>(Choices &c, Storage &s)
{
    return one<const void *>(c, {nullptr, s.in, s.in + 3});
}
template <>
inline void *argument<void *>(Choices &c, Storage &s)
{
    return one<void *>(c, {nullptr, s.out});
}
template <>
inline int *argument<int *>(Choices &c, Storage &s)
{
    return one<int *>(c, {nullptr, &s.value});
}
template <>
inline short *argument<short *>(Choices &c, Storage &s)
{
    return one<short *>(c, {nullptr, s.shorts});
}
template <>
inline char *argument<char *>(Choices &c, Storage &s)
{
    return one<char *>(c, {nullptr, &s.byte});
}
template <>
inline char **argument<char **>(Choices &c, Storage &s)
{
    return one<char **>(c, {nullptr, &s.text});
}
template <>
inline Addr4882_t *argument<Addr4882_t *>(Choices &c, Storage &s)
{
    return one<Addr4882_t *>(c, {nullptr, s.results});
}
template <>
inline const char *argument<const char *>(Choices &c, Storage &s)
{
    return one<const char *>(
        c, {nullptr, "", "gpib0", "picoammeter", "gpib7", s.path.c_str(), "/dev/zero", "/nonexistent/file"});
}
template <>
inline const Addr4882_t *argument<const Addr4882_t *>(Choices &c, Storage &)
{
    static const Addr4882_t instrument[] = {22, NOADDR}, none[] = {NOADDR}, two[] = {9, 22, NOADDR},
                            dcl[] = {0x1416, NOADDR}, get[] = {200, NOADDR}, secondary[] = {0x6016, 22, NOADDR};
    return one<const Addr4882_t *>(c, {nullptr, instrument, none, two, dcl, get, secondary});
}

// Calls one member of the bench with chosen arguments, chosen left to right.
template <typename Result, typename... Parameters>
void invoke(sim::Driver &bench, Result (sim::Driver::*member)(Parameters...) noexcept, Choices &c, Storage &s)
{
    std::tuple<Parameters...> arguments{argument<Parameters>(c, s)...};
    std::apply([&](auto... a) { (void)(bench.*member)(a...); }, arguments);
}

using Caller = std::function<void(sim::Driver &, Choices &, Storage &)>;

// Every operation of the table, by name.
inline const std::vector<std::pair<std::string, Caller>> &operations()
{
#define HOSTILE_CALLER(result, name, ...) \
    {#name, [](sim::Driver &b, Choices &c, Storage &s) { invoke(b, &sim::Driver::name, c, s); }},
    static const std::vector<std::pair<std::string, Caller>> all = {GPIB_OPERATIONS(HOSTILE_CALLER)};
#undef HOSTILE_CALLER
    return all;
}

// Ends, with ibstop, every wait that only another thread could end (a timeout of TNONE, ibwait
// without TIMO), so that a sequence of hostile calls always comes to its end.
class Watchdog {
public:
    // The device descriptors it stops: each call opens one at most, and a fuzzer's run makes no
    // more calls than this (the tests' longer seeded runs close as they open).
    static constexpr int kMostDescriptors = 64;

    explicit Watchdog(sim::Driver &bench)
        : thread_([this, &bench] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!done_.wait_for(lock, std::chrono::milliseconds(5), [this] { return finished_; })) {
                  lock.unlock();
                  // The board and every device descriptor a fuzzer's run can have opened.
                  bench.ibstop(0);
                  for (int ud = 16; ud < 16 + kMostDescriptors; ++ud)
                      bench.ibstop(ud);
                  lock.lock();
              }
          })
    {}
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace hostile
