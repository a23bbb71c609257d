// SPDX-License-Identifier: MIT
#pragma once
// One call of the GPIB API carried to the shared bench's server and its outcome carried back. The
// program's side writes each argument by its type (a buffer of bytes going out with the count
// after it, a list of addresses up to its NOADDR, a place for a result with what it holds now); the
// server rebuilds arguments pointing at its own copies, makes the call, and sends back what the call
// put in them. A program's buffers are read and written only as far as the call itself would on a
// bench of its own: bytes that came in (the count before any scripted lie), addresses found, the
// one value of each result.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "gpib/api/codes.h"
#include "sim/calls/calls.h"
#include "sim/calls/driver_state.h"
#include "sim/common/file_text.h"
#include "sim/common/result.h"
#include "sim/sharing/wire.h"

namespace sim::sharing {

// A count the program gives with a buffer, as far as one call carries it.
inline long carriedCount(long count) { return count > kLargestTransfer ? kLargestTransfer : count; }

// The length of an address list as the routines read it: up to its NOADDR, never past the longest.
inline std::size_t listLength(const Addr4882_t *list)
{
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(calls::kLongestList) && list[n] != NOADDR)
        ++n;
    return n;
}

// The routines whose short * is one result per address of the list before it.
inline bool resultPerAddress(Op op) { return gpib::has(op, gpib::resultPerAddress); }

// The file operations name a file of the program's: a relative name is made whole where the
// program stands, since the server stands elsewhere.
inline bool namesFile(Op op) { return gpib::has(op, gpib::namesFile); }

template <typename Tuple, std::size_t I>
constexpr bool countOfBuffer()
{
    if constexpr (I == 0) {
        return false;
    } else {
        using Before = std::tuple_element_t<I - 1, Tuple>;
        return std::is_same_v<Before, const void *> || std::is_same_v<Before, void *>;
    }
}

template <typename Tuple, std::size_t I>
long countAfter(const Tuple &args)
{
    if constexpr (I + 1 < std::tuple_size_v<Tuple>)
        return static_cast<long>(std::get<I + 1>(args));
    else
        return 0;
}

// ---- the program's side -----------------------------------------------------------------------------

template <typename Tuple, std::size_t I>
void writeArgument(Writer &w, Op op, const Tuple &args)
{
    using T = std::tuple_element_t<I, Tuple>;
    const T &a = std::get<I>(args);
    if constexpr (std::is_integral_v<T>) {
        const long value = static_cast<long>(a);
        w.i64(countOfBuffer<Tuple, I>() ? carriedCount(value) : value);
    } else if constexpr (std::is_same_v<T, const char *>) {
        w.u8(a != nullptr);
        if (a != nullptr)
            w.text(namesFile(op) ? wholePath(a) : std::string(a));
    } else if constexpr (std::is_same_v<T, const void *>) {
        w.u8(a != nullptr);
        const long count = carriedCount(countAfter<Tuple, I>(args));
        if (a != nullptr)
            w.text(count > 0 ? std::string_view(static_cast<const char *>(a), static_cast<std::size_t>(count))
                             : std::string_view());
    } else if constexpr (std::is_same_v<T, const Addr4882_t *>) {
        w.u8(a != nullptr);
        if (a != nullptr) {
            // With its NOADDR, or one past the longest list, so the routine sees what it would.
            const std::size_t n = listLength(a) + 1;
            w.u32(static_cast<std::uint32_t>(n));
            for (std::size_t k = 0; k < n; ++k)
                w.i64(a[k]);
        }
    } else if constexpr (std::is_same_v<T, int *> || std::is_same_v<T, char *> || std::is_same_v<T, short *>) {
        w.u8(a != nullptr);
        if (a != nullptr) {
            std::size_t n = 1;
            if constexpr (std::is_same_v<T, short *> && I > 0) {
                using List = std::tuple_element_t<I - 1, Tuple>;
                if constexpr (std::is_same_v<List, const Addr4882_t *>) {
                    const auto *list = std::get<I - 1>(args);
                    if (resultPerAddress(op))
                        n = list != nullptr ? listLength(list) : 0;
                }
            }
            w.u32(static_cast<std::uint32_t>(n));
            for (std::size_t k = 0; k < n; ++k)
                w.i64(a[k]);
        }
    } else {
        static_assert(std::is_same_v<T, void *> || std::is_same_v<T, Addr4882_t *> || std::is_same_v<T, char **>,
                      "a parameter type the shared bench does not carry");
        w.u8(a != nullptr);
    }
}

template <typename... P, std::size_t... I>
void writeArguments(Writer &w, Op op, const std::tuple<P...> &args, std::index_sequence<I...>)
{
    (writeArgument<std::tuple<P...>, I>(w, op, args), ...);
}

