// SPDX-License-Identifier: MIT
#include "sim/bus/bus.h"

#include <algorithm>

#include "gpib/api/codes.h"
#include "sim/instruments/state_text.h"

namespace sim {
namespace {

// Models the bus as a list of stations, each with listen and talk flags, queued output and polled
// status bytes, beside the lines and the board's own addressing. command() sets ATN and feeds its
// bytes singly to one(), which handles primary addresses, UNL and UNT and passes the rest to
// other(). The flags set there are what listeners() and talker() look up, and both find nothing
// while the power is off. keptState() and restoreState() carry REN and the stations' contents as
// text, but no addressing.
std::string hexByte(unsigned byte)
{
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("0x") + kHex[(byte >> 4) & 0xf] + kHex[byte & 0xf];
}

// Adds what a command byte did to the note, when there is a note: nobody reads it otherwise.
void say(std::string *note, std::string_view what)
{
    if (note == nullptr || what.empty())
        return;
    if (!note->empty())
        *note += ", ";
    *note += what;
}

void sayAddress(std::string *note, const char *what, int pad) { say(note, what + std::to_string(pad)); }

}  // namespace

Bus::Bus(std::vector<Station> stations, bool powered) : stations_(std::move(stations)), powered_(powered) {}

// Plain loops here and in talker(): a bus has a device or two and every call asks, and find_if's
// unrolled search costs more than the looking.
Station *Bus::at(int pad, int sad)
{
    if (!powered_)
        return nullptr;
    // A station without a secondary address answers whatever secondary is asked for, while one
    // with a secondary needs an exact match. The first match wins, and the pointer is into
    // stations_.
    for (Station &s : stations_)
        // cppcheck-suppress useStlAlgorithm ; see above
        if (s.pad == pad && (s.sad == 0 || s.sad == sad))
            return &s;
    return nullptr;
}

const std::vector<Station *> &Bus::listeners()
{
    // The result is one member list refilled at each call, so a reference kept from an earlier
    // call shows the newer listeners.
    listening_.clear();
    for (Station &s : stations_)
        if (s.listening && powered_)
            listening_.push_back(&s);
    return listening_;
}

Station *Bus::talker()
{
    if (!powered_)
        return nullptr;
    for (Station &s : stations_)
        // cppcheck-suppress useStlAlgorithm ; see at()
        if (s.talking)
            return &s;
    return nullptr;
}

void Bus::setRen(bool on)
{
    ren_ = on;
    for (Station &s : stations_)
        s.device->remote(on);
}

void Bus::interfaceClear()
{
    // Only addressing and serial poll mode are reset. REN, queued output and polled bytes stay,
    // unlike in powerCycle(), which empties the queues.
    for (Station &s : stations_)
        s.listening = s.talking = false;
    boardListens_ = boardTalks_ = false;
    serialPollMode_ = false;
    pending_ = Pending::none;
}

void Bus::powerCycle()
{
    for (Station &s : stations_) {
        s.output.clear();
        s.outputEnd = true;
        s.polled.clear();
        s.listening = s.talking = false;
        s.device->powerCycle();
    }
    pending_ = Pending::none;
}

std::string Bus::keptState() const
{
    StateWriter w;
    // restoreState() reads these fields in exactly this order and under these names, so a change
    // here needs the same change there.
    w.put("ren", ren_);
    w.put("stations", stations_.size());
    for (const Station &s : stations_) {
        w.put("pad", s.pad);
        w.put("sad", s.sad);
        w.bytes("name", s.name);
        w.bytes("output", s.output);
        w.put("output-end", s.outputEnd);
        w.bytes("polled", std::string(s.polled.begin(), s.polled.end()));
        w.bytes("device", s.device->keptState());
    }
    return w.text();
}

Result<> Bus::restoreState(std::string_view text)
{
    // The largest a device's state may be: its queued replies, and some.
    constexpr std::size_t kMostState = std::size_t{64} << 20;
    StateReader r(text);
    bool renKept = true;
    std::size_t count = 0;
    if (!r.get("ren", renKept) || !r.get("stations", count, 0, static_cast<long long>(stations_.size())) ||
        count != stations_.size())
        return failure(r.ok() ? "it holds " + std::to_string(count) + " devices, the bench " +
                                    std::to_string(stations_.size())
                              : "the bus's " + r.why());
    struct Kept {
        std::string output;
        bool outputEnd = true;
        std::string polled;
        std::string device;
    };
    // Everything is parsed into this staging list first, so a text that is malformed or belongs to
    // another bench fails before any device is touched. Its size is the bench's own station count,
    // already matched against the text.
    std::vector<Kept> kept(count);
    for (std::size_t k = 0; k < count; ++k) {
        const Station &s = stations_[k];
        int pad = 0;
        int sad = 0;
        std::string name;
        // Address and name must equal the station's own, so state saved for one arrangement of
        // devices is not loaded into another. The name is read with the station's name length as
        // its limit, as a longer one could not match.
        if (!r.get("pad", pad, 0, 30) || !r.get("sad", sad, 0, 0x7e) || !r.bytes("name", name, s.name.size()) ||
            pad != s.pad || sad != s.sad || name != s.name || !r.bytes("output", kept[k].output, kMostState) ||
            !r.get("output-end", kept[k].outputEnd) || !r.bytes("polled", kept[k].polled, kMostState) ||
            !r.bytes("device", kept[k].device, kMostState))
            return failure(r.ok() ? "its device " + std::to_string(k + 1) + " is not " + s.name + " at address " +
                                        std::to_string(s.pad)
                                  : "the bus's " + r.why());
    }
    if (!r.done())
        return failure("the bus's " + r.why());
    // Each device takes its own state whole or not at all; one that refuses puts back those before it.
    std::vector<std::string> before;
    for (std::size_t k = 0; k < count; ++k) {
        // The state is taken before the attempt, so that a later refusal can undo this one. If
        // device 2 refuses, devices 0 and 1 get their old states back.
        before.push_back(stations_[k].device->keptState());
        if (Result<> taken = stations_[k].device->restoreState(kept[k].device); !taken.ok()) {
            for (std::size_t j = 0; j < k; ++j)
                (void)stations_[j].device->restoreState(before[j]);
            return failure("the state of " + stations_[k].name + " at address " + std::to_string(stations_[k].pad) +
                           " does not fit it: " + taken.error);
        }
    }
    // The bus's own fields change only once every device has accepted its state, which leaves them
    // untouched by a refusal. Addressing is not in the text, so it starts afresh.
    ren_ = renKept;
    for (std::size_t k = 0; k < count; ++k) {
        Station &s = stations_[k];
        s.output = std::move(kept[k].output);
        s.outputEnd = kept[k].outputEnd;
        s.polled.assign(kept[k].polled.begin(), kept[k].polled.end());
        s.listening = s.talking = false;
    }
    atn_ = false;
    serialPollMode_ = false;
    boardListens_ = boardTalks_ = false;
    pending_ = Pending::none;
    return {};
}

bool Bus::srq()
{
    if (!powered_)
        return false;
    bool any = false;
    // The device is asked before any is tested: with the operands swapped, the devices after the
    // first requester would not be asked at all.
    for (Station &s : stations_)
        any = s.device->requestsService() || any;
    return any;
}

void Bus::clearStation(Station &station)
{
    station.device->clear();
    station.output.clear();
    station.outputEnd = true;
    station.polled.clear();
}

std::string Bus::command(std::string_view bytes, bool noting)
{
    // ATN is left set when the bytes are done; nothing in this method lowers it.
    atn_ = true;
    std::string note;
    for (const char c : bytes)
        one(static_cast<unsigned char>(c), noting ? &note : nullptr);
    return note;
}

void Bus::one(unsigned char byte, std::string *note)
{
    // Addressing comes with every transfer: it says what it did apart, and only when noted.
    if (byte >= LAD && byte < UNL) {
        // The offset from LAD is the primary address, so LAD + 5 addresses 5. A station with a
        // secondary address does not listen yet: it waits for the secondary byte that other()
        // handles.
        const int pad = byte - LAD;
        for (Station &s : stations_)
            if (s.pad == pad && s.sad == 0)
                s.listening = true;
        // Primary address 0 is the board's own, so it is tracked in a flag and not as a station.
        boardListens_ = boardListens_ || pad == 0;
        pending_ = Pending::listen;
        pendingPad_ = pad;
        if (note != nullptr)
            sayAddress(note, "LAD ", pad);
        return;
    }
    if (byte == UNL) {
        for (Station &s : stations_)
            s.listening = false;
        boardListens_ = false;
        pending_ = Pending::none;
        say(note, "UNL");
        return;
    }
    if (byte >= TAD && byte < UNT) {
        const int pad = byte - TAD;
        // One talker at a time: addressing another unaddresses the last.
        for (Station &s : stations_)
            s.talking = s.pad == pad && s.sad == 0;
        boardTalks_ = pad == 0;
        // Remembers which kind of primary address came last and for which pad, as a secondary byte
        // carries neither.
        pending_ = Pending::talk;
        pendingPad_ = pad;
        if (note != nullptr)
            sayAddress(note, "TAD ", pad);
        return;
    }
    if (byte == UNT) {
        for (Station &s : stations_)
            s.talking = false;
        boardTalks_ = false;
        pending_ = Pending::none;
        say(note, "UNT");
        return;
    }
    other(byte, note);
}

void Bus::other(unsigned char byte, std::string *note)
{
    const auto eachListener = [&](const char *name, auto &&action) {
        say(note, name);
        for (Station &s : stations_) {
            if (s.listening && powered_) {
                // The action runs whether or not there is a note; only its text depends on one.
                const std::string did = action(s);
                if (note != nullptr)
                    *note += ", " + s.name + ": " + did;
            }
        }
    };
    if (byte >= SAD && byte < 0x7f) {
        for (Station &s : stations_) {
            // A station keeps its secondary address as the whole command byte, so it is compared
            // without subtracting SAD. The pending state survives a secondary byte: after LAD 5,
            // bytes 0x61 and 0x62 make both of those stations at pad 5 listen. With nothing
            // pending, the byte addresses nobody.
            if (s.pad != pendingPad_ || s.sad != byte)
                continue;
            if (pending_ == Pending::listen)
                s.listening = true;
            else if (pending_ == Pending::talk)
                s.talking = true;
        }
        if (note != nullptr)
            say(note, "secondary " + hexByte(byte));
        return;
    }
    // Any other command ends the addressing sequence, so a secondary byte after it no longer
    // applies to the earlier primary address.
    pending_ = Pending::none;
    switch (byte) {
    case GTL:
        eachListener("GTL", [](Station &s) {
            s.device->goToLocal();
            return std::string("to local");
        });
        return;
    case SDC:
        eachListener("SDC", [this](Station &s) {
            clearStation(s);
            return std::string("device clear");
        });
        return;
    case DCL:
        say(note, "DCL");
        // DCL reaches every station, addressed or not, where SDC goes through eachListener and
        // clears the listeners alone.
        for (Station &s : stations_) {
            if (!powered_)
                break;
            clearStation(s);
            if (note != nullptr)
                *note += ", " + s.name + ": device clear";
        }
        return;
    case GET: eachListener("GET", [](Station &s) { return s.device->trigger(); }); return;
    case LLO:
        say(note, "LLO");
        for (Station &s : stations_)
            if (powered_)
                s.device->lockOut();
        return;
    case SPE:
        serialPollMode_ = true;
        say(note, "SPE");
        return;
    case SPD:
        serialPollMode_ = false;
        say(note, "SPD");
        return;
    case PPC: say(note, "PPC, no parallel poll response to configure"); return;
    case PPU: say(note, "PPU"); return;
    default:
        // The test spares building the text when nobody reads it; say() would drop it, but only
        // after it was made.
        if (note != nullptr)
            say(note, "command " + hexByte(byte) + " ignored");
        return;
    }
}

}  // namespace sim
