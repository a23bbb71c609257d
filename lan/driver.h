// SPDX-License-Identifier: MIT
#pragma once
// The GPIB driver of a LAN/GPIB gateway: each call of the classic API as VXI-11 calls to the
// gateway that GPIB_LAN_GATEWAY names. A device descriptor is a link to gpib0,PAD[,SAD] on the
// gateway, board 0 the gateway's interface link (gpib0); the status words, iberr and ibcnt are the
// open driver's for the same outcome, a VXI-11 error becoming the GPIB error a program expects
// (errorOf). An operation a gateway cannot do fails with ECAP, never with a false success.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lan/client.h"
#include "rpc/vxi11.h"
#include "sim/session/driver.h"

namespace lan {

using gpib::Op;
using gpib::Status;

// The calls the driver makes on a gateway, each by a member function of its name; ibstop and
// gpib_error_string besides, which need no descriptor's lock. Every other operation fails with ECAP.
#define LAN_CALLS(CALL)                                                                                         \
    CALL(ibdev) CALL(ibfind) CALL(ibonl) CALL(ibwrt) CALL(ibrd) CALL(ibclr) CALL(ibtrg) CALL(ibloc) CALL(ibrsp) \
    CALL(ibtmo) CALL(ibeot) CALL(ibeos) CALL(ibsre) CALL(ibsic) CALL(ibcmd) CALL(ibask) CALL(ibconfig) CALL(ibwait)
// Their names, for the docs to be checked against.
const std::vector<std::string> &madeOperations();

// The GPIB error of a VXI-11 error, and whether the status says TIMO.
struct GpibError {
    int err;
    bool timeout;
};
GpibError errorOf(std::int32_t vxi11Error);

// The descriptors the open driver's library gives: board 0 is its own number, devices from 16 up.
inline constexpr int kFirstDevice = 16;
inline constexpr int kMostDescriptors = 1024;

class Driver final : public sim::Driver {
public:
    using Publisher = void (*)(const Status &);
    // On each board's gateway, or on none (its calls then fail with EDVR, saying why once, and
    // naming the gateway files it was read from).
    Driver(std::map<int, Result<Gateway>> boards, Publisher publish, std::vector<std::string> files = {});

    void perform(const sim::Invocation &call) noexcept override;
    Status status(Whose whose) const noexcept override;
    void beforeFork() noexcept override {}
    void afterForkInParent() noexcept override {}
    void afterForkInChild() noexcept override;

private:
    struct Descriptor {
        int ud = -1;
        int index = 0;  // its board's
        bool board = false;
        int pad = 0;
        int sad = 0;
        int tmo = 13;  // T10s
        bool eot = true;
        int eos = 0;
        std::int32_t lid = 0;  // 0: no link yet on this connection
        std::uint64_t generation = 0;
        std::uint32_t most = 1024;  // the gateway's maxRecvSize
        bool end = false;           // the last I/O ended with END: later calls show it, as the open driver's do
        std::optional<char> polled;  // a status byte ibwait's poll took, for the next ibrsp
        std::uint64_t srqOn = 0;     // the connection on which the gateway was asked to tell its requests
    };

    // The calls made, each its operation's arguments and its status (in the thread's status).
    int ibdev(int board, int pad, int sad, int tmo, int eot, int eos);
    int ibfind(const char *name);
    int ibonl(int ud, int online);
    int ibwrt(int ud, const void *buffer, GpibCount count);
    int ibrd(int ud, void *buffer, GpibCount count);
    int ibclr(int ud);
    int ibtrg(int ud);
    int ibloc(int ud);
    int ibrsp(int ud, char *poll);
    int ibtmo(int ud, int value);
    int ibeot(int ud, int value);
    int ibeos(int ud, int value);
    int ibsre(int ud, int value);
    int ibsic(int ud);
    int ibcmd(int ud, const void *commands, GpibCount count);
    int ibask(int ud, int option, int *value);
    int ibwait(int ud, int mask);
    int ibconfig(int ud, int option, int value);

    // The descriptor ud names, or EARG (the open driver's answer for a closed or never-opened one).
    Descriptor *find(int ud);
    // The descriptor's link on the current connection, made now if need be; or the failure, in the
    // thread's status.
    std::optional<std::int32_t> linkOf(Descriptor &d);
    // One call of the core channel on d's link with the descriptor's timeout, its results; or the
    // failure in the thread's status (the network's as EDVR with a line on stderr, the gateway's
    // errors as errorOf says).
    template <typename Resp, typename Parms>
    std::optional<Resp> ask(Descriptor &d, std::uint32_t procedure, Parms parms);
    template <typename Resp, typename Parms>
    std::optional<Resp> askOn(Client &client, std::uint32_t procedure, const Parms &parms, int ms);
    int ms(const Descriptor &d) const;

    // The interrupt channel that tells d's service requests (asked for now if need be); empty where
    // the gateway tells none (then ibwait polls); or the failure, in the thread's status.
    std::optional<std::shared_ptr<Interrupts>> interruptsFor(Descriptor &d);
    static std::string handleOf(int ud);
    // Whether a device requests service (its status byte, by a serial poll, kept for the next
    // ibrsp) or, for a board, the SRQ line is up; or the failure, in the thread's status.
    std::optional<bool> requesting(Descriptor &d);

    // clear, trigger and local: a generic call on ud's link.
    int generic(int ud, std::uint32_t procedure);
    // A command of the board's on the gateway's interface link.
    int docmd(int ud, std::int32_t command, const std::string &data);
    // The status of a call that ended with a VXI-11 error (or none).
    int outcome(const Descriptor &d, std::int32_t error);
    int succeed(const Descriptor &d, long count = -1);
    int fail(int err, int extra = 0, long count = -1);
    void tell(const std::string &why);

    // The client of d's board's gateway, or none (EDVR in the thread's status, said why).
    Client *clientOf(const Descriptor &d);

    // ibstop from another thread, while a call of the descriptor's waits (and holds lock_): by the
    // abort channel, on the link the descriptor has.
    int stop(int ud);
    void live(const Descriptor &d);

    std::vector<std::string> files_;
    std::map<int, std::unique_ptr<Client>> clients_;
    std::mutex liveLock_;
    std::map<int, std::pair<Client *, std::int32_t>> live_;  // ud: its link now (under liveLock_)
    std::map<int, std::string> unavailable_;  // why a board has no gateway
    Publisher publish_;
    std::mutex lock_;  // the descriptors
    std::map<int, Descriptor> descriptors_;
    mutable std::mutex lastLock_;
    Status last_{};
    std::atomic<bool> told_{false};
};

// The driver of this process, made at its first call from GPIB_LAN_GATEWAY; never destroyed.
Driver &processDriver(Driver::Publisher publish);

}  // namespace lan
