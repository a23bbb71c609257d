// SPDX-License-Identifier: MIT
#include "sim/sharing/place.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "sim/sharing/bench_log.h"

namespace sim::sharing {

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    // The question mark stays when the time cannot be converted, so the saved line still has a
    // value.
    char when[32] = "?";
    std::tm parts{};
#if defined(_WIN32)
    if (gmtime_s(&parts, &now) == 0)
#else
    if (gmtime_r(&now, &parts) != nullptr)
#endif
        (void)std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return when;
}

std::string fnvHex(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    (void)std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A name, not a secret: the server checks the whole identity anyway.
std::string keyOf(const std::string &identity) { return fnvHex(identity); }

Place placeOf(const std::string &folder, const std::string &identity) { return placeOfKey(folder, keyOf(identity)); }

std::string logOf(const Place &place)
{
    const std::string suffix = ".lock";
    // "x.lock" gives "x.log", and a name without that ending just gets ".log" added. Either way
    // the result ends in ".log", which stateOf relies on.
    const bool named = place.lock.size() > suffix.size() &&
                       place.lock.compare(place.lock.size() - suffix.size(), suffix.size(), suffix) == 0;
    return (named ? place.lock.substr(0, place.lock.size() - suffix.size()) : place.lock) + ".log";
}

std::string keyInName(const std::string &name, const std::string &suffix)
{
    constexpr std::size_t kKeySize = 16;
    // For ".state" the whole name must be 6 + 16 + 6 = 28 characters, so the ".state.new" and
    // ".state.bad" files are passed over. The 16 characters of the key are not themselves checked.
    if (name.size() != 6 + kKeySize + suffix.size() || name.compare(0, 6, "bench-") != 0 ||
        name.compare(6 + kKeySize, suffix.size(), suffix) != 0)
        return {};
    return name.substr(6, kKeySize);
}

}  // namespace sim::sharing
