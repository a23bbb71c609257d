// SPDX-License-Identifier: MIT
// Opening and closing descriptors, and the settings a program gives them (ibask, ibconfig and the
// calls that set one option each).
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

#include "sim/calls/calls.h"

namespace sim::calls {
namespace {

// Settings are checked against one table, kOptions, which ibask and configure share, so an option
// missing there can be neither read nor set. The one-option calls are thin fronts for configure,
// except ibeos, which replaces the whole EOS word, and ibbna, which takes a name. Values live in
// the descriptor's own fields or, for the rest, in its options map. ibdev and ibfind differ from
// the others in returning a descriptor number, negative on failure, and leave the status word to
// be read from the call.
constexpr const char kBoardName[] = "gpib0";
constexpr const char kInstrumentName[] = "picoammeter";

// Secondary addresses have a gap: 0 stands alone, and the values between it and SAD are refused.
// The plain 0 to 0x7e range in kOptions cannot express that, so configure asks this too.
bool validSad(int sad) { return sad == 0 || (sad >= SAD && sad <= 0x7e); }

// Which options apply to which descriptor, and what a program may set them to.
struct OptionRule {
    int option;
    // board and device say which kinds of descriptor have the option; both may be true.
    bool board;
    bool device;
    int low, high;    // what ibconfig accepts
    bool capability;  // a value beyond low is a capability the bench does not have (ECAP)
};
// In the capability rows low and high are both 0: setting 0 succeeds, 1 gives ECAP and -1 gives
// EARG. Ibc7BitEOS has the same range without the flag, so 1 gives EARG there. IbcBNA is listed
// for ibask alone; configure turns it away by name.
constexpr OptionRule kOptions[] = {
    {IbcPAD, true, true, 0, 30, false},        {IbcSAD, true, true, 0, 0x7e, false},
    {IbcTMO, true, true, 0, 17, false},        {IbcEOT, true, true, 0, 1, false},
    {IbcPPC, true, false, 0, 0xff, false},     {IbcREADDR, false, true, 0, 1, false},
    {IbcAUTOPOLL, true, false, 0, 1, false},   {IbcCICPROT, true, false, 0, 1, false},
    {IbcIRQ, true, false, 0, 0, true},         {IbcSC, true, false, 0, 1, false},
    {IbcSRE, true, false, 0, 1, false},        {IbcEOSrd, true, true, 0, 1, false},
    {IbcEOSwrt, true, true, 0, 1, false},      {IbcEOScmp, true, true, 0, 1, false},
    {IbcEOSchar, true, true, 0, 0xff, false},  {IbcPP2, true, false, 0, 0, true},
    {IbcTIMING, true, false, 1, 3, false},     {IbcDMA, true, false, 0, 0, true},
    {IbcReadAdjust, true, true, 0, 2, false},  {IbcWriteAdjust, true, true, 0, 2, false},
    {IbcEventQueue, true, false, 0, 0, true},  {IbcSPollBit, true, false, 0, 1, false},
    {IbcSendLLO, true, true, 0, 1, false},     {IbcSPollTime, false, true, 0, 17, false},
    {IbcPPollTime, true, false, 0, 17, false}, {IbcEndBitIsNormal, true, true, 0, 1, false},
    {IbcUnAddr, false, true, 0, 1, false},     {IbcHSCableLength, true, false, 0, 0, true},
    {IbcIst, true, false, 0, 1, false},        {IbcRsv, true, false, 0, 0xff, false},
    {IbcBNA, false, true, 0, 0, false},        {Ibc7BitEOS, true, false, 0, 0, false},
};

const OptionRule *ruleFor(int option)
{
    const auto found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                    [option](const OptionRule &rule) { return rule.option == option; });
    // Points into the static table, so the result stays valid; null means the option is unknown.
    return found != std::end(kOptions) ? found : nullptr;
}

// A successful setting. The vendor's libraries give the previous value back in iberr; the open
// driver's leaves iberr 0.
int settled(Call &call, const Descriptor &d, int previous)
{
    // Changing a timeout code from 13 to 11 gives the vendor's program iberr 13 with ERR clear, so
    // iberr means an error only when ERR is set.
    return call.succeed(CMPL | call.driver().bitsOf(d), 0, call.openDriver() ? 0 : previous);
}

// ibconfig and every call that sets one option.
int configure(Call &call, int ud, int option, int value)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    const OptionRule *rule = ruleFor(option);
    // The null test must come first, as the next test reads through rule. IbcBNA takes a board
    // name and not a number, so it is left to ibbna.
    if (rule == nullptr || !(d->isBoard ? rule->board : rule->device) || option == IbcBNA) {
        call.note(rule == nullptr ? "no such option" : "not an option of this kind of descriptor");
        return call.fail(EARG);
    }
    // Comes before the range test, which would otherwise answer EARG for a capability the bench
    // lacks.
    if (rule->capability && value > rule->low) {
        call.note("the simulated board has no such capability");
        return call.fail(ECAP);
    }
    if (value < rule->low || value > rule->high || (option == IbcSAD && !validSad(value))) {
        call.note("value out of range");
        return call.fail(EARG);
    }
    // All checks are done by now, so a refused value leaves the descriptor and the bus untouched.
    int previous = 0;
    switch (option) {
    case IbcPAD: previous = std::exchange(d->pad, value); break;
    case IbcSAD: previous = std::exchange(d->sad, value); break;
    case IbcTMO: previous = std::exchange(d->tmo, value); break;
    case IbcEOT: previous = std::exchange(d->eot, value != 0) ? 1 : 0; break;
    // Four options share the one eos word: the character in the low byte and the flags REOS, XEOS
    // and BIN above it. Each case clears and sets its own part only. With REOS and 0x0A stored,
    // setting IbcEOSchar to 0x0D keeps REOS and reports 10 as the previous value.
    case IbcEOSrd:
        previous = (d->eos & REOS) != 0;
        d->eos = (d->eos & ~REOS) | (value != 0 ? REOS : 0);
        break;
    case IbcEOSwrt:
        previous = (d->eos & XEOS) != 0;
        d->eos = (d->eos & ~XEOS) | (value != 0 ? XEOS : 0);
        break;
    case IbcEOScmp:
        previous = (d->eos & BIN) != 0;
        d->eos = (d->eos & ~BIN) | (value != 0 ? BIN : 0);
        break;
    case IbcEOSchar:
        previous = d->eos & 0xff;
        // The range test has limited value to 0 to 0xff, so it cannot spill into the flag bits.
        d->eos = (d->eos & ~0xff) | value;
        break;
    case IbcSRE:
        previous = std::exchange(d->options[option], value);
        // REN is a line on the bus as well as an option: the stored value answers ibask, this call
        // makes the change real for iblines.
        call.bus().setRen(value != 0);
        break;
    // Kept for ibask and for calls that look the option up, as ibsic does with IbcSC.
    default: previous = std::exchange(d->options[option], value); break;
    }
    return settled(call, *d, previous);
}

}  // namespace

