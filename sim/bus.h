#pragma once
// Interface board 0 of the simulated bench with its one instrument: descriptors, addressing, END,
// timeouts, the status word, the fault script and the transcript. This is where driver behaviour
// lives; the exported ABI only marshals into it, and the instrument only sees bytes.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "sim/instrument.h"
#include "sim/settings.h"

namespace sim {

struct Status {
    int sta = 0;
    int err = 0;
    int cnt = 0;
};

class Bus {
public:
    // transcript may be null; the bus writes one line per call to it and flushes it.
    Bus(Settings settings, std::unique_ptr<Instrument> instrument, std::FILE *transcript);
    // A bench whose settings were refused: board 0 is not there, so every ibdev fails with ENEB.
    static Bus unavailable();

    // The driver's operations. Each returns what the driver returns (the descriptor for ibdev, the
    // status word otherwise) and leaves its outcome in status().
    int ibdev(int board_index, int pad, int sad, int tmo, int eot, int eos);
    int ibclr(int ud);
    int ibwrt(int ud, const void *buf, long count);
    int ibrd(int ud, void *buf, long count);
    int ibonl(int ud, int v);

    const Status &status() const { return status_; }

private:
    // What addressing needs of a descriptor; the I/O settings are checked when it is opened.
    struct Device {
        int pad = 0;
        int sad = 0;
        int tmo = 0;  // the I/O timeout code
    };

    Bus() = default;  // no instrument: the refused bench, without board 0
    Device *device(int ud);
    bool listening(const Device &device) const;
    // The checks every call on a descriptor makes, in the order a driver makes them. Each one that
    // fails has set the status (and the note) already.
    Device *admit(const std::string &op, int ud, std::string &note);  // the fault script, then the descriptor
    bool validBuffer(const void *buf, long count);
    bool hasListener(const Device &device, std::string &note);
    // Counts this call of op and, when the script makes it fail, sets its status and note.
    bool failsAsScripted(const std::string &op, std::string &note);
    void finish(int sta, int err, int cnt);
    // A call that timed out on the descriptor takes the timeout's whole period, when the bench runs
    // in real time; otherwise it returns at once.
    void waitOutTimeout(const Device &device) const;
    // A call of op that succeeded reports the count the script gives it, if the script names it.
    void miscountAsScripted(const std::string &op, std::string &note);
    void log(const std::string &call, const std::string &result, const std::string &note = {});

    Settings settings_;
    std::unique_ptr<Instrument> instrument_;
    std::FILE *transcript_ = nullptr;
    std::map<int, Device> devices_;
    int nextDescriptor_ = 16;  // 0 to 15 stay free for board descriptors
    std::map<std::string, long> calls_;
    std::string talkerOutput_;  // what the instrument has sent but no read has taken yet
    bool transcriptFailed_ = false;
    Status status_;
};

// Bytes as a C string literal, for the transcript: "R0X", "NDCA+3.0000E-10\r\n".
std::string quoted(std::string_view bytes);

// The bus of this process, set up from the GPIB_SIM_* environment at the first call. Settings that
// are refused are named on stderr, and the bench then has no board 0.
Bus &processBus();

}  // namespace sim
