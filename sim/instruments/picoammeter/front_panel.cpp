// SPDX-License-Identifier: MIT
// The picoammeter's front panel: what its display and annunciators show, and its keys. A key does
// what the command of the same effect does, so that a program reads the key's effect exactly as it
// reads a command's.
#include <algorithm>
#include <string>

#include "sim/instruments/picoammeter.h"
#include "sim/instruments/picoammeter/reading_format.h"

namespace sim {

Picoammeter::Panel Picoammeter::panel()
{
    advance();
    Panel p;
    const Setup &s = config_.setup;
    p.reading = latest_;
    if (latest_)
        p.reply = picoammeter::formatReadings(s, &*latest_, 1);
    p.zeroCheck = s.zeroCheck;
    p.rel = config_.rel;
    p.ohms = s.function == 1;
    p.range = s.range;
    p.operate = config_.operate;
    p.volts = s.volts;
    p.sourceRange = s.sourceRange;
    p.limit = s.limit;
    p.atLimit = meter_.atCurrentLimit(config_);
    p.remote = remote_;
    p.lockedOut = lockedOut_;
    p.statusByte = requesting_ ? frozen_ : statusByte();
    p.display = s.display;
    p.displayText = config_.displayText;
    p.conversions = conversions_;
    return p;
}

std::string Picoammeter::press(Key key, bool &changed)
{
    advance();
    changed = false;
    if (key == Key::local) {
        if (!remote_)
            return "LOCAL: already in local";
        if (lockedOut_)
            return "LOCAL: locked out (LLO): it stays in remote until REN is released";
        remote_ = false;
        changed = true;
        return "LOCAL: to local";
    }
    // The power switch is no key that remote locks.
    if (key == Key::power) {
        powerCycle();
        changed = true;
        return "POWER: switched off and on again, at power-up";
    }
    if (remote_)
        return "in remote only LOCAL answers: the key is ignored";
    const Setup &s = config_.setup;
    std::string group;
    switch (key) {
    case Key::zeroCheck: group = s.zeroCheck ? "C0" : "C1"; break;
    case Key::operate: group = config_.operate ? "O0" : "O1"; break;
    case Key::rel: group = config_.rel ? "Z0" : "Z1"; break;
    case Key::autoRange: group = "R0"; break;
    case Key::rangeUp:
    case Key::rangeDown: {
        // From auto, the keys step from the range the display is on.
        const int from = s.range != 0 ? s.range : latest_ ? latest_->range : 1;
        const int to = std::clamp(from + (key == Key::rangeUp ? 1 : -1), 1, 7);
        group = "R" + std::to_string(to);
        break;
    }
    default: return "no such key";
    }
    const Result<std::string> executed = execute(group);
    changed = executed.ok();
    return executed.ok() ? *executed.value : executed.error;
}

}  // namespace sim
