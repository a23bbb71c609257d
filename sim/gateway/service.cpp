// SPDX-License-Identifier: MIT
#include "sim/gateway/service.h"

#include <algorithm>
#include <array>

#include "rpc/message.h"
#include "rpc/record.h"
#include "rpc/vxi11.h"

namespace sim::gateway {
namespace {

namespace vxi11 = rpc::vxi11;
using Clock = std::chrono::steady_clock;

// How often a waiting thread looks whether the gateway is closing, and the bus whether SRQ rose.
constexpr int kLookEvery = 200;
// A rise of SRQ is noticed at the first look after it, so this bounds the usual delay before
// clients are told. The thread also sees stopping_ only between these sleeps.
constexpr auto kSrqEvery = std::chrono::milliseconds(20);

// The connection whose call this thread is making, for the bench's departure check.
thread_local const Socket *callerSocket = nullptr;

// Bench::driver takes a plain function pointer, which can carry no socket, so the socket comes
// from the thread-local set by serve(). On a thread that serves no connection this says false.
bool callerDeparted() { return callerSocket != nullptr && callerSocket->peerGone(); }

// Between 0 and kLookEvery: 5000 ms left gives 200, 50 gives 50, and a moment already past gives
// 0. Callers wait in short slices and look at their conditions again between them.
int millisecondsLeft(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, kLookEvery)) : 0;
}

std::string programMismatch(std::uint32_t xid, std::uint32_t version)
{
    rpc::XdrWriter versions;
    versions.u32(version);
    versions.u32(version);
    return rpc::replyOf(xid, rpc::Accepted::programMismatch, versions.bytes());
}

}  // namespace

bool Network::holds(std::uint32_t peer) const
{
    // Shifting a 32-bit value by 32 is undefined, so 0 bits has a case of its own, whose mask 0
    // holds every peer. With 24 bits the shift is 8 and the mask 0xffffff00; with 32 the shift is
    // 0 and only the exact address matches.
    const std::uint32_t mask = bits == 0 ? 0 : ~0U << (32 - bits);
    return (peer & mask) == (address & mask);
}

Result<Network> readNetwork(std::string_view text)
{
    const std::size_t slash = text.find('/');
    const auto refused = [text] { return failure("'" + std::string(text) + "' is no network ADDRESS/BITS"); };
    // At most two digits may follow the slash, so the sum below cannot pass 99 and needs no
    // overflow check; 33 to 99 are refused afterwards.
    if (slash == std::string_view::npos || slash + 1 == text.size() || text.size() - slash - 1 > 2)
        return refused();
    int bits = 0;
    for (const char c : text.substr(slash + 1)) {
        if (c < '0' || c > '9')
            return refused();
        bits = bits * 10 + (c - '0');
    }
    const Result<Endpoint> address = readEndpoint(text.substr(0, slash));
    // A port makes no sense for a network, so an address that carries one is refused.
    if (!address.ok() || address.value->port != 0 || bits > 32)
        return refused();
    return Network{address.value->address, bits};
}

Service::Service(Options options, Bench bench) : options_(std::move(options)), bench_(std::move(bench)) {}

Result<std::unique_ptr<Service>> Service::start(Options options, Bench bench)
{
    std::unique_ptr<Service> service(new Service(std::move(options), std::move(bench)));
    Service &s = *service;
    // Both channels must listen before any thread starts or the portmapper is told, so a port in
    // use fails the start with nothing to take back.
    Result<Socket> coreListening = Socket::listenTcp(s.options_.listen);
    if (!coreListening.ok())
        return failure(coreListening.error);
    Result<Socket> abortListening = Socket::listenTcp({s.options_.listen.address, 0});
    if (!abortListening.ok())
        return failure(abortListening.error);
    s.coreListener_ = std::move(*coreListening.value);
    s.abortListener_ = std::move(*abortListening.value);
    // Read back from the socket because the port asked for may be 0; the portmapper and each Core
    // must be given the port really bound.
    s.core_ = s.coreListener_.local();
    s.abort_ = s.abortListener_.local();
    if (s.options_.portmapper) {
        // The reference stays good after start() returns: the Service lives on the heap, and only
        // the pointer to it moves. The portmapper's UDP thread calls allowed() from here on.
        s.portmapper_ = std::make_unique<Portmapper>(s.options_.listen, s.core_.port,
                                                     [&s](std::uint32_t peer) { return s.allowed(peer); });
        // Open only when the bench serves port 111 itself. Its TCP connections then go through
        // acceptOn() like the others, with the same limits.
        s.portmapListener_ = s.portmapper_->takeTcp();
    }
    try {
        s.listeners_.emplace_back([&s] { s.acceptOn(s.coreListener_, Channel::core); });
        s.listeners_.emplace_back([&s] { s.acceptOn(s.abortListener_, Channel::abort); });
        if (s.portmapListener_.open())
            s.listeners_.emplace_back([&s] { s.acceptOn(s.portmapListener_, Channel::portmapper); });
        s.interrupts_ = std::thread([&s] { s.tellServiceRequests(); });
    } catch (...) {
        // Returning destroys the service, whose destructor stops and joins the listeners already
        // started.
        return failure("no thread to serve it with");
    }
    return service;
}

