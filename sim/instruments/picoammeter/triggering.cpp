// SPDX-License-Identifier: MIT
// The picoammeter's triggers and their timing: what starts a conversion, when it completes, and
// what a completed one changes.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "sim/instruments/picoammeter.h"
#include "sim/instruments/picoammeter/tables.h"

namespace sim {

using picoammeter::at;
using picoammeter::duration;
using picoammeter::integrationTime;
using picoammeter::kTriggerNames;

Time Picoammeter::now() const { return options_.realTime ? options_.clock() : Time{}; }

void Picoammeter::convert()
{
    const Reading reading = meter_.measure(config_);
    ++conversions_;
    overflow_ = reading.overflow;
    latest_ = reading;
    readingDone_ = true;
    const auto filled = store_.keep(reading, config_.setup.storeSize);
    // Every condition this conversion brings is in the byte before a request freezes it.
    occur(kReadingDone | (overflow_ ? kOverflow : 0) | (filled.halfFull ? kStoreHalfFull : 0) |
          (filled.full ? kStoreFull : 0));
    checkSource();
}

void Picoammeter::stopTriggering()
{
    running_ = false;
    busy_ = false;
    talkTriggered_.reset();
    due_.reset();
}

bool Picoammeter::measureAnew(double integrationBefore)
{
    const bool dropped = latest_.has_value() || due_.has_value();
    // The reading on hand, and the conversions the filter averages, were made under the settings
    // before: none of them answers a program that has just changed them.
    latest_.reset();
    readingDone_ = false;
    meter_.window.clear();
    // A conversion under way starts again under the new settings; one still in its delay (or in a
    // series' interval) is made under them when it begins.
    if (due_) {
        const Time began = *due_ - duration(integrationBefore);
        *due_ = std::max(began, now()) + integrationTime(config_.setup);
    }
    return dropped;
}

void Picoammeter::advance()
{
    if (!options_.realTime)
        return;
    const Time time = now();
    while (due_ && *due_ <= time) {
        Time completed = *due_;
        if (running_) {
            // A series left alone for long: only the conversions the store and status can still show matter.
            const auto period = picoammeter::seriesPeriod(config_.setup);
            const auto missed = (time - completed) / period;
            const auto kept = static_cast<std::chrono::steady_clock::rep>(kStoreCapacity + 1);
            if (missed > kept)
                completed += (missed - kept) * period;
            due_ = completed + period;
        } else {
            due_.reset();
        }
        // The trigger is processed once its conversion is done.
        const bool triggered = std::exchange(busy_, false);
        convert();
        if (triggered)
            occur(kReady);
    }
}

const char *Picoammeter::stimulate(Stimulus stimulus)
{
    const int mode = config_.setup.triggerMode;
    const Stimulus wanted = mode < 2 ? Stimulus::talk : mode < 4 ? Stimulus::get : Stimulus::x;
    if (mode >= 6 || stimulus != wanted)
        return nullptr;
    const bool continuous = mode % 2 == 0;
    if (continuous && running_)
        return "series already running";
    if (busy_) {
        raise(kTriggerOverrun);
        return "trigger overrun: the last conversion is not done";
    }
    store_.started = true;
    running_ = continuous;
    if (options_.realTime) {
        // A talk that triggers holds the bus until its conversion is done, and then sends it.
        busy_ = true;
        due_ = now() + duration(config_.setup.delay) + integrationTime(config_.setup);
        return continuous ? "series starts" : "conversion starts";
    }
    convert();
    if (continuous) {
        // Without real time a series is as fast as anyone can look: a store it feeds fills at once.
        while (config_.setup.storeSize > 0 && !store_.full)
            convert();
    }
    return continuous ? "series started" : "one conversion";
}

std::string Picoammeter::trigger()
{
    advance();
    const char *const triggered = stimulate(Stimulus::get);
    if (triggered == nullptr)
        return std::string("GET ignored: trigger ") + at(kTriggerNames, config_.setup.triggerMode);
    if (!busy_)
        occur(kReady);
    return std::string("GET: ") + triggered;
}

std::optional<Time> Picoammeter::nextEvent()
{
    advance();
    return due_;
}

}  // namespace sim
