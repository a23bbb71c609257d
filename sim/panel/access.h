// SPDX-License-Identifier: MIT
#pragma once
// Who may use the page: only a browser that was handed its address. The address carries a secret
// (256 random bits); the page sets it as a cookie, and every request after (the page, the event
// stream, each key) must carry it, as the cookie or a header. A request must also name the
// loopback address and the page's port as its Host, so that a web page of another site whose name
// was made to point at 127.0.0.1 (DNS rebinding) is refused even with the browser's help.
#include <string>
#include <string_view>

#include "sim/common/result.h"

namespace sim::panel {

// A secret nobody can foresee, as hex; or why the system would not give one.
Result<std::string> freshSecret();

// What a request shows of itself that matters here.
struct Asked {
    std::string host;    // the Host header
    std::string cookie;  // the Cookie header, whole
    std::string header;  // the X-Panel-Key header
    std::string query;   // the key= parameter of the URL
};

enum class Verdict { allowed, wrongHost, noSecret };

class Gate {
public:
    Gate(std::string secret, int port);
    Verdict check(const Asked &asked) const;
    // The cookie's name carries the port: cookies are not kept apart by port, and two benches'
    // pages on one machine must not overwrite each other's.
    std::string cookieName() const;
    // The Set-Cookie header's value: for this page only, never sent by another site's page, never
    // read by scripts.
    std::string setCookie() const;
    const std::string &secret() const { return secret_; }
    int port() const { return port_; }

private:
    std::string secret_;
    int port_;
};

// The value of the cookie of that name in a Cookie header; empty when there is none.
std::string cookieValue(std::string_view header, std::string_view name);
// Equal texts, compared in a time that does not tell how much of them agrees.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace sim::panel
