// SPDX-License-Identifier: MIT
#pragma once
// What the exported names call: one member per operation of the GPIB API and the status a program
// asks back. A process's bench is either its own (sim/session/session.h) or the shared bench reached through
// its server (sim/sharing/remote_session.h); the exports do not know which.
#include "gpib/api/abi.h"
#include "gpib/api/operations.h"

namespace sim {

using gpib::Status;

// The members of a class that is a Driver, declared: the same list in each.
#define SIM_DRIVER_OVERRIDE_STATUS(name, parameters, arguments) int name parameters noexcept override;
#define SIM_DRIVER_OVERRIDE_TEXT(name, parameters, arguments) const char *name parameters noexcept override;
#define SIM_DRIVER_OVERRIDE_ROUTINE(name, parameters, arguments) void name parameters noexcept override;
#define SIM_DRIVER_OVERRIDES                                                                             \
    GPIB_OPERATIONS(SIM_DRIVER_OVERRIDE_STATUS, SIM_DRIVER_OVERRIDE_STATUS, SIM_DRIVER_OVERRIDE_ROUTINE, \
                    SIM_DRIVER_OVERRIDE_TEXT)                                                            \
    Status threadStatus() const noexcept override;                                                       \
    Status lastStatus() const noexcept override;                                                         \
    Status asyncStatus() const noexcept override;                                                        \
    void beforeFork() noexcept override;                                                                 \
    void afterForkInParent() noexcept override;                                                          \
    void afterForkInChild() noexcept override;

class Driver {
public:
    virtual ~Driver() = default;

#define SIM_DRIVER_STATUS(name, parameters, arguments) virtual int name parameters noexcept = 0;
#define SIM_DRIVER_TEXT(name, parameters, arguments) virtual const char *name parameters noexcept = 0;
#define SIM_DRIVER_ROUTINE(name, parameters, arguments) virtual void name parameters noexcept = 0;
    GPIB_OPERATIONS(SIM_DRIVER_STATUS, SIM_DRIVER_STATUS, SIM_DRIVER_ROUTINE, SIM_DRIVER_TEXT)
#undef SIM_DRIVER_STATUS
#undef SIM_DRIVER_TEXT
#undef SIM_DRIVER_ROUTINE

    // The calling thread's last call, the last call of any thread, the last asynchronous call.
    virtual Status threadStatus() const noexcept = 0;
    virtual Status lastStatus() const noexcept = 0;
    virtual Status asyncStatus() const noexcept = 0;

    // Around fork(): the child gets the bench as it was, with no call of another thread half done.
    virtual void beforeFork() noexcept = 0;
    virtual void afterForkInParent() noexcept = 0;
    virtual void afterForkInChild() noexcept = 0;
};

}  // namespace sim