// What the call put in the program's places, copied into them; text is where a returned text is
// kept for the program (it must outlive the call).
template <typename Tuple, std::size_t I, typename Keep>
void readPlace(Reader &r, const Tuple &args, Keep &&keep)
{
    using T = std::tuple_element_t<I, Tuple>;
    T a = std::get<I>(args);
    if constexpr (std::is_same_v<T, void *>) {
        if (a != nullptr) {
            const std::string_view bytes = r.text();
            const long room = carriedCount(countAfter<Tuple, I>(args));
            const std::size_t n = room > 0 ? std::min(bytes.size(), static_cast<std::size_t>(room)) : 0;
            if (n > 0)
                std::memcpy(a, bytes.data(), n);
        }
    } else if constexpr (std::is_same_v<T, int *> || std::is_same_v<T, char *> || std::is_same_v<T, short *> ||
                         std::is_same_v<T, Addr4882_t *>) {
        if (a != nullptr) {
            const std::uint32_t n = r.u32();
            std::size_t room = static_cast<std::size_t>(-1);
            if constexpr (std::is_same_v<T, Addr4882_t *>) {
                const long max = countAfter<Tuple, I>(args);
                room = max > 0 ? static_cast<std::size_t>(max) : 0;
            }
            for (std::uint32_t k = 0; k < n; ++k) {
                const auto value = static_cast<std::remove_pointer_t<T>>(r.i64());
                if (r.ok() && k < room)
                    a[k] = value;
            }
        }
    } else if constexpr (std::is_same_v<T, char **>) {
        if (a != nullptr) {
            const bool present = r.u8() != 0;
            const std::string_view text = r.text();
            if (r.ok())
                *a = present ? const_cast<char *>(keep(text)) : nullptr;
        }
    }
}

template <typename... P, typename Keep, std::size_t... I>
void readPlaces(Reader &r, const std::tuple<P...> &args, Keep &&keep, std::index_sequence<I...>)
{
    (readPlace<std::tuple<P...>, I>(r, args, keep), ...);
}

// ---- the server's side ----------------------------------------------------------------------------

// How much of room a call filled that says it transferred this many (bytes, addresses).
inline std::size_t delivered(std::size_t room, long transferred)
{
    return transferred > 0 ? std::min(room, static_cast<std::size_t>(transferred)) : std::size_t{0};
}

// One argument rebuilt on the server: what the program sent, and room for what the call puts back.
// What a slot does not override: no room to size, nothing to send back, no count.
struct SlotDefaults {
    // Whether the value sent adds up with the count or maximum that follows it, or why not. The
    // server trusts no frame: a count past the bytes sent, or past what one call carries, would
    // make the call read or allocate what nobody sent.
    Result<> check(long /*countAfter*/) const { return {}; }
    void prepare(long /*countAfter*/) {}
    void write(Writer & /*w*/, long /*transferred*/) const {}
    long asCount() const { return 0; }
};

template <typename T, typename = void>
struct Slot : SlotDefaults {
    static_assert(std::is_integral_v<T>, "a parameter type the shared bench does not carry");
    T value{};
    void read(Reader &r) { value = static_cast<T>(r.i64()); }
    T get() { return value; }
    long asCount() const { return static_cast<long>(value); }
};

// Values the program sent (an address list, what its result places held), or NULL: no more than
// a list can hold and the one past it.
template <typename T>
bool readValues(Reader &r, std::vector<T> &values)
{
    if (r.u8() == 0)
        return false;
    const std::uint32_t n = r.u32();
    for (std::uint32_t k = 0; k < n && k <= static_cast<std::uint32_t>(calls::kLongestList) && r.ok(); ++k)
        values.push_back(static_cast<T>(r.i64()));
    return true;
}

// A count no program sends: the program's side takes a larger one as the most one call carries.
inline Result<> withinCarried(long count)
{
    if (count > kLargestTransfer)
        return failure("a count beyond the most one call carries");
    return {};
}

// Bytes the program sent, a text or a buffer going out, or NULL.
struct SentBytes : SlotDefaults {
    bool present = false;
    std::string bytes;
    void read(Reader &r)
    {
        present = r.u8() != 0;
        if (present)
            bytes = std::string(r.text());
    }
};

template <>
struct Slot<const char *> : SentBytes {
    const char *get() const { return present ? bytes.c_str() : nullptr; }
};

template <>
struct Slot<const void *> : SentBytes {
    const void *get() const { return present ? bytes.data() : nullptr; }
    Result<> check(long count) const
    {
        if (Result<> carried = withinCarried(count); !carried.ok())
            return carried;
        if (present && count > 0 && static_cast<std::size_t>(count) > bytes.size())
            return failure("a count larger than the bytes sent with it");
        return {};
    }
};

template <>
struct Slot<void *> : SlotDefaults {
    bool present = false;
    std::vector<char> bytes;
    void read(Reader &r) { present = r.u8() != 0; }
    Result<> check(long count) const { return withinCarried(count); }
    void prepare(long count) { bytes.assign(count > 0 ? static_cast<std::size_t>(count) : 1, '\0'); }
    void *get() { return present ? bytes.data() : nullptr; }
    void write(Writer &w, long transferred) const
    {
        if (!present)
            return;
        w.text(std::string_view(bytes.data(), delivered(bytes.size(), transferred)));
    }
};

