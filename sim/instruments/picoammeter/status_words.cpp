// SPDX-License-Identifier: MIT
// The picoammeter's status: the serial-poll status byte and its service requests, the error flags,
// and the U status words.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "sim/common/numbers.h"
#include "sim/instruments/picoammeter.h"
#include "sim/instruments/picoammeter/tables.h"

namespace sim {

using picoammeter::at;
using picoammeter::kTerminators;

int Picoammeter::statusByte() const
{
    const bool error = std::any_of(errors_.begin(), errors_.end(), [](bool flag) { return flag; });
    return (overflow_ ? kOverflow : 0) | (store_.full ? kStoreFull : 0) | (store_.halfFull ? kStoreHalfFull : 0) |
           (readingDone_ ? kReadingDone : 0) | (busy_ ? 0 : kReady) | (error ? kError : 0) |
           (sourceFault_ ? kSourceError : 0);
}

void Picoammeter::occur(int condition)
{
    // The byte freezes as it is when the request is made, until a serial poll takes it.
    if ((config_.setup.mask & condition) != 0 && !requesting_) {
        requesting_ = true;
        frozen_ = statusByte() | kRequestService;
    }
}

void Picoammeter::raise(Error error)
{
    errors_[error] = true;
    occur(kError);
}

void Picoammeter::checkSource()
{
    if (meter_.atCurrentLimit(config_) && !sourceFault_) {
        sourceFault_ = true;
        occur(kSourceError);
    }
}

int Picoammeter::serialPoll()
{
    advance();
    if (requesting_) {
        requesting_ = false;
        return std::exchange(frozen_, 0);
    }
    return statusByte();
}

bool Picoammeter::requestsService()
{
    advance();
    return requesting_;
}

std::string Picoammeter::statusWord(int word)
{
    const Setup &s = config_.setup;
    char text[96];
    switch (word) {
    case 0:
        (void)std::snprintf(text, sizeof text, "487A%dB%dC%dD%dF%dG%dK%dM%03dN%03dO%dP%dR%dS%dT%dV%d%dY%dZ%d",
                            s.display, s.readingSource, s.zeroCheck ? 1 : 0, config_.displayText ? 1 : 0, s.function,
                            s.format, s.eoi, s.mask, s.storeSize, config_.operate ? 1 : 0, s.filter ? 1 : 0, s.range,
                            s.integration, s.triggerMode, s.sourceRange, s.limit, s.terminator, config_.rel ? 1 : 0);
        break;
    case 1: {
        // Sending the error word clears the flags it reports.
        std::string flags = "487";
        for (const bool flag : errors_)
            flags += flag ? '1' : '0';
        errors_ = {};
        (void)std::snprintf(text, sizeof text, "%s", flags.c_str());
        break;
    }
    case 2: (void)std::snprintf(text, sizeof text, "487SIM1"); break;
    case 3: return realText(1.0, 'E', 5, true) + at(kTerminators, s.terminator);
    case 4: return realText(s.interval, 'E', 5, true) + at(kTerminators, s.terminator);
    case 5: return realText(s.delay, 'E', 5, true) + at(kTerminators, s.terminator);
    case 6: return realText(config_.relCurrent, 'E', 5, true) + at(kTerminators, s.terminator);
    case 7: return realText(config_.relOhms, 'E', 5, true) + at(kTerminators, s.terminator);
    case 8: return realText(s.volts, 'E', 5, true) + at(kTerminators, s.terminator);
    default: {
        // Interlock open (no interlock on this bench), current limit. The fault stays reported
        // until it is read with the condition gone.
        const bool limit = sourceFault_ || meter_.atCurrentLimit(config_);
        (void)std::snprintf(text, sizeof text, "4870%d", limit ? 1 : 0);
        if (!meter_.atCurrentLimit(config_))
            sourceFault_ = false;
        break;
    }
    }
    return text + std::string(at(kTerminators, s.terminator));
}

}  // namespace sim
