// SPDX-License-Identifier: MIT
#pragma once
// Who may use the page: only a browser that was handed its address. The address carries a secret
// (256 random bits) that the page keeps in its script alone and sends in a header with every
// request after (the event stream, each key, each download). Nothing the browser stores opens the
// page: a cookie would be sent to any server on 127.0.0.1, whatever its port, and so to another
// user's. A request must also name the loopback address and the page's port as its Host, so that a
// web page of another site whose name was made to point at 127.0.0.1 (DNS rebinding) is refused
// even with the browser's help; and a request a browser made for a page of another origin (another
// port of 127.0.0.1 is the same site, so SameSite rules would not stop it) is refused by the
// origin the browser says it comes from.
#include <string>
#include <string_view>

#include "sim/common/result.h"

namespace sim::panel {

// A secret nobody can foresee, as hex; or why the system would not give one.
Result<std::string> freshSecret();

// What a request shows of itself that matters here.
struct Asked {
    std::string host;       // the Host header
    std::string header;     // the X-Panel-Key header
    std::string query;      // the key= parameter of the URL
    std::string origin;     // the Origin header; empty when the browser sent none
    std::string fetchSite;  // the Sec-Fetch-Site header; empty when the browser sent none
    // The page itself: the only request the address's key= opens, and the only one a browser may
    // make from elsewhere (the address opened from a file, or typed).
    bool pageItself = false;
};

enum class Verdict { allowed, wrongHost, noSecret, foreignOrigin };

class Gate {
public:
    Gate(std::string secret, int port);
    Verdict check(const Asked &asked) const;
    // The page's own origin, as a browser names it in Origin.
    std::string origin() const;
    const std::string &secret() const { return secret_; }
    int port() const { return port_; }

private:
    std::string secret_;
    int port_;
};

// Equal texts, compared in a time that does not tell how much of them agrees.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace sim::panel