Service::~Service()
{
    // The accepting threads are joined before the connections are touched, so none can be added to
    // the list after its sockets have been shut down. Each sees the flag within one kLookEvery
    // wait.
    stopping_ = true;
    for (std::thread &listener : listeners_)
        if (listener.joinable())
            listener.join();
    if (interrupts_.joinable())
        interrupts_.join();
    {
        const std::lock_guard<std::mutex> guard(connectionsLock_);
        for (Connection &c : connections_)
            c.socket.shutdown();
    }
    // The calls waiting on the bench end too, so that each connection's thread can.
    links_.abortAll();
    const std::lock_guard<std::mutex> guard(connectionsLock_);
    for (Connection &c : connections_)
        if (c.thread.joinable())
            c.thread.join();
    connections_.clear();
}

void Service::end() noexcept
{
    if (portmapper_)
        portmapper_->end();
}

bool Service::allowed(std::uint32_t address) const
{
    // Loopback is served whatever the options say, so an empty list means this machine only. The
    // options do not change after start, so the threads read them without a lock.
    return isLoopback(address) ||
           std::any_of(options_.allow.begin(), options_.allow.end(),
                       [address](const Network &network) { return network.holds(address); });
}

void Service::reap()
{
    const std::lock_guard<std::mutex> guard(connectionsLock_);
    for (auto c = connections_.begin(); c != connections_.end();) {
        if (!c->done.load()) {
            ++c;
            continue;
        }
        // Joining while holding connectionsLock_ works because done is set only after serve() has
        // returned, when the thread no longer needs that lock.
        c->thread.join();
        c = connections_.erase(c);
    }
}

void Service::acceptOn(const Socket &listener, Channel channel)
{
    while (!stopping_.load()) {
        if (listener.readable(kLookEvery) != Socket::Ready::yes)
            continue;
        Endpoint peer;
        Socket accepted = listener.accept(peer);
        if (!accepted.open())
            continue;
        // The address is known only once the connection is accepted, so a refused peer sees it
        // open and then close as the local socket goes out of scope.
        if (!allowed(peer.address)) {
            bench_.log("gateway: refused " + peer.text() + ", which is in no network allowed (--allow)");
            continue;
        }
        // Called before the lock is taken, since reap() takes the same non-recursive mutex, and
        // before the count, so that connections already ended do not use up places.
        reap();
        const std::lock_guard<std::mutex> guard(connectionsLock_);
        // Counted over all the channels together: with 64 in the list, the next connection is
        // refused whichever port it came to.
        if (connections_.size() >= static_cast<std::size_t>(kMostConnections)) {
            // Closed at once: the client's call fails now rather than waits for its timeout.
            bench_.log("gateway: refused " + peer.text() + ": " + std::to_string(kMostConnections) +
                       " connections served already");
            continue;
        }
        // A list, because each thread keeps a reference to its own Connection, and these must not
        // move when others are added or erased.
        connections_.emplace_back();
        Connection &c = connections_.back();
        c.socket = std::move(accepted);
        c.peer = peer;
        c.channel = channel;
        try {
            // Started with the lock still held and the fields already filled in. Even if serve()
            // ends at once, reap() cannot look at the entry before c.thread has been assigned.
            c.thread = std::thread([this, &c] {
                serve(c);
                c.done = true;
            });
        } catch (...) {
            connections_.pop_back();
        }
    }
}

