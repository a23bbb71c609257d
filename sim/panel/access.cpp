// SPDX-License-Identifier: MIT
#include "sim/panel/access.h"

#include <utility>

#include "sim/common/random_hex.h"

namespace sim::panel {

Result<std::string> freshSecret() { return randomHex(32, "the page's secret"); }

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
