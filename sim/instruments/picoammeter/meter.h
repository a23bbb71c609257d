// SPDX-License-Identifier: MIT
#pragma once
// The measuring side of the picoammeter: the current the circuit drives into its input, the range
// and resolution a conversion takes, the filter and the noise.
#include <chrono>
#include <deque>
#include <random>
#include <tuple>

#include "sim/common/circuit.h"
#include "sim/instruments/picoammeter/settings.h"

namespace sim::picoammeter {

class Meter {
public:
    explicit Meter(const Circuit &circuit);

    // One conversion under those settings (the filter takes it into its window when it is on).
    Reading measure(const Config &config);
    // The current into the meter input from the source, before the meter's own offset.
    double sourceCurrent(const Config &config) const;
    bool atCurrentLimit(const Config &config) const;
    double noiseSample();
    const Circuit &circuit() const { return circuit_; }

    // What a kept state keeps of it.
    std::deque<double> window;  // the filter's last conversions
    std::mt19937_64 random;
    std::normal_distribution<double> normal{0.0, 1.0};

private:
    double filtered(double current);

    Circuit circuit_;
};

// What a reading depends on among the settings: a command that changes any of it leaves the
// reading on hand one of another state.
inline auto measured(const Config &config)
{
    const Setup &s = config.setup;
    return std::tie(s.function, s.range, s.integration, s.zeroCheck, config.zeroCorrection, s.filter, s.volts, s.limit,
                    config.operate, config.rel, config.relCurrent, config.relOhms);
}

std::chrono::steady_clock::duration duration(double secondsValue);
// How long one conversion integrates under that setup.
std::chrono::steady_clock::duration integrationTime(const Setup &setup);
// A continuous series converts back to back, or at the interval when that is longer.
std::chrono::steady_clock::duration seriesPeriod(const Setup &setup);

}  // namespace sim::picoammeter
