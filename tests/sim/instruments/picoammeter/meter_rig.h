// SPDX-License-Identifier: MIT
#pragma once
// The picoammeter on a bench of its own, driven from the bus's side of the instrument interface
// (bytes in, bytes out, trigger, serial poll, the SRQ line, REN) as a client's calls reach it,
// with a clock the test moves by hand.
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/instruments/picoammeter.h"

namespace meter_test {

using namespace std::chrono_literals;
using Error = sim::Picoammeter::Error;

class MeterRig {
public:
    explicit MeterRig(const sim::Circuit &circuit = {}, bool realTime = false)
    {
        sim::PicoammeterOptions options;
        options.realTime = realTime;
        options.clock = [this] { return now; };
        device = sim::makePicoammeter(circuit, options);
    }
    MeterRig(const MeterRig &) = delete;
    MeterRig &operator=(const MeterRig &) = delete;

    void write(const std::vector<std::string> &writes)
    {
        for (const std::string &bytes : writes)
            device->listen(bytes);
    }
    std::string write(std::string_view bytes) { return device->listen(bytes); }
    std::string read() { return device->talk().bytes; }
    // What the next talk sends after this command, without its terminator: a status word, mostly.
    std::string ask(std::string_view command)
    {
        write(command);
        std::string reply = read();
        while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n'))
            reply.pop_back();
        return reply;
    }
    int poll() { return device->serialPoll(); }
    bool srq() { return device->requestsService(); }
    void wait(std::chrono::steady_clock::duration time) { now += time; }

    sim::Time now{};
    std::unique_ptr<sim::Instrument> device;
};

// The commands of the bench program's run: zero correction, then the source on at 0.300 V.
inline const std::vector<std::string> kRun = {"R0X", "C2X", "C0X", "O1X", "V0.300X"};

inline std::vector<std::string> operator+(std::vector<std::string> writes, const std::vector<std::string> &more)
{
    writes.insert(writes.end(), more.begin(), more.end());
    return writes;
}

// The machine status word of the factory setup, with the fields named changed: u0({"R3", "M137"}).
inline std::string u0(std::initializer_list<std::string_view> changes = {})
{
    std::string word = "487A0B0C1D0F0G0K0M000N000O0P0R0S1T0V01Y0Z0";
    for (const std::string_view change : changes) {
        const std::size_t at = word.find(change[0], 3);
        word.replace(at, change.size(), change);
    }
    return word;
}

// The error word with these flags raised.
inline std::string u1(std::initializer_list<Error> flags = {})
{
    std::string word = "487" + std::string(sim::Picoammeter::kErrorCount, '0');
    for (const Error flag : flags)
        word[3 + static_cast<std::size_t>(flag)] = '1';
    return word;
}

}  // namespace meter_test
