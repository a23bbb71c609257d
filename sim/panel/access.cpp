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

// Makes the page's secret and judges requests against it. freshSecret draws random bytes from the
// system and writes them as hex; a Gate then holds that text with the port and changes neither.
// Its check looks at the Host first and then accepts the secret from any one of three places:
// header, query or cookie. The query serves the first visit; setCookie hands the same text back
// under cookieName, and cookieValue finds it again in later requests. All comparisons of the
// secret go through sameSecret, which refuses empty texts, so a request without the header, query
// or cookie matches nothing.
Result<std::string> freshSecret()
{
    // 32 bytes make 64 hex characters, none of which needs quoting in a URL or a cookie.
    std::array<unsigned char, 32> bits{};
#if defined(_WIN32)
    if (BCryptGenRandom(nullptr, bits.data(), static_cast<ULONG>(bits.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return failure("the system gives no random numbers for the page's secret");
#else
    std::size_t got = 0;
    // getrandom may hand over fewer bytes than asked for, so the loop goes on from got until the
    // whole array is filled.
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
        // High half first: the byte 0xa7 gives 'a' and then '7'.
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

Gate::Gate(std::string secret, int port) : secret_(std::move(secret)), port_(port) {}

std::string Gate::cookieName() const { return "picoamp_panel_" + std::to_string(port_); }

std::string Gate::setCookie() const
{
    // Path=/ makes the browser send the cookie to /events and /key too. With no Max-Age or Expires
    // it is a session cookie, so the browser does not keep it for a set time.
    return cookieName() + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict";
}

Verdict Gate::check(const Asked &asked) const
{
    // The text must match exactly, port included: "localhost" with the right port is refused,
    // although it names the same machine.
    if (asked.host != "127.0.0.1:" + std::to_string(port_))
        return Verdict::wrongHost;
    // One match is enough, so a wrong key in the URL does not spoil a right cookie.
    const bool known = sameSecret(asked.header, secret_) || sameSecret(asked.query, secret_) ||
                       sameSecret(cookieValue(asked.cookie, cookieName()), secret_);
    return known ? Verdict::allowed : Verdict::noSecret;
}

std::string cookieValue(std::string_view header, std::string_view name)
{
    // Walks over the pairs between semicolons; of two cookies with the same name the first one
    // counts.
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(';', at);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view pair = header.substr(at, end - at);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        // The '=' must follow the name directly. Looking for picoamp_panel_80 in
        // "picoamp_panel_8080=x", the character at index 16 is '8', so the other port's cookie is
        // passed over. The size test comes first because it makes that index valid.
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        // After the last pair this lies past the end of the header, which ends the loop.
        at = end + 1;
    }
    return {};
}

bool sameSecret(std::string_view a, std::string_view b)
{
    // Only the length can end the comparison early. Without the test for empty, two empty texts
    // would count as equal.
    if (a.size() != b.size() || a.empty())
        return false;
    // Gathers the differing bits of all positions and is looked at only after the loop, so a wrong
    // first character takes as long as a wrong last one.
    unsigned char differ = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        differ |= static_cast<unsigned char>(a[k] ^ b[k]);
    return differ == 0;
}

}  // namespace sim::panel
