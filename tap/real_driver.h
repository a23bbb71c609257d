// SPDX-License-Identifier: MIT
#pragma once
// The real driver behind the tap: the library named by PICOAMP_TAP_DRIVER, by its full path, loaded
// at the first call. Every call goes to its function of the same name; the status it leaves is read
// back from it exactly as the program would read it.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "gpib/api/abi.h"
#include "gpib/api/operations.h"
#include "gpib/client/library.h"

namespace tap {

using gpib::Op;
using gpib::StatusFunction;

class RealDriver {
public:
    RealDriver();
    RealDriver(const RealDriver &) = delete;
    RealDriver &operator=(const RealDriver &) = delete;

    // Its function for op, or its status function; nullptr when it cannot be called (the reason was
    // said once on stderr).
    void *function(Op op);
    void *function(StatusFunction status);
    // The status the real library now shows this thread (its Thread* functions).
    gpib::Status threadStatus();
    // The real library's exported status variable of that name (ibsta ...), or nullptr.
    void *variable(const char *name) const;

private:
    std::unique_ptr<gpib::DriverLibrary> library_;
    std::string unusable_;
    // The operations' functions, then the status functions'.
    static constexpr std::size_t kFunctions =
        static_cast<std::size_t>(Op::count) + static_cast<std::size_t>(StatusFunction::count);
    void *function(std::size_t k);
    std::array<void *, kFunctions> functions_{};
    std::array<std::atomic<bool>, kFunctions> missingSaid_{};
};

// Loaded at the first call, kept to the end of the process.
RealDriver &realDriver();

// The tap's own ibdev: a "real" driver whose ibdev is this one is the tap itself.
void *ownEntry();

}  // namespace tap