void Service::serve(Connection &c)
{
    callerSocket = &c.socket;
    const std::string client = c.peer.text();
    try {
        if (c.channel == Channel::core) {
            // Made before taking the lock, so that opening a driver does not hold up accepting or
            // the interrupt thread. Only the pointer is published under the lock, because
            // tellServiceRequests() reads it.
            auto made = std::make_shared<Core>(bench_.driver(&callerDeparted), links_,
                                               Core::Setup{options_.instrumentAddress, abort_.port},
                                               Core::Client{client, c.peer.address});
            const std::lock_guard<std::mutex> guard(connectionsLock_);
            c.core = std::move(made);
        }
        rpc::RecordReader reader(kLongestRecord);
        std::array<char, 1U << 16> buffer{};
        bool spoken = false;
        // When the connection was last heard from whole (or began), and when its record began.
        Clock::time_point quiet = Clock::now();
        Clock::time_point began = quiet;
        std::string why;
        while (!stopping_.load() && why.empty()) {
            // A client keeps its connections while it has links: the core channel once it has
            // spoken, the abort channel (opened before the abort it may never need) while the
            // client holds a link.
            const bool idleAllowed = (spoken && c.channel == Channel::core) ||
                                     (c.channel == Channel::abort && links_.anyFrom(c.peer.address));
            // A record begun has 5 s from its first bytes, and later bytes do not extend that.
            // Between records a core connection has 5 s until its first record and 30 minutes
            // after it. An abort connection falls back to 5 s when its client's last link goes, so
            // one quiet for longer is dropped at the next look.
            const Clock::time_point until =
                reader.inRecord() ? began + kRecordTime : quiet + (idleAllowed ? Clock::duration(kIdleTime) : kRecordTime);
            if (Clock::now() >= until) {
                why = reader.inRecord() ? "a record begun did not come whole within " : "nothing came within ";
                why += reader.inRecord() || !idleAllowed ? std::to_string(kRecordTime.count()) + " s"
                                                         : std::to_string(kIdleTime.count()) + " minutes";
                break;
            }
            // The wait is cut into slices of at most kLookEvery, so that stopping_ and the
            // client's links are looked at again while nothing arrives.
            const Socket::Ready ready = c.socket.readable(millisecondsLeft(until));
            if (ready == Socket::Ready::failed)
                break;
            if (ready == Socket::Ready::no)
                continue;
            const long n = c.socket.receive(buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0)
                continue;
            // Noted before add() changes it: the record's clock starts only when these bytes begin
            // a new record, not when they continue one.
            const bool inRecord = reader.inRecord();
            if (const Result<> added = reader.add({buffer.data(), static_cast<std::size_t>(n)}); !added.ok()) {
                why = added.error;
                break;
            }
            if (!inRecord)
                began = Clock::now();
            // One receive may bring several records, or the end of one and the start of the next;
            // the whole ones are answered in the order they came.
            while (std::optional<std::string> record = reader.next()) {
                spoken = true;
                std::string reply;
                const bool goesOn = answer(c, *record, reply);
                // Taken right after the call and on the same thread, because the captured lines
                // belong to the thread that made the call.
                if (c.channel == Channel::core)
                    if (std::string lines = bench_.takeLines(); !lines.empty())
                        bench_.called(client, lines);
                if (!goesOn) {
                    why = "what it sent is no RPC call";
                    break;
                }
                if (!reply.empty() && !c.socket.sendAll(rpc::recordOf(reply),
                                                        static_cast<int>(kRecordTime.count()) * 1000)) {
                    why = "it did not take its reply within " + std::to_string(kRecordTime.count()) + " s";
                    break;
                }
                // Restarted after the reply has gone, so the time the bench spent on a long call
                // is not counted against the client. A next record already begun in the buffer
                // gets its full 5 s from here.
                quiet = began = Clock::now();
            }
        }
        // An ordinary close by the client, or the gateway stopping, leaves why empty and is not
        // logged.
        if (!why.empty())
            bench_.log("gateway: dropped " + client + ": " + why);
    } catch (...) {
        bench_.log("gateway: dropped " + client + ": the server ran out of room for it");
    }
    c.socket.shutdown();
    // The links go now, with their locks; the interrupt thread may still hold the Core a moment.
    std::shared_ptr<Core> gone;
    {
        const std::lock_guard<std::mutex> guard(connectionsLock_);
        gone = std::move(c.core);
    }
    // Let go outside connectionsLock_, so that destroying the Core does not run under it, and
    // before callerSocket is cleared, so that the departure check still works meanwhile.
    gone.reset();
    callerSocket = nullptr;
}

