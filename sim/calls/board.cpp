// SPDX-License-Identifier: MIT
// The board's own lines and control (interface clear, ATN, the lines' states, listeners), parallel
// poll, events, and the two calls that only answer with text.
#include <utility>

#include "gpib/api/error_text.h"
#include "sim/calls/calls.h"

namespace sim::calls {
namespace {

// Every call that takes a descriptor looks it up first; a null result means the lookup has already
// failed the call, so the operation only returns call.sta(). Argument checks follow, then the
// effect on the shared bus or the descriptor's options, and last succeed or fail, which builds the
// returned status word. ibsic, ibcac and ibgts meet in one piece of bus state, ATN, which iblines
// reads back. The two text calls touch neither descriptors nor status.
constexpr const char kVersion[] = "picoamp simulated bench 1.0";

// The open driver's library asks these of a board only; the vendor's of any descriptor.
std::shared_ptr<Descriptor> boardCall(Call &call, int ud) { return call.openDriver() ? call.board(ud) : call.any(ud); }

}  // namespace

int iblines(Call &call, int ud, short *line_status)
{
    const auto d = boardCall(call, ud);
    if (d == nullptr)
        return call.sta();
    if (line_status == nullptr)
        return call.fail(EARG);
    Bus &bus = call.bus();
    // Every line is declared readable, but only REN, ATN and SRQ can also be reported as asserted;
    // the handshake lines, IFC and EOI always read as released.
    int lines = ValidDAV | ValidNDAC | ValidNRFD | ValidIFC | ValidREN | ValidSRQ | ValidATN | ValidEOI;
    if (bus.ren())
        lines |= BusREN;
    if (bus.atn())
        lines |= BusATN;
    if (bus.srq())
        lines |= BusSRQ;
    *line_status = static_cast<short>(lines);
    call.result(hex(lines));
    return call.succeed(CMPL | call.driver().bitsOf(*d));
}

int ibln(Call &call, int ud, int pad, int sad, short *found_listener)
{
    const auto d = boardCall(call, ud);
    if (d == nullptr)
        return call.sta();
    // Accepts -1 as well as 0, unlike validSad in descriptors.cpp, because this address is only
    // searched for and never stored in a descriptor.
    const bool sadValid = sad == 0 || sad == -1 || (sad >= SAD && sad <= 0x7e);
    if (pad < 0 || pad > 30 || !sadValid || found_listener == nullptr)
        return call.fail(EARG);
    // Only a device that is there answers; the board's own address is not a listener it looks for.
    *found_listener = call.bus().at(pad, sad) != nullptr ? 1 : 0;
    // An empty address is still a success, with 0 stored; only bad arguments fail.
    call.result(std::to_string(*found_listener));
    return call.succeed(CMPL | call.driver().bitsOf(*d));
}

int ibsic(Call &call, int ud)
{
    const auto d = call.board(ud);
    if (d == nullptr)
        return call.sta();
    // An option that was never set reads as 0 here, so it also gives ESAC.
    if (d->options[IbcSC] == 0)
        return call.fail(ESAC);
    call.bus().interfaceClear();
    // ATN is asserted after the clear, so the board is left in command mode until ibgts; ibonl on
    // a board does the same clear but releases ATN.
    call.bus().setAtn(true);
    call.note("IFC: every device unaddressed");
    return call.succeed(CMPL | call.driver().boardBits());
}

int ibcac(Call &call, int ud, int /*synchronous*/)
{
    const auto d = call.board(ud);
    if (d == nullptr)
        return call.sta();
    call.bus().setAtn(true);
    return call.succeed(CMPL | call.driver().boardBits());
}

int ibgts(Call &call, int ud, int /*shadow_handshake*/)
{
    const auto d = call.board(ud);
    if (d == nullptr)
        return call.sta();
    call.bus().setAtn(false);
    return call.succeed(CMPL | call.driver().boardBits());
}

int ibpct(Call &call, int ud)
{
    // The descriptor is checked first, so a bad one gets its own error instead of ECAP.
    if (call.device(ud) == nullptr)
        return call.sta();
    call.note("no device on this bench can take control");
    return call.fail(ECAP);
}

int ibppc(Call &call, int ud, int v)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    if (!d->isBoard) {
        call.note("the instrument has no parallel poll response to configure");
        return call.fail(ECAP);
    }
    // The old value goes out through iberr with ERR clear: replacing 0x68 by 0 gives iberr 104 in
    // the vendor's dialect and 0 in the open driver's.
    const int previous = std::exchange(d->options[IbcPPC], v);
    return call.succeed(CMPL | call.driver().boardBits(), 0, call.openDriver() ? 0 : previous);
}

int ibrpp(Call &call, int ud, char *ppr)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    if (ppr == nullptr)
        return call.fail(EARG);
    *ppr = 0;  // nobody on this bench responds to a parallel poll
    call.result("0x0");
    return call.succeed(CMPL | call.driver().bitsOf(*d));
}

int ibevent(Call &call, int ud, short *event)
{
    if (call.board(ud) == nullptr)
        return call.sta();
    // Cleared although the call fails, so a program that ignores the error reads 0 and not
    // whatever its variable held.
    if (event != nullptr)
        *event = 0;
    call.note("the event queue is not enabled on this bench");
    return call.fail(ECAP);
}

void ibvers(Call & /*call*/, char **version)
{
    // The program gets a pointer to static storage: it stays valid, but must be neither written to
    // nor freed.
    if (version != nullptr)
        *version = const_cast<char *>(kVersion);
}

const char *gpib_error_string(Call & /*call*/, int error) { return gpib::errorText(error); }

}  // namespace sim::calls
