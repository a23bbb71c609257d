// SPDX-License-Identifier: MIT
#include "sim/panel/access.h"

#include <array>
#include <cstdio>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace sim::panel {

Result<std::string> freshSecret()
{
    std::array<unsigned char, 32> bits{};
#if defined(_WIN32)
    if (BCryptGenRandom(nullptr, bits.data(), static_cast<ULONG>(bits.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return failure("the system gives no random numbers for the page's secret");
#else
    std::size_t got = 0;
    while (got < bits.size()) {
        const ssize_t n = ::getrandom(bits.data() + got, bits.size() - got, 0);
        if (n <= 0)
            return failure("the system gives no random numbers for the page's secret");
        got += static_cast<std::size_t>(n);
    }
#endif
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bits) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

Gate::Gate(std::string secret, int port) : secret_(std::move(secret)), port_(port) {}

std::string Gate::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

Verdict Gate::check(const Asked &asked) const
{
    if (asked.host != "127.0.0.1:" + std::to_string(port_))
        return Verdict::wrongHost;
    // A browser names the page that made a request; one that names another is refused, secret or
    // not. Programs that are no browser name none.
    if (!asked.origin.empty() && asked.origin != origin())
        return Verdict::foreignOrigin;
    if (!asked.pageItself && !asked.fetchSite.empty() && asked.fetchSite != "same-origin")
        return Verdict::foreignOrigin;
    const bool known = sameSecret(asked.header, secret_) || (asked.pageItself && sameSecret(asked.query, secret_));
    return known ? Verdict::allowed : Verdict::noSecret;
}

bool sameSecret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size() || a.empty())
        return false;
    unsigned char differ = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        differ |= static_cast<unsigned char>(a[k] ^ b[k]);
    return differ == 0;
}

}  // namespace sim::panel
