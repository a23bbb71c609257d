#pragma once
// The simulated driver's behaviour: interface board 0 of the bench with its instrument, behind every
// operation of the classic GPIB API. Descriptors, the bus lines and addressing, END and EOS, timeouts,
// status words and counts, serial polls and the automatic poll, the fault script and the transcript
// all live here; the exported ABI only marshals into it (sim/exports.cpp), and the instrument only
// sees bus traffic.
//
// Every operation takes the one lock of the bus, so calls from several threads are safe; each
// leaves its outcome as the calling thread's status, the process's last status and, for ibrda,
// ibwrta and ibcmda, the asynchronous status.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "gpib/operations.h"
#include "sim/instrument.h"
#include "sim/settings.h"

namespace sim {

using gpib::Status;

class Bus {
public:
    // transcript may be null; the bus writes what every call did to it. Without an instrument (a
    // bench whose settings were refused) there is no board 0, so every ibdev fails with ENEB.
    Bus(Settings settings, std::unique_ptr<Instrument> instrument, std::FILE *transcript);
    ~Bus();
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    // One member per operation of the table, with its parameters and result.
#define SIM_DECLARE_STATUS(name, parameters, arguments) int name parameters;
#define SIM_DECLARE_TEXT(name, parameters, arguments) const char *name parameters;
#define SIM_DECLARE_ROUTINE(name, parameters, arguments) void name parameters;
    GPIB_OPERATIONS(SIM_DECLARE_STATUS, SIM_DECLARE_STATUS, SIM_DECLARE_ROUTINE, SIM_DECLARE_TEXT)
#undef SIM_DECLARE_STATUS
#undef SIM_DECLARE_TEXT
#undef SIM_DECLARE_ROUTINE

    // The calling thread's last call, the last call of any thread, the last asynchronous call.
    Status threadStatus() const;
    Status lastStatus() const;
    Status asyncStatus() const;

private:
    class Call;
    struct Descriptor;

    // Descriptors and their checks; each failing check has set the call's status already.
    Descriptor *find(int ud);
    Descriptor *anyDescriptor(Call &call, int ud);
    Descriptor *deviceDescriptor(Call &call, int ud);
    Descriptor *boardDescriptor(Call &call, int ud);
    bool validBuffer(Call &call, const void *buf, long count);

    // The data and command transfers behind the synchronous and asynchronous calls.
    int write(const char *op, int ud, const void *buf, GpibCount count, bool async);
    int read(const char *op, int ud, void *buf, GpibCount count, bool async);
    int sendCommands(const char *op, int ud, const void *commandBytes, GpibCount count, bool async);
    int deviceCommand(const char *op, int ud, int commandByte);  // ibclr, ibtrg: one addressed command
    void log(const Call &call);

    // The bus itself.
    bool present(int pad, int sad) const;  // a device that answers at this address
    bool commandsAccepted(int pad, int sad) const;
    std::string command(unsigned char byte);  // one command byte with ATN; what it did
    std::string commands(std::string_view bytes);
    void autopoll();
    int boardBits() const;
    int deviceBits(const Descriptor &device) const;
    int bitsOf(const Descriptor &d) const;  // the board's or the device's, as d is
    // Reads from the addressed talker into buf until count, END or the EOS byte; the status says how
    // it ended. A talker that never sends the rest makes it time out.
    void receive(Call &call, const Descriptor &d, char *buf, long count, int eos);
    void transmit(Call &call, const Descriptor &d, std::string_view bytes, bool end);
    // A wait that ends by the timeout takes the descriptor's period when the bench runs in real time.
    void waitOutTimeout(Call &call, int tmo);
    bool waitFor(Call &call, int tmo, bool untilTimeout, const std::function<bool()> &done);
    int serialPoll(Call &call, const Descriptor &board, int pad, int sad, unsigned char &byte);
    int addressedCall(Call &call, Descriptor &d, std::string_view commands);  // device-level commands
    // UNL and each address of the list as a listener; nothing when one of them cannot take the
    // commands (the call has failed with ENOL then).
    std::optional<std::string> listenersFrom(Call &call, const Addr4882_t *addresses);
    std::string addressList(const Addr4882_t *addresses) const;  // for the transcript

    Settings settings_;
    std::unique_ptr<Instrument> instrument_;
    std::FILE *transcript_ = nullptr;
    bool transcriptFailed_ = false;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<int, std::unique_ptr<Descriptor>> descriptors_;
    int nextDescriptor_ = 16;  // 0 to 15 are the boards
    std::map<std::string, long> calls_;

    // The lines and addressing of board 0's bus.
    bool ren_ = true;
    bool atn_ = false;
    bool llo_ = false;
    bool serialPollMode_ = false;
    std::set<int> listeners_;  // primary addresses addressed to listen
    int talker_ = -1;          // the primary address addressed to talk, or -1
    std::string talkerOutput_;  // what the instrument has sent but no read has taken yet
    bool talkerEnd_ = true;     // END comes with the last byte of talkerOutput_
    std::deque<unsigned char> polled_;  // status bytes the automatic poll took from the instrument

    Status last_;
    Status async_;
};

// Bytes as a C string literal, for the transcript: "R0X", "NDCA+3.0000E-10\r\n".
std::string quoted(std::string_view bytes);

// The bus of this process, set up from the GPIB_SIM_* environment at the first call. Settings that
// are refused are named on stderr, and the bench then has no board 0.
Bus &processBus();

}  // namespace sim
