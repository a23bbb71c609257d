// SPDX-License-Identifier: MIT
#include "sim/instruments/picoammeter/meter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "sim/instruments/picoammeter/tables.h"

namespace sim::picoammeter {
namespace {

// The range autorange picks for that current: the smallest that shows it, else the largest.
std::size_t autoRange(double current)
{
    // Index 0 stands for auto and is skipped. The last entry is left out of the search too: when
    // no smaller range fits, find_if returns its end position, which is the index of the largest
    // range.
    return static_cast<std::size_t>(std::find_if(kFullScale.begin() + 1, kFullScale.end() - 1,
                                                 [&](double fs) { return std::fabs(current) <= fs; }) -
                                    kFullScale.begin());
}

}  // namespace

// A seed in the circuit makes the noise repeatable; without one the engine is seeded from
// random_device.
Meter::Meter(const Circuit &circuit) : random(circuit.seed ? *circuit.seed : std::random_device{}()), circuit_(circuit)
{}

double Meter::noiseSample() { return circuit_.noise > 0 ? circuit_.noise * normal(random) : 0.0; }

double Meter::sourceCurrent(const Config &config) const
{
    if (!config.operate)
        return 0.0;
    const double limit = at(kLimit, config.setup.limit);
    return std::clamp(config.setup.volts / circuit_.resistance, -limit, limit);
}

bool Meter::atCurrentLimit(const Config &config) const
{
    return config.operate && std::fabs(config.setup.volts / circuit_.resistance) > at(kLimit, config.setup.limit);
}

double Meter::filtered(double current)
{
    window.push_back(current);
    if (window.size() > kFilterLength)
        window.pop_front();
    // Until the window is full the mean covers only what it holds, so the first conversion comes
    // back unchanged. The push above guarantees a divisor of at least 1.
    return std::accumulate(window.begin(), window.end(), 0.0) / static_cast<double>(window.size());
}

Reading Meter::measure(const Config &config)
{
    const Setup &s = config.setup;
    // Zero check removes only the source's current; offset and noise remain, which is what the
    // zero correction below can subtract.
    double current = (s.zeroCheck ? 0.0 : sourceCurrent(config)) + circuit_.offset + noiseSample();
    if (config.zeroCorrection)
        current -= *config.zeroCorrection;
    if (s.filter)
        current = filtered(current);

    // Autorange looks at the corrected and filtered current, so the range follows what will be
    // shown, not the raw input.
    const std::size_t range = s.range == 0 ? autoRange(current) : static_cast<std::size_t>(s.range);
    const double resolution = kFullScale[range] / at(kCountsPerRange, s.integration);
    const auto round = [resolution](double value) {
        // Rounds to whole counts: with a resolution of 0.5, 1.3 is 2.6 counts, becomes 3 and gives
        // 1.5.
        const double rounded = std::round(value / resolution) * resolution;
        return rounded == 0.0 ? 0.0 : rounded;  // never "-0.0000E+00"
    };

    Reading reading;
    reading.range = static_cast<int>(range);
    reading.digits = s.integration == 0 ? 5 : 6;
    reading.ohms = s.function == 1;
    const bool currentOverflow = std::fabs(current) > kFullScale[range];
    const double amps = round(current);
    // An overflow keeps only its sign, as an infinite value: it is the largest or smallest reading
    // there is, and no number of digits can show it.
    if (!reading.ohms) {
        reading.overflow = currentOverflow;
        // The difference is rounded again because relCurrent need not lie on a count of the
        // present range.
        reading.value = currentOverflow ? std::copysign(HUGE_VAL, current)
                        : config.rel    ? round(amps - config.relCurrent)
                                        : amps;
    } else if (currentOverflow) {
        // So much current that the resistance is below anything the meter resolves.
        reading.overflow = true;
        reading.value = 0.0;
    } else if (amps == 0.0) {
        reading.overflow = true;
        // No measurable current means a resistance too large to show, so the value is infinite
        // with the sign of the set voltage.
        reading.value = std::copysign(HUGE_VAL, s.volts);
    } else {
        const double volts = config.operate ? s.volts : 0.0;
        reading.value = volts / amps - (config.rel ? config.relOhms : 0.0);
    }
    // The first condition that holds wins: an overflow hides zero check, which hides the current
    // limit, which hides rel.
    reading.status = reading.overflow ? 'O' : s.zeroCheck ? 'C' : atCurrentLimit(config) ? 'L' : config.rel ? 'Z' : 'N';
    return reading;
}

std::chrono::steady_clock::duration duration(double secondsValue)
{
    // Rounds to the nearest clock tick, where a duration_cast would cut the fraction off.
    return std::chrono::round<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secondsValue));
}

std::chrono::steady_clock::duration integrationTime(const Setup &setup)
{
    return duration(at(kIntegrationSeconds, setup.integration));
}

std::chrono::steady_clock::duration seriesPeriod(const Setup &setup)
{
    return duration(std::max(setup.interval, at(kIntegrationSeconds, setup.integration)));
}

}  // namespace sim::picoammeter
