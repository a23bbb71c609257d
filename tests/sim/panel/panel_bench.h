// SPDX-License-Identifier: MIT
#pragma once
// A bench for the front panel page's tests: the picoammeter and another device on one board, and a
// program's side of the meter.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/bus/board.h"
#include "sim/instruments/picoammeter.h"

namespace panel_bench {

using sim::Picoammeter;

// A device that is not the meter, with something to show.
class Other final : public sim::Instrument {
public:
    std::string listen(std::string_view bytes, bool /*end*/) override { return "took " + std::string(bytes); }
    Message talk() override
    {
        Message m;
        m.bytes = "42\n";
        return m;
    }
    void clear() override {}
    std::string describe() override { return "voltage 1.5"; }
    std::string lastExchange() const override { return "took \"V?\", sent \"1.5\""; }
};

// A bench of the picoammeter at 22 and another device at 5, in instant time.
inline std::shared_ptr<sim::Board> bench()
{
    std::vector<sim::Station> stations(2);
    stations[0].pad = 22;
    stations[0].name = "instrument";
    stations[0].device = sim::makePicoammeter(sim::Circuit{});
    stations[1].pad = 5;
    stations[1].name = "dmm";
    stations[1].device = std::make_unique<Other>();
    return std::make_shared<sim::Board>(sim::Bus(std::move(stations), true));
}

inline Picoammeter &meterOf(sim::Board &board) { return dynamic_cast<Picoammeter &>(*board.bus.stations()[0].device); }

// A program's write to the meter, as the bus hands it over (it also puts the meter in remote).
inline void programWrites(sim::Board &board, const std::string &text) { (void)meterOf(board).listen(text); }
// What a program reads from the meter next.
inline std::string programReads(sim::Board &board) { return meterOf(board).talk().bytes; }

}  // namespace panel_bench
