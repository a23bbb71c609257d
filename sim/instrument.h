#pragma once
// A device on the simulated bus, seen from the bus: bytes in when it is addressed to listen, bytes
// out when addressed to talk, and the device clear. It knows nothing of descriptors, status words or
// the driver's ABI, so the same model serves every platform's driver and the model's own tests.
#include <memory>
#include <string>
#include <string_view>

#include "sim/circuit.h"

namespace sim {

class Instrument {
public:
    virtual ~Instrument() = default;

    // Takes the bytes of one write. Returns what they did, in words, for the bus transcript.
    virtual std::string listen(std::string_view bytes) = 0;

    struct Message {
        std::string bytes;  // empty when the instrument has nothing to send
        std::string note;   // where the bytes came from, for the bus transcript
    };
    // The next message it sends when addressed to talk.
    virtual Message talk() = 0;

    // The selected device clear.
    virtual void clear() = 0;
};

// The picoammeter with voltage source, wired to that circuit.
std::unique_ptr<Instrument> makePicoammeter(const Circuit &circuit);

}  // namespace sim
