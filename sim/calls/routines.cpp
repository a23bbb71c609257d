// SPDX-License-Identifier: MIT
// The multi-device routines: each names the devices by their addresses (primary address in the low
// byte, secondary in the high byte; lists end with NOADDR) and works through board 0.
#include <optional>
#include <utility>

#include "sim/calls/calls.h"

namespace sim::calls {
namespace {

using namespace transfers;

// An address packs two numbers: 0x6105 has primary 5 and secondary 0x61, while plain 5 has
// secondary 0, which the code below takes as no secondary.
int padOf(Addr4882_t address) { return address & 0xff; }
int sadOf(Addr4882_t address) { return address >> 8; }

// The primary stops at 30 because 31 added to LAD or TAD gives the bus's unlisten and untalk
// bytes. A secondary is either 0 (absent) or already in its command-byte form from SAD to 0x7e,
// which is why the sequences below send it without adding an offset.
bool validAddress(Addr4882_t address)
{
    const int sad = sadOf(address);
    return padOf(address) <= 30 && (sad == 0 || (sad >= SAD && sad <= 0x7e));
}

// The entries of a list before its NOADDR, when every one is an address; EARG otherwise, before
// anything is sent.
std::optional<std::vector<Addr4882_t>> addressList(Call &call, const Addr4882_t *addresses)
{
    if (addresses == nullptr) {
        call.fail(EARG);
        call.note("no address list (NULL)");
        return std::nullopt;
    }
    std::vector<Addr4882_t> list;
    for (int k = 0; addresses[k] != NOADDR; ++k) {
        // The length test comes first, so a list of exactly kLongestList entries followed by
        // NOADDR still passes, while a longer run is refused instead of being walked further
        // through the caller's memory.
        if (k == kLongestList || !validAddress(addresses[k])) {
            call.fail(EARG);
            call.note(k == kLongestList ? "no NOADDR ends the list"
                                        : "not an address: " + std::to_string(addresses[k]));
            return std::nullopt;
        }
        list.push_back(addresses[k]);
    }
    // The text is built only when notes are being kept, which spares other calls the string work.
    if (call.noting()) {
        std::string text = "{";
        for (const Addr4882_t a : list)
            text += (text.size() > 1 ? ", " : "") + std::to_string(a);
        call.note("addresses " + text + "}");
    }
    // An empty list is a valid answer here, not nullopt. Callers decide what it means: setUp
    // refuses it, AllSpoll completes with nothing polled, EnableRemote just asserts REN.
    return list;
}

std::string listenAddresses(const std::vector<Addr4882_t> &list)
{
    // UNL goes first so that listeners left from an earlier call drop out and only the devices of
    // this list take what follows. For {5, 0x6109} the bytes are UNL, LAD+5, LAD+9, 0x61; a
    // secondary has to follow its own primary directly, since it qualifies the primary command
    // before it.
    std::string sequence(1, static_cast<char>(UNL));
    for (const Addr4882_t a : list) {
        sequence += static_cast<char>(LAD + padOf(a));
        if (sadOf(a) != 0)
            sequence += static_cast<char>(sadOf(a));
    }
    return sequence;
}

std::string talkAddress(Addr4882_t a)
{
    // The reverse direction of listenAddresses: LAD with nothing added makes primary address 0,
    // the board's in these sequences, the listener, and TAD plus the primary makes the device the
    // talker. Address 5 gives UNL, LAD, TAD+5.
    std::string sequence = {static_cast<char>(UNL), static_cast<char>(LAD), static_cast<char>(TAD + padOf(a))};
    if (sadOf(a) != 0)
        sequence += static_cast<char>(sadOf(a));
    return sequence;
}

// Board 0's descriptor, or null with the call failed.
std::shared_ptr<Descriptor> boardOf(Call &call, int index) { return call.board(index); }

// Addresses the listed devices to listen and sends one closing byte in the same command sequence.
// With TAD the board becomes talker, ready for sendData; with SDC, GET or GTL the byte acts on the
// devices just addressed. A false return means the call has already failed, so callers can simply
// stop.
bool setUp(Call &call, int index, const Addr4882_t *addresses, char then)
{
    if (boardOf(call, index) == nullptr)
        return false;
    const auto list = addressList(call, addresses);
    if (!list)
        return false;
    if (list->empty()) {
        call.fail(EARG);
        call.note("an empty address list");
        return false;
    }
    if (!commands(call, listenAddresses(*list) + then))
        return false;
    // The board's bits are read after the commands have gone out, so the status reports the
    // addressing they left behind.
    call.succeed(CMPL | call.driver().boardBits());
    return true;
}

// One command byte for the whole bus.
void busCommand(Call &call, int index, int byte)
{
    // A null board or failed commands leave the failure already recorded; success is set only when
    // both steps worked.
    if (boardOf(call, index) != nullptr && commands(call, std::string(1, static_cast<char>(byte))))
        call.succeed(CMPL | call.driver().boardBits());
}

// A command byte for the devices of a list after addressing them; with no list, the byte for the
// whole bus instead.
void listOrBus(Call &call, int index, const Addr4882_t *addresses, int listed, int unlisted)
{
    // NULL and a list that starts with NOADDR are treated alike, so neither reaches setUp, which
    // would refuse them with EARG.
    if (addresses != nullptr && addresses[0] != NOADDR)
        setUp(call, index, addresses, static_cast<char>(listed));
    else
        busCommand(call, index, unlisted);
}

// What a data transfer of the board opens with, in the driver's order: board 0, the buffer, how
// the transfer ends (endKnown, else EARG saying endUnknown), and the board addressed for it (else
// EADR saying notAddressed). Board 0's descriptor, or null with the call failed.
std::shared_ptr<Descriptor> openTransfer(Call &call, int index, const void *buf, long n, bool endKnown,
                                         const char *endUnknown, bool (Bus::*addressed)() const,
                                         const char *notAddressed)
{
    auto b = boardOf(call, index);
    if (b == nullptr)
        return nullptr;
    startTransfer(call, *b);
    if (!call.validBuffer(buf, n))
        return nullptr;
    if (!endKnown) {
        call.fail(EARG);
        call.note(endUnknown);
        return nullptr;
    }
    // The member pointer selects the direction to check, boardTalks for sending or boardListens
    // for receiving. The check reads the bus as it is now, so a separate setup call made earlier
    // counts as much as one made within this call.
    if (!(call.bus().*addressed)()) {
        call.fail(EADR);
        call.note(notAddressed);
        return nullptr;
    }
    return b;
}

void sendData(Call &call, int index, const void *buf, GpibCount count, int eotmode)
{
    const long n = static_cast<long>(count);
    const auto b = openTransfer(call, index, buf, n, eotmode == NULLend || eotmode == DABend || eotmode == NLend,
                                "no such way to end a message", &Bus::boardTalks, "the board is not addressed to talk");
    if (b == nullptr)
        return;
    // The length is passed explicitly, so zero bytes inside the data are kept. NLend then adds one
    // byte beyond the caller's count: "ab" goes out as three bytes.
    std::string bytes(static_cast<const char *>(buf), static_cast<std::size_t>(n));
    if (eotmode == NLend)
        bytes += '\n';
    // The final argument is true for DABend and NLend, which mark the end of the message; NULLend
    // leaves it open so that a later call can continue it.
    transmit(call, *b, bytes, eotmode != NULLend);
}

void receiveData(Call &call, int index, void *buf, GpibCount count, int termination)
{
    const long n = static_cast<long>(count);
    const auto b = openTransfer(
        call, index, buf, n, termination == STOPend || (termination >= 0 && termination <= 0xff),
        "termination is STOPend or an EOS byte", &Bus::boardListens, "the board is not addressed to listen");
    if (b == nullptr)
        return;
    // A zero count completes without reading, but only after the checks in openTransfer, so a
    // board that is not addressed to listen still gets EADR.
    if (n == 0) {
        call.succeed(CMPL | call.driver().boardBits());
        return;
    }
    // STOPend passes 0, so no end-of-string byte is matched. A byte value is combined with REOS to
    // end the read on that byte: termination 10 becomes REOS | 10, stopping at a newline.
    receive(call, *b, static_cast<char *>(buf), n, termination == STOPend ? 0 : (REOS | termination));
}

bool receiveSetUp(Call &call, int index, Addr4882_t address)
{
    if (boardOf(call, index) == nullptr)
        return false;
    if (!validAddress(address)) {
        call.fail(EARG);
        call.note("not an address: " + std::to_string(address));
        return false;
    }
    if (!commands(call, talkAddress(address)))
        return false;
    call.succeed(CMPL | call.driver().boardBits());
    return true;
}

// Board 0 and the address list of a polling routine with the place for its answer; nothing, with
// the call failed, when one of them is wrong.
std::optional<std::pair<std::shared_ptr<Descriptor>, std::vector<Addr4882_t>>>
pollSetUp(Call &call, int index, const Addr4882_t *addresses, const short *answer)
{
    auto b = boardOf(call, index);
    if (b == nullptr)
        return std::nullopt;
    auto list = addressList(call, addresses);
    if (!list)
        return std::nullopt;
    if (answer == nullptr) {
        call.fail(EARG);
        return std::nullopt;
    }
    // The pair holds the shared pointer, so the descriptor stays alive for as long as the caller
    // keeps the result while polling.
    return std::make_pair(std::move(b), std::move(*list));
}

// Polls each address in turn; stop says when the byte just read ends the search. Returns the
// index it stopped at, or the list's length; nothing when a poll failed (ibcnt: its index).
template <typename Stop>
std::optional<int> pollEach(Call &call, Descriptor &b, const std::vector<Addr4882_t> &list, short *results, Stop stop)
{
    for (std::size_t k = 0; k < list.size(); ++k) {
        unsigned char byte = 0;
        if (serialPoll(call, b, padOf(list[k]), sadOf(list[k]), byte) & ERR) {
            // Answers of the devices polled before the failure stay in results; the count tells
            // the caller how many of them are valid.
            call.outcome().cnt = static_cast<long>(k);
            return std::nullopt;
        }
        if (results != nullptr)
            results[k] = byte;
        if (stop(byte))
            return static_cast<int>(k);
    }
    // The length doubles as "never stopped": with three devices, a stop at the second returns 1
    // and no stop returns 3. AllSpoll uses that as its count, FindRQS as not found.
    return static_cast<int>(list.size());
}

}  // namespace

// The closing TAD makes the board the talker, so SendDataBytes can follow, several times if the
// message is sent in pieces.
void SendSetup(Call &call, int board, const Addr4882_t *addresses) { setUp(call, board, addresses, TAD); }

void SendDataBytes(Call &call, int board, const void *buf, GpibCount count, int eotmode)
{
    sendData(call, board, buf, count, eotmode);
}

void SendList(Call &call, int board, const Addr4882_t *addresses, const void *buf, GpibCount count, int eotmode)
{
    // Data goes out only if addressing worked; sendData's outcome then replaces the one setUp
    // recorded.
    if (setUp(call, board, addresses, TAD))
        sendData(call, board, buf, count, eotmode);
}

void Send(Call &call, int board, Addr4882_t address, const void *buf, GpibCount count, int eotmode)
{
    // Passing NOADDR as the address makes this an empty list, which setUp refuses with EARG.
    const Addr4882_t list[] = {address, NOADDR};
    SendList(call, board, list, buf, count, eotmode);
}

void SendCmds(Call &call, int board, const void *commands, GpibCount count) { ibcmd(call, board, commands, count); }

void SendIFC(Call &call, int board) { ibsic(call, board); }

void SendLLO(Call &call, int board) { busCommand(call, board, LLO); }

void ReceiveSetup(Call &call, int board, Addr4882_t address) { receiveSetUp(call, board, address); }

// Reads with the addressing already on the bus, normally left by ReceiveSetup; without it the call
// ends in EADR.
void RcvRespMsg(Call &call, int board, void *buf, GpibCount count, int termination)
{
    receiveData(call, board, buf, count, termination);
}

void Receive(Call &call, int board, Addr4882_t address, void *buf, GpibCount count, int termination)
{
    if (receiveSetUp(call, board, address))
        receiveData(call, board, buf, count, termination);
}

void DevClearList(Call &call, int board, const Addr4882_t *addresses) { listOrBus(call, board, addresses, SDC, DCL); }

void DevClear(Call &call, int board, Addr4882_t address)
{
    // NOADDR as the address makes the list empty, so DevClearList sends DCL to the whole bus
    // instead of SDC to one device.
    const Addr4882_t list[] = {address, NOADDR};
    DevClearList(call, board, list);
}

void EnableLocal(Call &call, int board, const Addr4882_t *addresses)
{
    if (addresses != nullptr && addresses[0] != NOADDR) {
        // GTL returns just the listed devices to local and leaves REN asserted; the other branch
        // drops the line itself, which affects the whole bus.
        setUp(call, board, addresses, GTL);
    } else if (boardOf(call, board) != nullptr) {
        call.bus().setRen(false);
        call.note("REN released: every device to local");
        call.succeed(CMPL | call.driver().boardBits());
    }
}

void EnableRemote(Call &call, int board, const Addr4882_t *addresses)
{
    if (boardOf(call, board) == nullptr)
        return;
    std::optional<std::vector<Addr4882_t>> list;
    // The list is checked before REN is touched, so a bad address leaves the line as it was. NULL
    // skips the check and is allowed.
    if (addresses != nullptr && !(list = addressList(call, addresses)))
        return;
    // REN has to be asserted before the listen addresses go out, because a device enters remote
    // when it is addressed to listen while REN is true.
    call.bus().setRen(true);
    if (list && !list->empty() && !commands(call, listenAddresses(*list)))
        return;
    call.succeed(CMPL | call.driver().boardBits());
}

void SetRWLS(Call &call, int board, const Addr4882_t *addresses)
{
    EnableRemote(call, board, addresses);
    // Lockout follows only when the remote step succeeded, so its error is not overwritten. LLO is
    // a whole-bus command and needs no further addressing.
    if (!call.failed())
        SendLLO(call, board);
}

void FindLstn(Call &call, int board, const Addr4882_t *pads, Addr4882_t *results, int max)
{
    if (boardOf(call, board) == nullptr)
        return;
    const auto list = addressList(call, pads);
    if (!list)
        return;
    if (results == nullptr || max < 0) {
        call.fail(EARG);
        return;
    }
    int found = 0;
    for (const Addr4882_t pad : *list) {
        for (const Station &s : call.bus().stations()) {
            // Only the primary part of a pads entry is compared, so one entry can yield several
            // results, one for each matching station with its own secondary.
            if (s.pad != padOf(pad) || call.bus().at(s.pad, s.sad) == nullptr)
                continue;
            // Tested before the write, so results never receives more than max entries. With max
            // 0, the first device found gives ETAB, while an empty bus still succeeds with 0.
            if (found == max) {
                call.fail(ETAB, 0, found);
                return;
            }
            // Packs the station back into an address: primary 5 with secondary 0x61 gives 0x6105.
            // No NOADDR is written after the last one; the count says where the results end.
            results[found++] = static_cast<Addr4882_t>(s.pad | (s.sad << 8));
        }
    }
    call.result(std::to_string(found) + " found");
    call.succeed(CMPL | call.driver().boardBits(), found);
}

void ReadStatusByte(Call &call, int board, Addr4882_t address, short *result)
{
    const auto b = boardOf(call, board);
    if (b == nullptr)
        return;
    if (result == nullptr || !validAddress(address)) {
        call.fail(EARG);
        return;
    }
    unsigned char byte = 0;
    // The caller's result is written only after a good poll; on failure it keeps its old value and
    // the poll's error stands.
    if ((serialPoll(call, *b, padOf(address), sadOf(address), byte) & ERR) == 0) {
        *result = byte;
        call.result(hex(byte));
    }
}

void AllSpoll(Call &call, int board, const Addr4882_t *addresses, short *results)
{
    const auto set = pollSetUp(call, board, addresses, results);
    if (!set)
        return;
    // The predicate never stops the search, so the count reported is the full list length, 0 for
    // an empty list.
    if (const auto polled = pollEach(call, *set->first, set->second, results, [](unsigned char) { return false; }))
        call.succeed(CMPL | call.driver().boardBits(), *polled);
}

void AllSPoll(Call &call, int board, const Addr4882_t *addresses, short *results)
{
    AllSpoll(call, board, addresses, results);
}

void FindRQS(Call &call, int board, const Addr4882_t *addresses, short *result)
{
    const auto set = pollSetUp(call, board, addresses, result);
    if (!set)
        return;
    const std::vector<Addr4882_t> &list = set->second;
    unsigned char last = 0;
    // Passing null for results keeps the bytes of devices that did not request service away from
    // the caller. Polling stops at the first requester, so devices later in the list are not
    // polled.
    const auto index = pollEach(call, *set->first, list, nullptr, [&](unsigned char byte) {
        last = byte;
        return (byte & kStatusByteRQS) != 0;
    });
    if (!index)
        return;
    // Also true for an empty list, where both sides are 0, so that ends in ETAB as well.
    if (*index == static_cast<int>(list.size())) {
        call.fail(ETAB, 0, *index);
        call.note("no device in the list requests service");
        return;
    }
    *result = last;
    call.succeed(CMPL | call.driver().boardBits(), *index);
}

// Samples the SRQ line once and returns at once, without polling a device; WaitSRQ is the form
// that waits.
void TestSRQ(Call &call, int board, short *result)
{
    if (boardOf(call, board) == nullptr)
        return;
    if (result == nullptr) {
        call.fail(EARG);
        return;
    }
    *result = call.bus().srq() ? 1 : 0;
    call.result(std::to_string(*result));
    call.succeed(CMPL | call.driver().boardBits());
}

void WaitSRQ(Call &call, int board, short *result)
{
    const auto b = boardOf(call, board);
    if (b == nullptr)
        return;
    if (result == nullptr) {
        call.fail(EARG);
        return;
    }
    // The wait has three ends: SRQ seen gives 1, time running out gives 0 with TIMO added to an
    // otherwise complete status, and an abort fails with EABO and leaves result unwritten.
    const Call::Waited waited = call.wait(*b, false, [&] { return call.bus().srq(); });
    if (waited == Call::Waited::aborted) {
        call.fail(EABO);
        return;
    }
    *result = waited == Call::Waited::done ? 1 : 0;
    call.result(std::to_string(*result));
    call.succeed(CMPL | call.driver().boardBits() | (waited == Call::Waited::done ? 0 : TIMO));
}

// An empty list triggers whoever is addressed to listen already.
void TriggerList(Call &call, int board, const Addr4882_t *addresses) { listOrBus(call, board, addresses, GET, GET); }

void Trigger(Call &call, int board, Addr4882_t address)
{
    // With NOADDR as the address the list is empty, and GET goes out without changing who is
    // addressed.
    const Addr4882_t list[] = {address, NOADDR};
    TriggerList(call, board, list);
}

void PPoll(Call &call, int board, short *result)
{
    if (boardOf(call, board) == nullptr)
        return;
    if (result == nullptr) {
        call.fail(EARG);
        return;
    }
    *result = 0;  // nobody on this bench responds to a parallel poll
    call.succeed(CMPL | call.driver().boardBits());
}

void PPollConfig(Call &call, int board, Addr4882_t /*address*/, int /*line*/, int /*sense*/)
{
    // The board is checked first here and in the other unsupported routines below, so a bad board
    // index is reported as such and not as ECAP.
    if (boardOf(call, board) == nullptr)
        return;
    call.note("the instrument has no parallel poll response to configure");
    call.fail(ECAP);
}

// PPU goes to the whole bus, so the address list is ignored and neither checked nor addressed.
void PPollUnconfig(Call &call, int board, const Addr4882_t * /*addresses*/) { busCommand(call, board, PPU); }

void PassControl(Call &call, int board, Addr4882_t /*address*/)
{
    if (boardOf(call, board) == nullptr)
        return;
    call.note("no device on this bench can take control");
    call.fail(ECAP);
}

void ResetSys(Call &call, int board, const Addr4882_t * /*addresses*/)
{
    if (boardOf(call, board) == nullptr)
        return;
    call.note("the instrument is not an IEEE 488.2 device: it has no *RST");
    call.fail(ECAP);
}

void TestSys(Call &call, int board, const Addr4882_t * /*addresses*/, short * /*results*/)
{
    if (boardOf(call, board) == nullptr)
        return;
    call.note("the instrument is not an IEEE 488.2 device: it has no *TST?");
    call.fail(ECAP);
}

}  // namespace sim::calls
