// SPDX-License-Identifier: MIT
#pragma once
// The bus of board 0: its lines, who is addressed to listen and to talk, and the devices on it. It
// carries command bytes (with ATN) and data bytes between the controller and the devices, and knows
// nothing of descriptors, status words or time: the calls in sim/calls_*.cpp do.
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/common/quoted.h"
#include "sim/instruments/instrument.h"

namespace sim {

// One device at its address, with what it has sent that nobody has read yet.
struct Station {
    int pad = 0;
    int sad = 0;       // 0: a device with a primary address only
    std::string name;  // for the transcript
    std::unique_ptr<Instrument> device;

    std::string output;                // sent, not yet read: addressing never loses it
    bool outputEnd = true;             // END comes with the last byte of output
    std::deque<unsigned char> polled;  // status bytes the automatic poll took from it
    bool listening = false;
    bool talking = false;
};

class Bus {
public:
    // powered: the devices are switched on; a bus without a powered device takes no command bytes.
    Bus(std::vector<Station> stations, bool powered);

    // Somebody handshakes command bytes: at least one powered device is on the bus.
    bool takesCommands() const { return powered_ && !stations_.empty(); }
    // The device that answers at this address, or null. A device with a primary address only
    // answers whatever secondary address follows.
    Station *at(int pad, int sad);
    std::vector<Station> &stations() { return stations_; }

    // Command bytes, sent with ATN. Returns what they did, in words, when noting (else empty).
    std::string command(std::string_view bytes, bool noting);
    // The devices that listen now, and the one that talks.
    const std::vector<Station *> &listeners();
    Station *talker();
    bool boardListens() const { return boardListens_; }
    bool boardTalks() const { return boardTalks_; }
    void dataMode() { atn_ = false; }

    // The controller's own lines.
    bool ren() const { return ren_; }
    void setRen(bool on);
    bool atn() const { return atn_; }
    void setAtn(bool on) { atn_ = on; }
    bool serialPollMode() const { return serialPollMode_; }
    // Interface clear: every device unaddressed, serial poll mode left.
    void interfaceClear();
    // Every device switched off and on again: unaddressed, its unread output and polled status
    // bytes gone, back to its power-up state.
    void powerCycle();
    // A device drives SRQ.
    bool srq();

    // The bus as a bench switched off keeps it: REN, and each device with what it sent that nobody
    // read and the status bytes polled from it. Addressing is not kept: a bench switched on again
    // starts unaddressed, as after interface clear. restoreState takes a text of keptState's of a
    // bus with the same devices at the same addresses, checked whole: on failure nothing changed,
    // and it says what does not fit.
    std::string keptState() const;
    Result<> restoreState(std::string_view text);

private:
    // One command byte; what it did goes on the end of note, unless note is null.
    void one(unsigned char byte, std::string *note);
    // The bytes other than the addresses and their UNL and UNT.
    void other(unsigned char byte, std::string *note);
    void clearStation(Station &station);

    std::vector<Station> stations_;
    bool powered_;
    bool ren_ = true;
    bool atn_ = false;
    bool serialPollMode_ = false;
    bool boardListens_ = false;
    bool boardTalks_ = false;
    // The last primary address byte, which a secondary address byte completes.
    enum class Pending { none, listen, talk } pending_ = Pending::none;
    int pendingPad_ = -1;
    std::vector<Station *> listening_;  // listeners() keeps its answer here
};

}  // namespace sim
