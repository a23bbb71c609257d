// SPDX-License-Identifier: MIT
#pragma once
// The shared bench's server: one board (bus, devices, lock) for every program attached to it, and
// for each program a driver of its own (its descriptors, fault script and lying counts), as the
// kernel holds one bus and each process opens its own descriptors. Each connection is served by a
// thread of its own, so a call that waits gives the board to the others' calls as on a private
// bench. A program that goes away mid-call (killed) has its waits ended; no call is ever half made,
// since only the server changes the bench.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/session/session.h"
#include "sim/sharing/listener.h"
#include "sim/sharing/place.h"
#include "sim/sharing/shared_memory.h"
#include "sim/sharing/wire.h"

namespace sim::sharing {


// Someone who watches the bench from outside its programs (the front panel page): it is told each
// call's transcript line, may keep an idle bench on, and has an address the launcher hands out.
// Told of a call on the calling thread, after the call: it must take no lock a call holds, and
// never wait.
class Onlooker {
public:
    virtual ~Onlooker() = default;
    Onlooker() = default;
    Onlooker(const Onlooker &) = delete;
    Onlooker &operator=(const Onlooker &) = delete;
    // who: the program's pid, or a network client's address.
    virtual void called(const std::string &who, const std::string &line) noexcept = 0;
    // Someone is looking (a page is open): the bench stays on.
    virtual bool watching() const noexcept = 0;
    // Where to look, with what lets one in.
    virtual std::string address() const = 0;
    // For the status: where it is served, and whether anyone looks.
    virtual std::string state() const = 0;
};

// Runs act (a key pressed on the page) as a use of the bench, which keeps it on as a program's call
// does; false, with act not run, once the bench is switching itself off (its state already kept).
using WhileOn = std::function<bool(const std::function<void()> &act)>;

// Makes the onlooker of the bench on board the first time one is asked for; log writes a line in
// the bench's log; what it does to the bench it does through whileOn. Or why it cannot.
using OnlookerMaker = std::function<Result<std::unique_ptr<Onlooker>>(
    std::shared_ptr<Board> board, std::function<void(const std::string &)> log, WhileOn whileOn)>;

// The bench as a LAN/GPIB gateway (sim/gateway), made the first time the launcher asks for one:
// VISA programs on the network call the bench's devices, each client with a driver of its own on
// the bench as a program has.
class Gateway {
public:
    virtual ~Gateway() = default;
    Gateway() = default;
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;
    // The VISA resource names of the bench's devices, one a line.
    virtual std::string resources() const = 0;
    // What a client must be told because the portmapper cannot tell it; empty when it can.
    virtual std::string note() const = 0;
    // For the status: where it listens, how clients find it, its links.
    virtual std::string state() const = 0;
    // The portmapper's entry taken back: the process ends next, without destructors.
    virtual void end() noexcept = 0;
};

// Where the gateway listens (empty: loopback, any free port), which networks beyond loopback it
// serves, and the settings of a program's own its clients' connections have (empty: none), as the
// launcher asks.
struct GatewayAsked {
    std::string listen;
    std::vector<std::string> allow;
    std::string faults;      // GPIB_SIM_FAIL
    std::string miscounts;   // GPIB_SIM_COUNT
    std::string transcript;  // GPIB_SIM_TRANSCRIPT, a whole path
    bool operator==(const GatewayAsked &other) const
    {
        return listen == other.listen && allow == other.allow && faults == other.faults &&
               miscounts == other.miscounts && transcript == other.transcript;
    }
};

// What the bench gives its gateway: the board and the settings to make each client's driver on
// (the bench's, with the program's own the launcher asked for), the log, and where each client's
// calls go in the status and on the page.
struct GatewayHost {
    std::shared_ptr<Board> board;
    Settings settings;
    std::function<void(const std::string &)> log;
    std::function<void(const std::string &who, const std::string &lines)> called;
};
using GatewayMaker = std::function<Result<std::unique_ptr<Gateway>>(const GatewayAsked &asked, GatewayHost host)>;

// One call of a program's, from its frame (after the request's first byte) to its reply, made on
// the program's driver: the transcript's line of it, or why the frame does not add up (then
// nothing was called and the connection must end).
Result<std::string> serveCallFrame(Session &bench, Reader &r, Writer &w);

// One call a program wrote into its shared memory: its frame copied out before anything reads it,
// made on bench as serveCallFrame makes it, its reply written back. The transcript line, and the
// reply when it is longer than the memory (for the socket; else empty); or why the request is none
// (then the connection must end).
struct SharedCall {
    std::string line;
    std::string onSocket;
};
Result<SharedCall> serveSharedRequest(Session &bench, SharedMemory &memory);

class Server {
public:
    Server(const Settings &settings, std::vector<Station> stations, std::string identity, Place place,
           OnlookerMaker onlookerMaker = {}, GatewayMaker gatewayMaker = {});

