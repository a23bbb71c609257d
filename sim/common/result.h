// SPDX-License-Identifier: MIT
#pragma once
// What the simulator's own work gives back when it can fail: the value, or why there is none, in
// words fit for the user. It is the one way a failure travels inside the simulator: nothing
// throws, no reason comes back in a string that means success when empty, none through a string
// passed in to be filled. Work that gives nothing back is a Result<> (success, or the reason).
//
//   Result<int> parse(...) { if (bad) return failure("why"); return 42; }
//   Result<> keep(...)     { if (bad) return failure("why"); return {}; }
//
// Whether it worked is asked one way, ok(); value is only read once ok() has said yes:
//
//   const Result<int> n = parse(...);
//   if (!n.ok())
//       return failure(n.error);
//   use(*n.value);
//
// An outcome that is no failure is part of the value, never a failure nor an empty reason: no
// server answering (connectTo's kNoLink), no state kept (readState's empty optional), a bench
// file's skipped resources (stationsOf's Placed).
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace sim {

// Why something failed, made by failure("..."); it becomes a Result of any type.
struct Failure {
    std::string why;
};

inline Failure failure(std::string why) { return Failure{std::move(why)}; }

// Nothing, for work that succeeds without a value: Result<> is Result<Done>.
struct Done {};

template <typename T = Done>
struct Result {
    std::optional<T> value;
    std::string error;  // set when value is empty

    // Result<Done>{} is success; any other Result starts empty only to be filled in.
    Result()
    {
        if constexpr (std::is_same_v<T, Done>)
            value.emplace();
    }
    // A failure is a Result of any type; taken by value, its text is moved in.
    // cppcheck-suppress [noExplicitConstructor, passedByValue]
    Result(Failure failed) : error(std::move(failed.why)) {}
    template <typename U = T,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<U>, Failure> &&
                                          !std::is_same_v<std::decay_t<U>, Result> && std::is_constructible_v<T, U &&>>>
    // cppcheck-suppress noExplicitConstructor ; so is the value itself
    Result(U &&made) : value(std::forward<U>(made))
    {}

    // The one test of success.
    bool ok() const { return value.has_value(); }
};

}  // namespace sim
