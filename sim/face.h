// SPDX-License-Identifier: MIT
#pragma once
// What the exported names call: one member per operation of the GPIB API and the status a program
// asks back. A process's bench is either its own (sim/bench.h) or the shared bench reached through
// its server (sim/shared/remote_bench.h); the exports do not know which.
#include "gpib/operations.h"
#include "gpib/abi.h"

namespace sim {

using gpib::Status;

// The members of a class that is a Face, declared: the same list in each.
#define SIM_FACE_OVERRIDE_STATUS(name, parameters, arguments) int name parameters noexcept override;
#define SIM_FACE_OVERRIDE_TEXT(name, parameters, arguments) const char *name parameters noexcept override;
#define SIM_FACE_OVERRIDE_ROUTINE(name, parameters, arguments) void name parameters noexcept override;
#define SIM_FACE_OVERRIDES                                                                               \
    GPIB_OPERATIONS(SIM_FACE_OVERRIDE_STATUS, SIM_FACE_OVERRIDE_STATUS, SIM_FACE_OVERRIDE_ROUTINE,      \
                    SIM_FACE_OVERRIDE_TEXT)                                                            \
    Status threadStatus() const noexcept override;                                                     \
    Status lastStatus() const noexcept override;                                                       \
    Status asyncStatus() const noexcept override;                                                      \
    void beforeFork() noexcept override;                                                               \
    void afterForkInParent() noexcept override;                                                        \
    void afterForkInChild() noexcept override;

class Face {
public:
    virtual ~Face() = default;

#define SIM_FACE_STATUS(name, parameters, arguments) virtual int name parameters noexcept = 0;
#define SIM_FACE_TEXT(name, parameters, arguments) virtual const char *name parameters noexcept = 0;
#define SIM_FACE_ROUTINE(name, parameters, arguments) virtual void name parameters noexcept = 0;
    GPIB_OPERATIONS(SIM_FACE_STATUS, SIM_FACE_STATUS, SIM_FACE_ROUTINE, SIM_FACE_TEXT)
#undef SIM_FACE_STATUS
#undef SIM_FACE_TEXT
#undef SIM_FACE_ROUTINE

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