int ibdev(Call &call, int board_index, int pad, int sad, int tmo, int send_eoi, int eosmode)
{
    int ud = -1;
    // The open driver takes any timeout code here (one past T1000s never times out); the vendor's
    // refuses it.
    const bool tmoValid = call.openDriver() || (tmo >= 0 && tmo <= T1000s);
    // The board is judged before the other arguments, so a wrong index together with a wrong pad
    // reports the missing board. Whether an instrument sits at the address is not looked at here.
    if (board_index != 0 || !call.driver().hasBoard()) {
        if (call.openDriver())
            call.fail(EDVR, 0, ENOENT);
        else
            call.fail(ENEB);
        call.note("no such board");
    } else if (pad < 0 || pad > 30 || !validSad(sad) || !tmoValid || eosmode < 0 || eosmode > 0xffff) {
        call.fail(EARG);
    } else {
        auto d = std::make_shared<Descriptor>();
        d->pad = pad;
        d->sad = sad;
        d->tmo = tmo;
        d->eot = send_eoi != 0;
        d->eos = eosmode;
        // The driver takes over the descriptor, and d is empty afterwards. A negative number means
        // there was no room; it is also what the program gets back.
        ud = call.driver().open(std::move(d));
        if (ud < 0) {
            call.fail(EDVR, 0, EMFILE);
            call.note("every descriptor is taken");
        } else {
            call.succeed(CMPL);
        }
    }
    call.result(std::to_string(ud));
    return ud;
}

int ibfind(Call &call, const char *name)
{
    // A null name becomes an empty one, which matches neither known name and ends in the ENOENT
    // failure.
    const std::string_view text = name != nullptr ? std::string_view(name) : std::string_view();
    int ud = -1;
    if (text == kBoardName && call.driver().hasBoard()) {
        // Nothing is opened for the board: every lookup gives the same descriptor, 0.
        ud = 0;
        call.succeed(CMPL | call.driver().boardBits());
    } else if (text == kInstrumentName && call.driver().hasBoard() && !call.bus().stations().empty()) {
        // Each lookup opens a new descriptor with default settings, addressed at the first station
        // on the bus; two lookups therefore do not share settings.
        auto d = std::make_shared<Descriptor>();
        d->pad = call.bus().stations().front().pad;
        d->sad = call.bus().stations().front().sad;
        ud = call.driver().open(std::move(d));
        if (ud < 0)
            call.fail(EDVR, 0, EMFILE);
        else
            call.succeed(CMPL);
    } else {
        call.fail(EDVR, 0, ENOENT);
        call.note("no board or device of that name; this bench has gpib0 and picoammeter");
    }
    call.result(std::to_string(ud));
    return ud;
}

