// SPDX-License-Identifier: MIT
#pragma once
// What a bench switched off for want of anyone attached keeps until it is switched on again:
// folder/bench-KEY.state, a file of the user's own (mode 0600) headed by its format's version and
// the identity of its bench, its devices' state checked by a sum.
#include <optional>
#include <string>
#include <vector>

#include "sim/common/result.h"
#include "sim/sharing/place.h"

namespace sim::sharing {

std::string stateOf(const Place &place);
// Keeps the state of the bench of this identity, in place of any kept before; or why not.
// powerCycled: its instruments are to be switched off and on as they come back (power-cycled while
// the bench was off).
Result<> keepState(const Place &place, const std::string &identity, const std::string &state, bool powerCycled = false);
struct KeptState {
    std::string state;
    std::string identity;  // of the bench whose state it is
    std::string kept;      // when, as the file says (UTC)
    bool powerCycled = false;
};
// The state kept for the bench of this identity (any bench's when identity is empty): nothing when
// none is kept, which is no failure (a bench switched on for the first time has none); a failure,
// with why, when the file there cannot be trusted.
Result<std::optional<KeptState>> readState(const Place &place, const std::string &identity);
// A file that is no state of its bench goes aside, to bench-KEY.state.bad, for whoever wants to
// see it: it is never read again.
void setStateAside(const Place &place);
void forgetState(const Place &place);
// Every bench in the folder whose state is kept, by key.
std::vector<Place> keptIn(const std::string &folder);

}  // namespace sim::sharing
