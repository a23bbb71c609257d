#pragma once
// The picoammeter with voltage source: device-dependent commands in, readings out.
//
// Commands are a letter and a number; several may share one write, and none takes effect before the
// execute character X. A group that holds an unknown letter, a number out of range, or no X by the
// end of the write changes nothing and raises the invalid-command error in the serial-poll byte.
//
//   R0 auto range; R1..R7 fixed ranges 2 nA, 20 nA, 200 nA, 2 uA, 20 uA, 200 uA, 2 mA
//   C0 zero check off; C1 zero check on; C2 zero check on and zero correction
//   O0 source standby; O1 source operate
//   V<volts>[,<range>[,<limit>]]  range 0 = 50 V, 1 = 500 V; limit 0 = 25 uA, 1 = 2.5 mA
//   G0 reading with its prefix; G1 without
//   Y0 CR LF; Y1 LF CR; Y2 CR; Y3 LF; Y4 no terminator
//
// A reading is the prefix (N normal, Z zero check, O overflow, then DCA) and the value as
// sign, digit, point, four digits, E, sign, two digits: "NDCA+3.0000E-10\r\n".
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "sim/circuit.h"
#include "sim/instrument.h"

namespace sim {

// The measurement settings. These values are the power-up state, which a device clear restores.
struct MeterState {
    int range = 0;                           // 0 auto, 1..7 the fixed ranges, one decade each from 2 nA
    bool zeroCheck = true;                   // input shunted: the reading is the input offset alone
    std::optional<double> zeroCorrection;    // offset stored by C2 and subtracted from every later reading
    bool prefix = true;                      // G0
    int terminator = 0;                      // Y0
};

// The voltage source. A device clear leaves it as it is, output included.
struct SourceState {
    bool operate = false;  // O1; in standby the output carries no voltage
    double volts = 0.0;
    int range = 0;         // 0: 50 V, 1: 500 V
    int limit = 1;         // 0: 25 uA, 1: 2.5 mA
};

class Picoammeter final : public Instrument {
public:
    // Serial-poll status byte bit: the last command group was refused.
    static constexpr int kInvalidCommand = 0x20;

    explicit Picoammeter(const Circuit &circuit);

    std::string listen(std::string_view bytes) override;
    Message talk() override;
    void clear() override;

    const MeterState &meter() const { return meter_; }
    const SourceState &source() const { return source_; }
    // The serial-poll status byte; reading it clears the error it reports, as polling does.
    int serialPoll();

private:
    // Applies one group of commands that came before an X, or changes nothing and says why.
    std::string execute(std::string_view group);
    // The current into the meter input right now, before the meter's own offset.
    double inputCurrent() const;
    double noiseSample();

    Circuit circuit_;
    MeterState meter_;
    SourceState source_;
    int status_ = 0;
    std::mt19937_64 random_;
    std::normal_distribution<double> normal_{0.0, 1.0};
};

}  // namespace sim
