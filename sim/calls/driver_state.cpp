// SPDX-License-Identifier: MIT
#include "sim/calls/driver_state.h"

#include "gpib/api/codes.h"

namespace sim {

// Keeps the table of open descriptors and works out the status bits that the bus adds to a call's
// result. Board 0 enters the table through the constructor or a parent's copy, while open numbers
// devices from 16. autopoll queues status bytes on the stations, deviceBits shows a waiting byte
// as RQS, and the serial poll in io.cpp takes it off again.
double timeoutSeconds(int tmo) { return gpib::secondsOf(tmo); }

DriverState::DriverState(Settings settings, Bus &bus, bool board) : settings_(std::move(settings)), bus_(bus)
{
    if (board) {
        auto zero = std::make_shared<Descriptor>();
        zero->isBoard = true;
        zero->tmo = T3s;
        zero->options = {{IbcAUTOPOLL, 1}, {IbcSC, 1}, {IbcSRE, 1}, {IbcTIMING, 1}, {IbcEndBitIsNormal, 1}};
        descriptors_[0] = std::move(zero);
    }
}

std::shared_ptr<Descriptor> DriverState::find(int ud) const
{
    const auto found = descriptors_.find(ud);
    return found == descriptors_.end() ? nullptr : found->second;
}

int DriverState::open(std::shared_ptr<Descriptor> d)
{
    // The lowest number free, as the real drivers hand them out: a program that opens and closes
    // devices for ever never runs out, and never meets a board number.
    constexpr int kFirst = 16, kLast = 4095;
    int ud = kFirst;
    // The map is ordered, so the walk stops at the first gap: with 16, 17 and 19 taken, ud ends at
    // 18.
    for (auto it = descriptors_.lower_bound(kFirst); it != descriptors_.end() && it->first == ud; ++it)
        ++ud;
    if (ud > kLast)
        return -1;
    descriptors_[ud] = std::move(d);
    return ud;
}

void DriverState::close(int ud)
{
    const auto found = descriptors_.find(ud);
    if (found == descriptors_.end())
        return;
    // Cleared before the erase because a waiting call may still share this descriptor and checks
    // the flag to end.
    found->second->online = false;
    descriptors_.erase(found);
}

void DriverState::inherit(const DriverState &parent)
{
    descriptors_.clear();
    // Settings and bus stay this driver's own; only the descriptors are cloned.
    for (const auto &[ud, d] : parent.descriptors_)
        descriptors_[ud] = std::make_shared<Descriptor>(*d);
    stickyEnd = parent.stickyEnd;
    calls = parent.calls;
    last = parent.last;
    async = parent.async;
}

int DriverState::boardBits()
{
    int bits = CIC;
    if (bus_.atn())
        bits |= ATN;
    if (bus_.boardListens())
        bits |= LACS;
    if (bus_.boardTalks())
        bits |= TACS;
    if (bus_.srq())
        bits |= SRQI;
    return bits;
}

int DriverState::deviceBits(const Descriptor &device)
{
    const Station *s = bus_.at(device.pad, device.sad);
    return s != nullptr && !s->polled.empty() ? RQS : 0;
}

void DriverState::autopoll()
{
    // Every call asks: board 0, when it is there, is the first descriptor (none is below 0).
    const auto zero = descriptors_.begin();
    if (zero == descriptors_.end() || zero->first != 0)
        return;
    const auto autopolling = zero->second->options.find(IbcAUTOPOLL);
    if (autopolling == zero->second->options.end() || autopolling->second == 0)
        return;
    for (Station &s : bus_.stations()) {
        // Queued bytes are fetched by address, so a station that the bus does not find at its own
        // address is passed over.
        if (bus_.at(s.pad, s.sad) != &s || !s.device->requestsService())
            continue;
        const int byte = s.device->serialPoll();
        // A byte without the RQS bit is dropped, so it never raises RQS in deviceBits.
        if ((byte & kStatusByteRQS) != 0)
            s.polled.push_back(static_cast<unsigned char>(byte));
    }
}

}  // namespace sim