int ibonl(Call &call, int ud, int online)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    // The open driver reports END as its status keeps it; the vendor's, whether this descriptor's
    // last I/O ended with END.
    const int sta = (!call.openDriver() && d->lastEnd ? END : 0) | CMPL;
    // A board is reset whatever online says; only a device descriptor is closed, and only for 0.
    if (d->isBoard) {
        // The board is reset; its descriptor stays, as board numbers always name their board.
        call.bus().interfaceClear();
        call.bus().setAtn(false);
    } else if (online == 0) {
        call.driver().close(ud);
    }
    // Reports CMPL and perhaps END, without the descriptor's own bits that other calls add through
    // bitsOf.
    return call.succeed(sta);
}

int ibask(Call &call, int ud, int option, int *value)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    // The option is checked before the pointer, so an unknown option with a null value is noted as
    // the option's fault. *value is written only on success.
    const OptionRule *rule = ruleFor(option);
    if (rule == nullptr || !(d->isBoard ? rule->board : rule->device)) {
        call.note(rule == nullptr ? "no such option" : "not an option of this kind of descriptor");
        return call.fail(EARG);
    }
    if (value == nullptr) {
        call.note("no place for the value (NULL)");
        return call.fail(EARG);
    }
    int v = 0;
    switch (option) {
    case IbcPAD: v = d->pad; break;
    case IbcSAD: v = d->sad; break;
    case IbcTMO: v = d->tmo; break;
    case IbcEOT: v = d->eot ? 1 : 0; break;
    case IbcEOSrd: v = (d->eos & REOS) != 0 ? 1 : 0; break;
    case IbcEOSwrt: v = (d->eos & XEOS) != 0 ? 1 : 0; break;
    case IbcEOScmp: v = (d->eos & BIN) != 0 ? 1 : 0; break;
    case IbcEOSchar: v = d->eos & 0xff; break;
    // ibdev opens devices on board 0 only, so that is the answer for every device.
    case IbcBNA: v = 0; break;
    default: {
        // find, not operator[], so that asking does not add an entry; an option never set reads as
        // 0.
        const auto found = d->options.find(option);
        v = found != d->options.end() ? found->second : 0;
    }
    }
    *value = v;
    call.result(std::to_string(v));
    return call.succeed(CMPL | call.driver().bitsOf(*d));
}

int ibconfig(Call &call, int ud, int option, int value) { return configure(call, ud, option, value); }
int ibpad(Call &call, int ud, int v) { return configure(call, ud, IbcPAD, v); }
int ibsad(Call &call, int ud, int v) { return configure(call, ud, IbcSAD, v); }
int ibtmo(Call &call, int ud, int v) { return configure(call, ud, IbcTMO, v); }
// The on/off calls turn any non-zero value into 1 before the range test: ibeot with 2 succeeds,
// while ibconfig with IbcEOT and 2 gives EARG. ibdma with 2 becomes 1 and gives ECAP.
int ibeot(Call &call, int ud, int v) { return configure(call, ud, IbcEOT, v != 0 ? 1 : 0); }
int ibdma(Call &call, int ud, int v) { return configure(call, ud, IbcDMA, v != 0 ? 1 : 0); }
int ibist(Call &call, int ud, int ist) { return configure(call, ud, IbcIst, ist != 0 ? 1 : 0); }
int ibrsc(Call &call, int ud, int v) { return configure(call, ud, IbcSC, v != 0 ? 1 : 0); }
// configure also moves the REN line, and refuses a device descriptor, since the option belongs to
// boards.
int ibsre(Call &call, int ud, int v) { return configure(call, ud, IbcSRE, v != 0 ? 1 : 0); }
int ibrsv(Call &call, int ud, int status_byte) { return configure(call, ud, IbcRsv, status_byte); }
int ibrsv2(Call &call, int ud, int status_byte, int /*new_reason_for_service*/)
{
    // Behaves exactly as ibrsv; the reason for service makes no difference here.
    return configure(call, ud, IbcRsv, status_byte);
}

int ibeos(Call &call, int ud, int v)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    if (v < 0 || v > (0xff | REOS | XEOS | BIN))
        return call.fail(EARG);
    // Character and flags are replaced together, and the whole old word is the previous value, not
    // one part of it as with ibconfig.
    return settled(call, *d, std::exchange(d->eos, v));
}

int ibbna(Call &call, int ud, const char *board_name)
{
    const auto d = call.device(ud);
    if (d == nullptr)
        return call.sta();
    const std::string_view name = board_name != nullptr ? std::string_view(board_name) : std::string_view();
    // There is one board, so naming it succeeds and changes nothing.
    if (name == kBoardName)
        return call.succeed(CMPL | call.driver().deviceBits(*d));
    // "gpib1" looks like a board and gives ENEB; "com1" or a null name gives EARG. Names shorter
    // than four characters are fine, as substr stops at the end.
    return call.fail(name.substr(0, 4) == "gpib" ? ENEB : EARG);
}

}  // namespace sim::calls
