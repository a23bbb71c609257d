// SPDX-License-Identifier: MIT
#pragma once
// What the simulated driver keeps between calls: its settings, the descriptors programs opened, the
// bus with its devices, and the status of the last calls. Everything here is reached only under
// the bench's lock, through the Call that holds it (sim/calls/call.h).
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "gpib/api/operations.h"
#include "sim/bus/bus.h"
#include "sim/config/settings.h"

namespace sim {

using gpib::Status;

using gpib::nameOf;
using gpib::Op;

// What the table says of an operation (gpib/api/operations.h).
inline bool setsStatus(Op op) { return !gpib::has(op, gpib::keepsStatus); }
inline bool asynchronous(Op op) { return gpib::has(op, gpib::asynchronous); }

// What a call that failed returns: its status word, -1 for a descriptor, an empty text.
template <typename Returned>
Returned failedResult(Op op, const Status &status)
{
    if constexpr (std::is_same_v<Returned, int>)
        return gpib::has(op, gpib::descriptor) ? -1 : status.sta;
    else if constexpr (std::is_same_v<Returned, const char *>)
        return "";
}

// What a descriptor stands for and the settings a program gives it. Boards are 0 to 15 (only board
// 0 exists on this bench), devices from 16.
struct Descriptor {
    bool isBoard = false;
    int pad = 0;  // a device's address; a board's own (the controller is at 0)
    int sad = 0;  // 0 for none, else 0x60 to 0x7e
    int tmo = 13;
    bool eot = true;       // END with the last byte written
    int eos = 0;           // the EOS byte and REOS, XEOS, BIN
    bool lastEnd = false;  // the last I/O ended with END
    bool online = true;    // false once ibonl freed it: a call waiting on it ends
    unsigned stops = 0;    // ibstop raises it: a call waiting on it ends
    // Settings a program can ask back and change that have no further effect on this bench.
    std::map<int, int> options;
};

class DriverState {
public:
    // Without board 0 (a bench whose settings were refused) every ibdev fails. The bus is shared
    // with every other driver on the same board and outlives this one.
    DriverState(Settings settings, Bus &bus, bool board);

    const Settings &settings() const { return settings_; }
    Dialect dialect() const { return settings_.dialect; }
    bool realTime() const { return settings_.realTime; }
    Bus &bus() { return bus_; }

    // Descriptors: the one at ud, or null. Holding the shared pointer keeps a descriptor's memory
    // while another thread takes it offline.
    std::shared_ptr<Descriptor> find(int ud) const;
    bool hasBoard() const { return find(0) != nullptr; }
    // The lowest free device descriptor, or -1 when every one is taken.
    int open(std::shared_ptr<Descriptor> d);
    void close(int ud);

    // A forked program's driver: the parent's descriptors (copies, so that closing one in either
    // leaves the other's), call counts and last status.
    void inherit(const DriverState &parent);

    // The status bits a descriptor shows besides those of the call.
    int boardBits();
    int deviceBits(const Descriptor &device);
    int bitsOf(const Descriptor &d) { return d.isBoard ? boardBits() : deviceBits(d); }

    // The open driver keeps END in the status of later calls until the next data transfer.
    bool stickyEnd = false;
    // The driver polls a device that asks for service and keeps its status byte for ibrsp.
    void autopoll();

    // Call counts by operation, for the fault script and the lying counts.
    std::array<long, static_cast<int>(Op::count)> calls{};
    Status last;
    Status async;
    // Set where the program that made the call can go away in the middle of it (a program attached
    // to the shared bench): a wait asks it now and then, and a program gone ends the wait.
    bool (*departed)() = nullptr;
    // The file-creation mask of the program the calls are made for, where that is another process
    // (a program attached to the shared bench): a file ibrdf creates follows its rules.
    std::optional<unsigned> fileMask;

private:
    Settings settings_;
    Bus &bus_;
    std::map<int, std::shared_ptr<Descriptor>> descriptors_;
};

// The periods of the timeout codes T10us (1) to T1000s (17), in seconds; TNONE (0), and any code
// the open driver lets through past T1000s, never time out.
double timeoutSeconds(int tmo);

}  // namespace sim
