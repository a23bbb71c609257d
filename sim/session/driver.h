// SPDX-License-Identifier: MIT
#pragma once
// What the exported names call: one member per operation of the GPIB API and the status a program
// asks back. A process's bench is either its own (sim/session/session.h) or the shared bench reached through
// its server (sim/sharing/remote_session.h); the exports do not know which.
#include "gpib/api/abi.h"
#include "gpib/api/operations.h"

namespace sim {

using gpib::Status;

class Driver {
public:
    virtual ~Driver() = default;

    // Every operation of the table (gpib/api/operations.h), written out by tools/generate/operations.py;
    // a class that is a Driver declares them with sim/session/driver_overrides.inc.
#include "sim/session/driver_operations.inc"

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