bool Service::answer(Connection &c, std::string_view record, std::string &reply)
{
    if (c.channel == Channel::portmapper) {
        reply = Portmapper::answer(record, core_.port);
        return !reply.empty();
    }
    rpc::XdrReader r(record);
    const Result<rpc::CallHeader> header = rpc::readCall(r);
    if (!header.ok())
        return false;
    const rpc::CallHeader &call = *header.value;
    const std::uint32_t program = c.channel == Channel::core ? vxi11::kCoreProgram : vxi11::kAbortProgram;
    // Checked from the outside in, as RPC expects: the RPC version, then the program, its version
    // and the procedure. Each refusal is itself a reply, so the connection goes on; only a header
    // that cannot be read ends it.
    if (call.rpcVersion != rpc::kRpcVersion) {
        reply = rpc::rpcMismatchOf(call.xid);
    } else if (call.program != program) {
        reply = rpc::replyOf(call.xid, rpc::Accepted::programUnavailable);
    } else if (call.version != vxi11::kVersion) {
        reply = programMismatch(call.xid, vxi11::kVersion);
    } else if (call.procedure == 0) {
        // Procedure 0 does nothing and returns nothing, by RPC convention, so that clients can
        // probe a program. It is answered on both channels without reaching a Core.
        reply = rpc::replyOf(call.xid, rpc::Accepted::success);
    } else if (c.channel == Channel::core) {
        // Read without the lock: only this connection's own thread ever sets or clears c.core.
        const Core::Answer answered = c.core->call(call.procedure, r.rest());
        reply = rpc::replyOf(call.xid, answered.how, answered.results);
    } else if (call.procedure != vxi11::deviceAbort) {
        reply = rpc::replyOf(call.xid, rpc::Accepted::procedureUnavailable);
    } else {
        const Result<vxi11::DeviceLink> link = rpc::decode<vxi11::DeviceLink>(r.rest());
        // The link is looked up in links_, which all connections share, since it was made on
        // another connection. This runs on the abort connection's thread, so it can reach a call
        // that keeps the core connection's thread waiting.
        reply = link.ok() ? rpc::replyOf(call.xid, rpc::Accepted::success,
                                         rpc::encode(vxi11::DeviceError{links_.abort(link.value->lid)}))
                          : rpc::replyOf(call.xid, rpc::Accepted::garbageArguments);
    }
    return true;
}

