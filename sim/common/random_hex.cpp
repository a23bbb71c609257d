// SPDX-License-Identifier: MIT
#include "sim/common/random_hex.h"

#include <cerrno>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

#include "sim/common/hex.h"

namespace sim {

// Both branches fill the buffer completely or fail, so a short secret never comes back.
Result<std::string> randomHex(std::size_t bytes, const std::string &forWhat)
{
    std::vector<unsigned char> bits(bytes);
#if defined(_WIN32)
    if (BCryptGenRandom(nullptr, bits.data(), static_cast<ULONG>(bits.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return failure("the system gives no random numbers for " + forWhat);
#else
    std::size_t got = 0;
    while (got < bits.size()) {
        // getrandom may give fewer bytes than asked for, so each pass requests the rest, to go
        // behind what is already there; a call broken off by a signal is simply repeated.
        const ssize_t n = ::getrandom(bits.data() + got, bits.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could spin without progress.
        if (n <= 0)
            return failure("the system gives no random numbers for " + forWhat);
        got += static_cast<std::size_t>(n);
    }
#endif
    return hexOf(std::string_view(reinterpret_cast<const char *>(bits.data()), bits.size()));
}

}  // namespace sim
