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

// The operations by their place in the table, then the status functions.
enum Op : std::size_t {
#define TAP_OP_NUMBER(name, ...) op_##name,
    GPIB_OPERATIONS(TAP_OP_NUMBER, TAP_OP_NUMBER, TAP_OP_NUMBER, TAP_OP_NUMBER)
        GPIB_STATUS_FUNCTIONS(TAP_OP_NUMBER, TAP_OP_NUMBER)
#undef TAP_OP_NUMBER
            kOpCount
};

const char *nameOf(Op op);

class RealDriver {
public:
    RealDriver();
    RealDriver(const RealDriver &) = delete;
    RealDriver &operator=(const RealDriver &) = delete;

    // Its function for op; nullptr when it cannot be called (the reason was said once on stderr).
    void *function(Op op);
    // The status the real library now shows this thread (its Thread* functions).
    gpib::Status threadStatus();
    // The real library's exported status variable of that name (ibsta ...), or nullptr.
    void *variable(const char *name) const;

private:
    std::unique_ptr<gpib::DriverLibrary> library_;
    std::string unusable_;
    std::array<void *, kOpCount> functions_{};
    std::array<std::atomic<bool>, kOpCount> missingSaid_{};
};

// Loaded at the first call, kept to the end of the process.
RealDriver &realDriver();

// The tap's own ibdev: a "real" driver whose ibdev is this one is the tap itself.
void *ownEntry();

}  // namespace tap