void Service::tellServiceRequests()
{
    // Each client's interrupt channel, connected when first needed and kept while it is the same.
    struct Told {
        vxi11::DeviceRemoteFunc to;
        Socket socket;
    };
    std::map<const Core *, Told> channels;
    std::uint32_t xid = 0x5e000000;
    bool was = false;
    while (!stopping_.load()) {
        std::this_thread::sleep_for(kSrqEvery);
        // Gathered under the lock and told after it is released, so a client slow to connect or
        // read does not stop others from being accepted. The shared pointer keeps each Core alive
        // until its turn has passed.
        std::vector<std::pair<std::shared_ptr<Core>, Core::Interrupts>> toTell;
        {
            const std::lock_guard<std::mutex> guard(connectionsLock_);
            std::map<const Core *, Told> kept;
            for (Connection &c : connections_) {
                if (c.core == nullptr)
                    continue;
                // The map node is moved rather than copied, which keeps the open socket. Whatever
                // is not moved across belongs to a connection that has gone.
                if (auto found = channels.find(c.core.get()); found != channels.end())
                    kept.insert(channels.extract(found));
                if (std::optional<Core::Interrupts> interrupts = c.core->interrupts())
                    toTell.emplace_back(c.core, std::move(*interrupts));
            }
            // The channels of connections gone are closed.
            channels.swap(kept);
        }
        // The bus is looked at only while someone is to be told: a request pending when a client
        // enables its channel is told at once.
        const bool srq = !toTell.empty() && bench_.srq();
        // Clients are told on the rise only. Looks that give no, yes, yes, no, yes tell them at
        // the second and the fifth. With nobody to tell, srq is false, which also resets was.
        const bool rose = srq && !was;
        was = srq;
        if (!rose)
            continue;
        for (auto &[client, interrupts] : toTell) {
            Told &told = channels[client.get()];
            const vxi11::DeviceRemoteFunc &to = interrupts.channel;
            // A client may destroy its interrupt channel and create one elsewhere, so a changed
            // host or port means a new connection. Program and version are taken afresh for each
            // call and need none.
            if (!told.socket.open() || told.to.hostAddr != to.hostAddr || told.to.hostPort != to.hostPort) {
                Result<Socket> made =
                    Socket::connectTcp({to.hostAddr, static_cast<std::uint16_t>(to.hostPort)}, 1000);
                if (!made.ok()) {
                    bench_.log("gateway: no interrupt channel at " + Endpoint{to.hostAddr, 0}.host() + ":" +
                               std::to_string(to.hostPort) + ": " + made.error);
                    // Dropped so that no entry without a socket is kept; the connection is tried
                    // again at the next rise.
                    channels.erase(client.get());
                    continue;
                }
                told.socket = std::move(*made.value);
                told.to = to;
            }
            // One call for each link that enabled service requests, carrying the handle the client
            // gave, by which it tells its links apart.
            for (const std::string &handle : interrupts.handles) {
                // One-way: the client answers nothing, and anything it sends is let go.
                std::array<char, 256> ignored{};
                while (told.socket.readable(0) == Socket::Ready::yes && told.socket.receive(ignored.data(), 256) > 0) {
                }
                const rpc::CallHeader call{xid++, rpc::kRpcVersion, to.progNum, to.progVers, vxi11::deviceIntrSrq};
                if (!told.socket.sendAll(rpc::recordOf(rpc::callOf(call, rpc::encode(vxi11::DeviceSrqParms{handle}))),
                                         1000)) {
                    // The handles left are skipped for this rise. The closed socket makes the next
                    // rise connect again.
                    told.socket = Socket();
                    break;
                }
            }
        }
    }
}

std::vector<std::string> Service::resources() const
{
    // Address 0 means listening on every address and is none a client could connect to, so
    // loopback is named instead.
    const std::string host = options_.listen.address == 0 ? Endpoint{kLoopback, 0}.host() : options_.listen.host();
    std::vector<std::string> names;
    for (const int device : options_.devices) {
        const int pad = device & 0xff;
        // Secondary addresses are kept as 0x60 and up, with 0 for none, while the name counts from
        // 0: 0x6105 gives primary 5 and secondary 0x61, written "gpib0,5,1", and plain 5 gives
        // "gpib0,5".
        const int sad = device >> 8;
        names.push_back("TCPIP0::" + host + "::gpib0," + std::to_string(pad) +
                        (sad != 0 ? "," + std::to_string(sad - 0x60) : std::string()) + "::INSTR");
    }
    return names;
}

std::string Service::portmapperState() const
{
    return portmapper_ ? portmapper_->state() : std::string("not asked for");
}

std::string Service::state() const
{
    std::string text = "VXI-11 core channel at " + core_.text() + ", abort channel at " + abort_.text();
    if (options_.listen.address == 0)
        text += " (every address of this machine)";
    text += "\n    portmapper: " + portmapperState() + "\n";
    if (!options_.allow.empty()) {
        text += "    served beyond loopback:";
        for (const Network &network : options_.allow)
            text += " " + Endpoint{network.address, 0}.host() + "/" + std::to_string(network.bits);
        text += "\n";
    }
    // describe() hands back finished lines, so the text is put together from one look at the links
    // even if clients come and go meanwhile.
    const std::vector<std::string> links = links_.describe();
    text += "    links:" + std::string(links.empty() ? " none" : "") + "\n";
    for (const std::string &line : links)
        text += "      " + line + "\n";
    return text;
}

}  // namespace sim::gateway