    // Takes up the state the bench kept when it last switched off, if any; a file that cannot be
    // trusted, or does not fit the devices, is set aside and the bench starts at power-up. Says
    // which, or nothing when no state was kept.
    std::string resume();

    // Takes connections from listener until the bench ends: a stop ends the process from the
    // connection that asked; nobody attached for the idle time, from a thread of its own. Returns
    // only when it can take no more.
    void serve(Listener &listener);

    // The number of calls the status shows.
    static constexpr std::size_t kRecentCalls = 20;
    // The most connections served at once (each is a thread and a descriptor); one more is refused
    // with the reason.
    static constexpr int kMostConnections = 512;
    // The most the log grows in one run.
    static constexpr std::size_t kLogLimit = 1u << 20;

private:
    // A program attached to the bench: its driver session on the shared board, and who it is.
    struct Program {
        std::unique_ptr<sim::Session> session;
        long pid = 0;  // 0: a child its parent forked, not yet heard from
        long parentPid = 0;
        std::string name;
        int connections = 0;
        bool sharedMemory = false;  // its last connection's calls come through shared memory
    };

    void serveConnection(Link link, long peer);
    // One call the program wrote into its shared memory, answered there (or, longer than the
    // memory, on the socket); false when the connection must end (dropped, saying why).
    bool serveSharedCall(SharedMemory &memory, Channel &channel, const Program &attached,
                         const std::function<void(const std::string &)> &drop);
    // The hello's answer, with the connection's shared memory when sharing (the program that asked
    // for it) is not null and the system has it; false when the program is gone.
    bool welcomeWith(Channel &channel, const std::string &welcome, Program *sharing, SharedMemory &memory, long peer);
    // Whether the program wrote a request into its memory: spun for a while, then looked at once
    // more with the server's sleep said (after which the server sleeps in the socket).
    static bool sharedRequestCame(SharedMemory &memory);
    // The answer to a request of a connection that looks at the bench (the launcher's): false for
    // a request no look makes. A stop ends the process here.
    bool answerLook(Request request, Reader &r, Writer &w, Link link, long peer);
    // One line in the bench's log, about the program of process pid.
    void log(long pid, const std::string &what);
    // The program's session for a hello: its own, a forked program's copy of its parent's, or new.
    std::shared_ptr<Program> join(std::uint64_t token, std::uint64_t parent, long pid, std::string name,
                                  const Settings &settings);
    void leave(std::uint64_t token);
    std::string status();
    void powerCycle();
    // A key of the page's, pressed unless the bench is switching itself off (WhileOn).
    bool whileOn(const std::function<void()> &act);
    // A call's transcript lines, for the status and the page; who: a pid, or a client's address.
    void remember(const std::string &who, const std::string &lines);
    // The page's address, the page started at the first asking; or why there is none.
    Result<std::string> page();
    // The answer to a page request: 1 and the address, or 0 and why there is none.
    void answerPage(Writer &w);
    // The answer to a gateway request (the listening address and networks asked for): 1, the
    // resource names and what a client must be told; or 0 and why there is none.
    void answerGateway(Reader &r, Writer &w);
    // Once nobody has been attached for the idle time: the state kept, the bench closed, the
    // process ended. Returns if it never ends that way.
    void switchOffWhenIdle();
    bool switchingOff();

    std::shared_ptr<Board> board_;
    std::string identity_;
    Place place_;
    Listener *listener_ = nullptr;
    std::mutex programsLock_;
    std::map<std::uint64_t, std::shared_ptr<Program>> programs_;
    // Set once the bench is switching off: nobody joins any more (under programsLock_).
    bool ending_ = false;
    std::chrono::steady_clock::time_point quietSince_ = std::chrono::steady_clock::now();
    long idleSeconds_;
    // Held by whichever ends the process (a stop, or nobody attached), and never given back: the
    // other must not end it halfway through.
    std::mutex endLock_;
    std::string resumed_;  // what resume said, for the status
    std::string untold_;   // what the next program attached is told of it (under programsLock_)
    std::mutex recentLock_;
    std::deque<std::string> recent_;
    std::atomic<int> connections_{0};
    OnlookerMaker onlookerMaker_;
    std::mutex onlookerLock_;
    std::unique_ptr<Onlooker> ownOnlooker_;  // under onlookerLock_; never given up while serving
    std::atomic<Onlooker *> onlooker_{nullptr};
    Settings settings_;  // the gateway's clients' drivers are made with the bench's own
    GatewayMaker gatewayMaker_;
    std::mutex gatewayLock_;
    std::unique_ptr<Gateway> ownGateway_;  // under gatewayLock_; never given up while serving
    GatewayAsked gatewayAsked_;            // under gatewayLock_
    std::atomic<Gateway *> gateway_{nullptr};
    std::mutex logLock_;
    std::FILE *log_ = nullptr;
    std::size_t logged_ = 0;
};

}  // namespace sim::sharing