template <>
struct Slot<const Addr4882_t *> : SlotDefaults {
    bool present = false;
    std::vector<Addr4882_t> list;
    void read(Reader &r)
    {
        present = readValues(r, list);
        // A list the program cut short still ends where the routine stops reading.
        list.push_back(NOADDR);
    }
    const Addr4882_t *get() const { return present ? list.data() : nullptr; }
};

// A place for results the program's values were copied into: the call finds what it would have.
template <typename T>
struct Slot<T *, std::enable_if_t<std::is_same_v<T, int> || std::is_same_v<T, char> || std::is_same_v<T, short>>>
    : SlotDefaults {
    bool present = false;
    std::vector<T> values;
    std::size_t sent = 0;  // what the program has room for: only these go back
    void read(Reader &r)
    {
        present = readValues(r, values);
        sent = values.size();
        values.resize(std::max<std::size_t>(values.size(), 1));
    }
    T *get() { return present ? values.data() : nullptr; }
    void write(Writer &w, long /*transferred*/) const
    {
        if (!present)
            return;
        w.u32(static_cast<std::uint32_t>(sent));
        for (std::size_t k = 0; k < sent; ++k)
            w.i64(values[k]);
    }
};

// FindLstn's results: as many as it found, never more than the bus can hold.
template <>
struct Slot<Addr4882_t *> : SlotDefaults {
    static constexpr long kMost = static_cast<long>(calls::kLongestList) * 32;
    bool present = false;
    std::vector<Addr4882_t> found;
    void read(Reader &r) { present = r.u8() != 0; }
    void prepare(long max) { found.assign(static_cast<std::size_t>(max > 0 ? std::min(max, kMost) : 1), 0); }
    Addr4882_t *get() { return present ? found.data() : nullptr; }
    void write(Writer &w, long transferred) const
    {
        if (!present)
            return;
        const std::size_t n = delivered(found.size(), transferred);
        w.u32(static_cast<std::uint32_t>(n));
        for (std::size_t k = 0; k < n; ++k)
            w.i64(found[k]);
    }
};

template <>
struct Slot<char **> : SlotDefaults {
    bool present = false;
    char *text = nullptr;
    void read(Reader &r) { present = r.u8() != 0; }
    char **get() { return present ? &text : nullptr; }
    void write(Writer &w, long) const
    {
        if (!present)
            return;
        w.u8(text != nullptr);
        w.text(text != nullptr ? std::string_view(text) : std::string_view());
    }
};

// The count or maximum that follows slot I, as the call reads it.
template <std::size_t I, typename Tuple>
long countAfterSlot(const Tuple &slots)
{
    if constexpr (I + 1 < std::tuple_size_v<Tuple>)
        return std::get<I + 1>(slots).asCount();
    else
        return 0;
}

// Whether a routine's results fit the room the program sent for them, or why not: it writes one
// result per address of the list before them.
template <typename Tuple, std::size_t I>
Result<> resultsFit(Op op, const Tuple &slots)
{
    if constexpr (I > 0) {
        if constexpr (std::is_same_v<std::tuple_element_t<I, Tuple>, Slot<short *>> &&
                      std::is_same_v<std::tuple_element_t<I - 1, Tuple>, Slot<const Addr4882_t *>>) {
            const auto &list = std::get<I - 1>(slots);
            const auto &results = std::get<I>(slots);
            if (resultPerAddress(op) && list.present && results.present &&
                results.values.size() < listLength(list.list.data()))
                return failure("fewer places for results than addresses listed");
        }
    }
    return {};
}

// Rebuilds the arguments, or says why the frame does not add up.
template <typename Tuple, std::size_t... I>
Result<> readSlots(Reader &r, Op op, Tuple &slots, std::index_sequence<I...>)
{
    (std::get<I>(slots).read(r), ...);
    if (!r.ok() || !r.atEnd())
        return failure("a frame longer or shorter than its arguments");
    // The first reason found, of the counts, then of the results' room.
    std::array<Result<>, 2 * sizeof...(I)> checks = {std::get<I>(slots).check(countAfterSlot<I>(slots))...,
                                                     resultsFit<Tuple, I>(op, slots)...};
    const auto first = std::find_if(checks.begin(), checks.end(), [](const Result<> &each) { return !each.ok(); });
    if (first != checks.end())
        return *first;
    // Room for what comes back is sized by the count or maximum that follows.
    (std::get<I>(slots).prepare(countAfterSlot<I>(slots)), ...);
    return {};
}

template <typename Tuple, std::size_t... I>
void writeSlots(Writer &w, const Tuple &slots, long transferred, std::index_sequence<I...>)
{
    (std::get<I>(slots).write(w, transferred), ...);
}

}  // namespace sim::sharing
