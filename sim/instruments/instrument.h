// SPDX-License-Identifier: MIT
#pragma once
// A device on the simulated bus, seen from the bus: bytes in when it is addressed to listen, bytes
// out when addressed to talk, the bus commands addressed to it (device clear, trigger, serial poll,
// remote and local) and the service request line it drives. It knows nothing of descriptors,
// status words or the driver's ABI, so the same model serves every platform's driver and the
// model's own tests.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/common/circuit.h"
#include "sim/common/result.h"

namespace sim {

using Time = std::chrono::steady_clock::time_point;
// Where a device reads the time; tests hand in a clock they move by hand.
using Clock = std::function<Time()>;

class Instrument {
public:
    virtual ~Instrument() = default;

    // The bytes a program wrote, as the bus hands them to the device addressed to listen; end: END
    // came with the last one (a device that ends its messages at END needs to know; the others take
    // the bytes alike either way). Returns what they did, in words, for the bus transcript.
    virtual std::string listen(std::string_view bytes, bool end) = 0;
    // One whole write, END with its last byte.
    std::string listen(std::string_view bytes) { return listen(bytes, true); }

    struct Message {
        std::string bytes;  // empty when the instrument has nothing to send (yet)
        std::string note;   // where the bytes came from, for the bus transcript
        bool eoi = true;    // END (EOI) comes with the last byte
        // With no bytes: when the message will be ready (a conversion under way holds the handshake
        // until then), so the bus asks again at that time. Without it nothing comes of its own
        // accord and a read waits for its timeout.
        std::optional<Time> readyAt;
    };
    // The next message it sends when addressed to talk.
    virtual Message talk() = 0;

    // How many more bytes it takes now; a full input buffer holds off the handshake, so a write
    // that has more to send waits until its timeout.
    virtual std::size_t room() { return static_cast<std::size_t>(-1); }

    // The selected device clear, and the universal one (DCL).
    virtual void clear() = 0;

    // The rest is what a device that implements the capability overrides; a device without it
    // ignores the bus command, never polls other than 0 and never asks for service.

    // Group execute trigger. Returns what it did, for the bus transcript.
    virtual std::string trigger() { return "ignores the trigger"; }
    // The status byte a serial poll returns (0..255), with the poll's side effects: a pending
    // service request is answered, the line released.
    virtual int serialPoll() { return 0; }
    // The SRQ line as this device drives it now.
    virtual bool requestsService() { return false; }
    // REN as the system controller drives it: while it is false the device is in local and refuses
    // programming. With REN true, being addressed to listen puts the device in remote.
    virtual void remote(bool /*remoteEnabled*/) {}
    // Go to local (GTL): back to local until next addressed to listen.
    virtual void goToLocal() {}
    // Local lockout (LLO): a front panel's LOCAL key no longer returns the device to local, until
    // REN is released.
    virtual void lockOut() {}
    // When something of its own accord may next change (a conversion completing, so SRQ or the
    // status byte), or nothing when it waits for the bus: a driver waiting on SRQ sleeps until then.
    virtual std::optional<Time> nextEvent() { return std::nullopt; }

    // Switched off and on again: back to what power-up gives, keeping only what the device stores
    // for good (the picoammeter's saved setup).
    virtual void powerCycle() { clear(); }
    // Its state now, in words, for whoever looks at the bench.
    virtual std::string describe() { return {}; }
    // The last message it took and the last it sent, in words, for whoever looks at the bench.
    virtual std::string lastExchange() const { return {}; }

    // Everything it holds, as text (see sim/instruments/state_text.h), for a bench switched off to come back as it
    // was left. restoreState takes a text of keptState's of a device made the same way, checked
    // whole: on failure nothing changed, and it says what does not fit. A device that holds
    // nothing writes nothing.
    virtual std::string keptState() const { return {}; }
    virtual Result<> restoreState(std::string_view text)
    {
        if (!text.empty())
            return failure("it holds a state, and this device keeps none");
        return {};
    }

    // Whether anyone reads the notes: without a transcript a device may skip saying what it did.
    void noting(bool on) { noting_ = on; }
    bool noting() const { return noting_; }

private:
    bool noting_ = true;
};

struct PicoammeterOptions {
    // Conversions take the time the integration setting gives, on this clock; otherwise each one
    // completes the moment it starts and the clock is not read.
    bool realTime = false;
    Clock clock = [] { return std::chrono::steady_clock::now(); };
};

// The picoammeter with voltage source, wired to that circuit.
std::unique_ptr<Instrument> makePicoammeter(const Circuit &circuit, PicoammeterOptions options = {});

}  // namespace sim
