// SPDX-License-Identifier: MIT
#include "sim/sharing/server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <thread>
#include <utility>

#include "sim/sharing/bench_log.h"
#include "sim/sharing/kept_state.h"
#include "sim/sharing/marshal.h"

#ifndef PICOAMP_VERSION
#error "the build defines PICOAMP_VERSION"
#endif

namespace sim::sharing {
namespace {

// The connection whose call this thread is making, for the departure check.
thread_local Link callerLink = kNoLink;
// Whether the call this thread makes set the program's status (the bench published it).
thread_local bool published = false;

bool callerDeparted() { return callerLink != kNoLink && peerGone(callerLink); }

void notePublished(const Status & /*status*/) { published = true; }

// Each operation's server side: rebuild the arguments (of the types of operation, in sim/calls), make
// the call on the program's bench, write the outcome, which begins with the status the program's
// thread now has; or why the frame does not add up, and then nothing is called or written.
template <typename Arguments>
struct SlotsOf;
template <typename... P>
struct SlotsOf<std::tuple<P...>> {
    using Slots = std::tuple<Slot<P>...>;
};

template <auto operation>
Result<> serveCall(Session &bench, Op op, Reader &r, Writer &w)
{
    using Returned = ResultOf<operation>;
    using Arguments = ArgumentsOf<operation>;
    constexpr auto each = std::make_index_sequence<std::tuple_size_v<Arguments>>{};
    typename SlotsOf<Arguments>::Slots slots;
    if (Result<> read = readSlots(r, op, slots, each); !read.ok())
        return read;
    published = false;
    Arguments arguments = std::apply([](auto &...slot) { return Arguments{slot.get()...}; }, slots);
    std::conditional_t<std::is_void_v<Returned>, int, Returned> result{};
    bench.perform({op, &arguments, std::is_void_v<Returned> ? nullptr : &result});
    w.u8(1);
    w.status(bench.threadStatus());
    w.u8(published ? 1 : 0);
    if constexpr (std::is_same_v<Returned, int>) {
        w.i64(result);
    } else if constexpr (std::is_same_v<Returned, const char *>) {
        w.u8(result != nullptr);
        w.text(result != nullptr ? std::string_view(result) : std::string_view());
    }
    writeSlots(w, slots, Session::transferredByThisThread(), each);
    return {};
}

// A frame's operation is found by its number, the place of its row in the table.
using ServedCall = Result<> (*)(Session &, Op, Reader &, Writer &);
constexpr ServedCall kServed[] = {
#define SIM_SERVED_CALL(result, name, ...) &serveCall<&calls::name>,
    GPIB_OPERATIONS(SIM_SERVED_CALL)
#undef SIM_SERVED_CALL
};
static_assert(std::size(kServed) == static_cast<std::size_t>(Op::count));

Result<Settings> settingsOf(const std::vector<std::string> &lines)
{
    return readSettings([&lines](const char *name) -> const char * {
        const std::size_t n = std::strlen(name);
        const auto found = std::find_if(lines.begin(), lines.end(), [name, n](const std::string &line) {
            return line.size() > n && line.compare(0, n, name) == 0 && line[n] == '=';
        });
        return found != lines.end() ? found->c_str() + n + 1 : nullptr;
    });
}

}  // namespace

Result<std::string> serveCallFrame(Session &bench, Reader &r, Writer &w)
{
    const std::uint32_t op = r.u32();
    const Status previous = r.status();
    if (!r.ok() || op >= static_cast<std::uint32_t>(Op::count))
        return failure("a call of no operation there is");
    if (namesFile(static_cast<Op>(op))) {
        const std::uint32_t mask = r.u32();
        bench.createFilesWith(mask != kNoMask ? std::optional<unsigned>(mask & 0777u) : std::nullopt);
    }
    bench.adoptThreadStatus(previous);
    (void)Transcript::takeCaptured();
    if (Result<> served = kServed[op](bench, static_cast<Op>(op), r, w); !served.ok())
        return failure(std::string("a call of ") + nameOf(static_cast<Op>(op)) + " with " + served.error);
    std::string line = Transcript::takeCaptured();
    w.text(line);
    return line;
}

Server::Server(const Settings &settings, std::vector<Station> stations, std::string identity, Place place,
               OnlookerMaker onlookerMaker, GatewayMaker gatewayMaker)
    : board_(std::make_shared<Board>(Bus(std::move(stations), settings.power))),
      identity_(std::move(identity)),
      place_(std::move(place)),
      idleSeconds_(settings.idleSeconds),
      onlookerMaker_(std::move(onlookerMaker)),
      settings_(settings),
      gatewayMaker_(std::move(gatewayMaker))
{
    // What went wrong with a connection is written beside the bench's lock, for whoever looks; a
    // log that grew large in earlier runs starts again.
    const std::string logPath = logOf(place_);
    std::error_code failed;
    const bool large = std::filesystem::file_size(logPath, failed) > kLogLimit && !failed;
    log_ = std::fopen(logPath.c_str(), large ? "w" : "a");
    // Every call's line is kept for the status, whether or not its program keeps a transcript.
    for (Station &s : board_->bus.stations())
        s.device->noting(true);
}

void Server::serve(Listener &listener)
{
    listener_ = &listener;
    // A server whose program was removed or replaced (the package removed or upgraded) runs code
    // nobody installed any more: it ends once no program is attached, and the next program starts
    // the installed one.
    try {
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                if (programReplaced() && connections_.load() == 0 && gateway_.load() == nullptr && endLock_.try_lock()) {
                    log(processId(), "ended: its program was removed or replaced, and nobody is attached");
                    closeBench(place_, *listener_);
                    std::_Exit(0);
                }
            }
        }).detach();
    } catch (...) {
        // No thread to be had: it runs on until stopped, as before.
    }
    if (idleSeconds_ > 0) {
        try {
            std::thread([this] { switchOffWhenIdle(); }).detach();
        } catch (...) {
            // Nor here: it stays on until stopped.
        }
    }
    for (;;) {
        const Link link = acceptNext(listener);
        if (link == kNoLink)
            return;
        const long peer = peerProcess(link);
        if (connections_.load() >= kMostConnections) {
            // Said at once, so that the program's call fails with the reason rather than waits.
            (void)Channel(link).send(
                writeAnswer(false, "the bench serves " + std::to_string(kMostConnections) + " connections already"));
            log(peer, "connection refused: the bench serves " + std::to_string(kMostConnections) + " already");
            closeLink(link);
            continue;
        }
        try {
            ++connections_;
            std::thread([this, link, peer] {
                serveConnection(link, peer);
                --connections_;
            }).detach();
        } catch (...) {
            --connections_;
            closeLink(link);
        }
    }
}

std::string Server::resume()
{
    const Result<std::optional<KeptState>> read = readState(place_, identity_);
    const std::string file = stateOf(place_);
    if (read.ok() && *read.value) {
        const KeptState &kept = **read.value;
        Result<> restored = failure("out of memory taking it up");
        try {
            const std::lock_guard<std::mutex> guard(board_->lock);
            restored = board_->bus.restoreState(kept.state);
        } catch (...) {
            // Out of memory: as a state that does not fit.
        }
        if (restored.ok() && kept.powerCycled) {
            const std::lock_guard<std::mutex> guard(board_->lock);
            board_->bus.powerCycle();
        }
        if (restored.ok()) {
            // Taken up: from now on the bench itself is its state, and a bench that ends otherwise
            // than by switching off (killed) must not come back as it was before.
            forgetState(place_);
            resumed_ = kept.powerCycled ? "switched on at power-up, power-cycled while off: what its instruments "
                                          "store for good (the saved setup) kept"
                                        : "switched on as it was left at " + kept.kept;
        } else {
            setStateAside(place_);
            resumed_ = "started at power-up: the state it kept does not fit its devices (" + restored.error +
                       "); set aside as " + file + ".bad";
            untold_ = resumed_;
        }
    } else if (!read.ok()) {
        setStateAside(place_);
        resumed_ = "started at power-up: " + file + " was set aside as " + file + ".bad, since " + read.error;
        untold_ = resumed_;
    }
    if (!resumed_.empty())
        log(processId(), resumed_);
    return resumed_;
}

bool Server::switchingOff()
{
    const std::lock_guard<std::mutex> guard(programsLock_);
    return ending_;
}

void Server::switchOffWhenIdle()
{
    using std::chrono::steady_clock;
    const auto idle = std::chrono::seconds(idleSeconds_);
    // Often enough that a short idle time is kept to within a quarter of it.
    const auto step = std::min<steady_clock::duration>(std::chrono::seconds(1), idle / 4);
    for (;;) {
        std::this_thread::sleep_for(step);
        {
            const std::lock_guard<std::mutex> guard(programsLock_);
            const auto now = steady_clock::now();
            // A connection not yet attached (or a look from the launcher), or an open page, counts
            // as someone there.
            const Onlooker *onlooker = onlooker_.load();
            // A gateway serves clients the bench cannot see coming: it stays on until stopped.
            if (!programs_.empty() || connections_.load() > 0 || (onlooker != nullptr && onlooker->watching()) ||
                gateway_.load() != nullptr) {
                quietSince_ = now;
                continue;
            }
            if (now - quietSince_ < idle)
                continue;
            if (!endLock_.try_lock())
                return;  // a stop is ending it
            ending_ = true;
        }
        // Kept before the bench is closed: a program that finds it closed starts the next server
        // at once, which must find the state whole. Nobody can change it meanwhile: nobody is
        // attached and nobody may join.
        Result<> kept;
        try {
            std::string state;
            {
                const std::lock_guard<std::mutex> guard(board_->lock);
                state = board_->bus.keptState();
            }
            kept = keepState(place_, identity_, state);
        } catch (...) {
            kept = failure("out of memory");
        }
        if (kept.ok())
            break;
        // Switched off it would lose what the next program expects: it stays on, and tries again
        // after another idle time.
        log(processId(), "stays on: nobody attached for " + std::to_string(idleSeconds_) +
                             " s, but its state cannot be kept (" + kept.error + ")");
        const std::lock_guard<std::mutex> guard(programsLock_);
        ending_ = false;
        quietSince_ = steady_clock::now();
        endLock_.unlock();
    }
    log(processId(), "switched off: nobody attached for " + std::to_string(idleSeconds_) + " s; its state is kept in " +
                         stateOf(place_));
    closeBench(place_, *listener_);
    // A program that connected just before the bench closed is told it switched off (and starts
    // the next) rather than cut off unanswered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int k = 0; k < 50 && connections_.load() > 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::_Exit(0);
}

std::shared_ptr<Server::Program> Server::join(std::uint64_t token, std::uint64_t parent, long pid, std::string name,
                                              const Settings &settings)
{
    const std::lock_guard<std::mutex> guard(programsLock_);
    if (ending_)
        return nullptr;
    auto &attached = programs_[token];
    if (attached == nullptr) {
        attached = std::make_shared<Program>();
        attached->session = std::make_unique<Session>(settings, board_, Transcript::capturing(), &notePublished);
        attached->session->watchDeparture(&callerDeparted);
        attached->pid = pid;
        attached->name = std::move(name);
        if (parent != 0)
            if (const auto found = programs_.find(parent); found != programs_.end() && found->second != nullptr) {
                attached->session->inherit(*found->second->session);
                attached->parentPid = found->second->pid;
            }
    } else if (pid != 0) {
        // A forked child's copy is made by its parent, at the fork: the child names itself when it
        // first connects.
        attached->pid = pid;
        attached->name = std::move(name);
    }
    ++attached->connections;
    return attached;
}

void Server::leave(std::uint64_t token)
{
    // Declared first so that the program's driver is destroyed after the lock is given up.
    std::shared_ptr<Program> gone;
    const std::lock_guard<std::mutex> guard(programsLock_);
    const auto found = programs_.find(token);
    if (found == programs_.end() || --found->second->connections > 0)
        return;
    // The program has closed its last connection, so it has ended: its descriptors go with it. The
    // bench itself (the board, the devices as it left them) stays, and its idle time begins.
    // cppcheck-suppress unreadVariable ; kept for its destruction, after the lock
    gone = std::move(found->second);
    programs_.erase(found);
    quietSince_ = std::chrono::steady_clock::now();
}

void Server::remember(const std::string &who, const std::string &lines)
{
    // Each call's line, without the notes indented below it.
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = std::min(lines.find('\n', at), lines.size());
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == ' ')
            continue;
        if (Onlooker *onlooker = onlooker_.load())
            onlooker->called(who, line);
        const std::lock_guard<std::mutex> guard(recentLock_);
        recent_.push_back("[" + who + "] " + line);
        while (recent_.size() > kRecentCalls)
            recent_.pop_front();
    }
}

std::string Server::status()
{
    std::string text = "bench " + place_.key + " (server pid " + std::to_string(processId()) +
                       ", picoamp-bench " PICOAMP_VERSION ")\n";
    text += "  settings: ";
    std::string settings;
    for (std::size_t at = 0; at < identity_.size();) {
        const std::size_t end = identity_.find('\n', at);
        std::string line = identity_.substr(at, end - at);
        // The files' texts are there to tell benches apart, not to be read.
        const std::string name = line.substr(0, line.find('='));
        if (name.size() < 5 || name.compare(name.size() - 5, 5, "-text") != 0)
            settings += (settings.empty() ? "" : ", ") + line;
        at = end == std::string::npos ? identity_.size() : end + 1;
    }
    text += settings + "\n";
    if (const Onlooker *onlooker = onlooker_.load())
        text += "  page: " + onlooker->state() + "\n";
    else if (onlookerMaker_)
        text += "  page: none served ('picoamp-bench panel' serves one)\n";
    else
        text += "  page: none (this server was built without one)\n";
    if (const Gateway *gateway = gateway_.load())
        text += "  gateway: " + gateway->state();
    else if (gatewayMaker_)
        text += "  gateway: none ('picoamp-bench gateway' makes the bench one)\n";
    if (programReplaced())
        text += "  its program has been removed or replaced since it started: it ends once nobody is attached\n";
    text += gateway_.load() != nullptr ? std::string("  stays on while it is a gateway, until 'picoamp-bench stop'\n")
            : idleSeconds_ > 0 ? "  switches itself off, keeping its state, once nobody has been attached for " +
                                   std::to_string(idleSeconds_) + " s\n"
                             : std::string("  never switches itself off (GPIB_SIM_IDLE=0)\n");
    if (!resumed_.empty())
        text += "  " + resumed_ + "\n";
    {
        const std::lock_guard<std::mutex> guard(programsLock_);
        text += "  attached: " + std::string(programs_.empty() ? "nobody" : "") + "\n";
        for (const auto &[token, attached] : programs_)
            text += attached->pid != 0 ? "    pid " + std::to_string(attached->pid) + " " + attached->name +
                                             (attached->sharedMemory ? " (calls through shared memory)\n"
                                                                     : " (calls through the socket)\n")
                                       : "    a child of pid " + std::to_string(attached->parentPid) + " " +
                                             attached->name + ", forked, that has made no call yet\n";
    }
    {
        const std::lock_guard<std::mutex> guard(board_->lock);
        for (Station &s : board_->bus.stations()) {
            text +=
                "  " + s.name + " at " + std::to_string(s.pad) + (s.sad != 0 ? "/" + std::to_string(s.sad) : "") + ": ";
            const std::string words = s.device->describe();
            text += (words.empty() ? "no state to show" : words) + "\n";
            if (!s.output.empty())
                text += "    unread: " + sim::quoted(s.output) + "\n";
        }
    }
    const std::lock_guard<std::mutex> guard(recentLock_);
    text += "  last calls:" + std::string(recent_.empty() ? " none" : "") + "\n";
    for (const std::string &line : recent_)
        text += "    " + line + "\n";
    return text;
}

Result<std::string> Server::page()
{
    const std::lock_guard<std::mutex> guard(onlookerLock_);
    if (Onlooker *serving = ownOnlooker_.get())
        return serving->address();
    if (!onlookerMaker_)
        return failure("this bench's server serves no page");
    Result<std::unique_ptr<Onlooker>> made =
        onlookerMaker_(
            board_, [this](const std::string &what) { log(processId(), "page: " + what); },
            [this](const std::function<void()> &act) { return whileOn(act); });
    if (!made.ok() || *made.value == nullptr)
        return failure(made.ok() ? "no page" : made.error);
    ownOnlooker_ = std::move(*made.value);
    onlooker_.store(ownOnlooker_.get());
    log(processId(), "page served: " + ownOnlooker_->state());
    return ownOnlooker_->address();
}

void Server::answerPage(Writer &w)
{
    const Result<std::string> address = page();
    w.u8(address.ok() ? 1 : 0);
    w.text(address.ok() ? *address.value : address.error);
}

void Server::answerGateway(Reader &r, Writer &w)
{
    GatewayAsked asked;
    asked.listen = std::string(r.text());
    const std::uint32_t networks = r.u32();
    for (std::uint32_t k = 0; k < networks && k < 64 && r.ok(); ++k)
        asked.allow.emplace_back(r.text());
    asked.faults = std::string(r.text());
    asked.miscounts = std::string(r.text());
    asked.transcript = std::string(r.text());
    const auto refuse = [&w](const std::string &why) {
        w.u8(0);
        w.text(why);
    };
    if (!r.ok() || !r.atEnd() || networks > 64)
        return refuse("the request cannot be read");
    // Each client's connection is a program of these settings of a program's own.
    Settings clients = settings_;
    const Result<std::vector<Fault>> faults = parseFaults(asked.faults);
    const Result<std::vector<Miscount>> miscounts = parseMiscounts(asked.miscounts);
    if (!faults.ok() || !miscounts.ok())
        return refuse(!faults.ok() ? "GPIB_SIM_FAIL: " + faults.error : "GPIB_SIM_COUNT: " + miscounts.error);
    clients.faults = *faults.value;
    clients.miscounts = *miscounts.value;
    clients.transcriptPath = asked.transcript;
    const std::lock_guard<std::mutex> guard(gatewayLock_);
    const Gateway *serving = ownGateway_.get();
    if (serving == nullptr) {
        if (!gatewayMaker_)
            return refuse("this bench's server was built without the gateway");
        GatewayHost host{board_, clients, [this](const std::string &what) { log(processId(), what); },
                         [this](const std::string &who, const std::string &lines) { remember(who, lines); }};
        Result<std::unique_ptr<Gateway>> made = gatewayMaker_(asked, std::move(host));
        if (!made.ok() || *made.value == nullptr)
            return refuse(made.ok() ? "no gateway" : made.error);
        ownGateway_ = std::move(*made.value);
        gatewayAsked_ = asked;
        serving = ownGateway_.get();
        gateway_.store(ownGateway_.get());
        log(processId(), "gateway: " + serving->state());
    } else if (!(asked == gatewayAsked_)) {
        // One gateway a bench: another address would be a second one.
        return refuse("the bench is a gateway already, with other --listen, --allow, GPIB_SIM_FAIL, GPIB_SIM_COUNT or "
                      "GPIB_SIM_TRANSCRIPT ('picoamp-bench status' shows them; 'picoamp-bench stop' and ask again to "
                      "change them)");
    }
    w.u8(1);
    w.text(serving->resources());
    w.text(serving->note());
}

bool Server::whileOn(const std::function<void()> &act)
{
    // Under the lock the switch-off decides under: it cannot take the state between the check and
    // the act, and the act counts as the last use.
    const std::lock_guard<std::mutex> guard(programsLock_);
    if (ending_)
        return false;
    act();
    quietSince_ = std::chrono::steady_clock::now();
    return true;
}

void Server::powerCycle()
{
    const std::lock_guard<std::mutex> guard(board_->lock);
    board_->bus.powerCycle();
    board_->changed.notify_all();
}

void Server::log(long pid, const std::string &what)
{
    const std::lock_guard<std::mutex> guard(logLock_);
    if (log_ == nullptr || logged_ > kLogLimit)
        return;
    const std::string line = utcNow() + " [" + std::to_string(pid) + "] " + what + "\n";
    logged_ += line.size();
    (void)std::fputs(logged_ > kLogLimit ? "... the log is full; nothing more is written\n" : line.c_str(), log_);
    (void)std::fflush(log_);
}

bool Server::answerLook(Request request, Reader &r, Writer &w, Link link, long peer)
{
    switch (request) {
    case Request::status: w.text(status()); return true;
    case Request::page: answerPage(w); return true;
    case Request::gateway: answerGateway(r, w); return true;
    case Request::powerCycle:
        powerCycle();
        w.text("power-cycled");
        return true;
    case Request::stop: {
        // Switched off, not kept: the next start is at power-up. A bench already switching off
        // ends with this connection, unanswered (the launcher then sees it gone).
        endLock_.lock();
        forgetState(place_);
        // Gone before it answers, so that whoever asked finds no bench once answered.
        closeBench(place_, *listener_);
        if (Gateway *gateway = gateway_.load())
            gateway->end();
        log(peer, "stopped");
        w.text("stopped");
        if (Channel(link).send(w.bytes()))
            flushLink(link);
        std::_Exit(0);
    }
    default: return false;
    }
}

void Server::serveConnection(Link link, long peer)
{
    Channel channel(link);
    std::shared_ptr<Program> attached;
    std::uint64_t token = 0;
    SharedMemory memory;
    const auto drop = [&](const std::string &why) { log(peer, "connection dropped: " + why); };
    try {
        // A connection that says nothing holds a thread and a descriptor: it gets a moment only.
        std::optional<std::string> first;
        if (channel.await(kHelloTime) == Ready::yes)
            first = channel.receive();
        std::uint32_t magic = 0;
        std::uint32_t protocol = 0;
        const std::optional<Hello> hello = first ? readHello(*first, magic, protocol) : std::nullopt;
        if (!hello) {
            if (first && magic == kMagic)
                (void)channel.send(writeAnswer(false, "this bench speaks protocol " + std::to_string(kProtocol) +
                                                          ", the program protocol " + std::to_string(protocol)));
            drop(first ? "its first frame is no hello of this bench's" : "no hello within the time allowed");
            closeLink(link);
            return;
        }
        if (switchingOff()) {
            (void)channel.send(writeAnswer(false, kSwitchingOff));
            closeLink(link);
            return;
        }
        if (hello->purpose == Purpose::attach) {
            Result<Settings> settings = settingsOf(hello->settings);
            if (hello->identity != identity_ || !settings.ok()) {
                (void)channel.send(writeAnswer(false, hello->identity != identity_ ? "this bench has other settings"
                                                                                   : settings.error));
                closeLink(link);
                return;
            }
            attached = join(hello->token, hello->parent, hello->pid, hello->program, *settings.value);
            if (attached == nullptr) {
                (void)channel.send(writeAnswer(false, kSwitchingOff));
                closeLink(link);
                return;
            }
            token = hello->token;
        }
        // The program that switched the bench on is told when it did not come back as it was left,
        // as it expects.
        std::string welcome = "picoamp-bench " PICOAMP_VERSION;
        if (attached) {
            const std::lock_guard<std::mutex> guard(programsLock_);
            if (!untold_.empty())
                welcome += "\n" + std::exchange(untold_, std::string());
        }
        if (!welcomeWith(channel, welcome, hello->sharedMemory ? attached.get() : nullptr, memory, peer)) {
            if (attached)
                leave(token);
            closeLink(link);
            return;
        }
        callerLink = link;
        for (;;) {
            if (memory.mapped() && sharedRequestCame(memory)) {
                if (!serveSharedCall(memory, channel, *attached, drop))
                    break;
                continue;
            }
            // An attached program may rightly call again after hours: its connection holds its
            // descriptors, as an open device file does. A frame once begun must come whole.
            if (channel.await(-1) != Ready::yes)
                break;
            if (memory.mapped())
                memory.header().serverSleeps.store(0, std::memory_order_relaxed);
            const auto frame = channel.receive();
            if (!frame)
                break;
            Reader r(*frame);
            const auto request = static_cast<Request>(r.u8());
            Writer w;
            if (request == Request::doorbell && memory.mapped()) {
                // The call is in the memory.
                if (!r.atEnd()) {
                    drop("a doorbell with more in it");
                    break;
                }
                continue;
            }
            if (request == Request::call && attached != nullptr) {
                const Result<std::string> line = serveCallFrame(*attached->session, r, w);
                if (!line.ok()) {
                    drop(line.error);
                    break;
                }
                remember(std::to_string(attached->pid), *line.value);
            } else if (attached != nullptr || !answerLook(request, r, w, link, peer)) {
                drop("a request this connection cannot make");
                break;
            }
            if (!channel.send(w.bytes()))
                break;
        }
    } catch (...) {
        // Out of memory or a thread that cannot start: this program's connection ends; the bench
        // and the others' connections go on.
        drop("the server ran out of room for it");
    }
    memory.close();
    if (attached)
        leave(token);
    closeLink(link);
}

Result<SharedCall> serveSharedRequest(Session &bench, SharedMemory &memory)
{
    // The program's memory is the program's: read once, into the server's own copy.
    const std::optional<std::string> frame = memory.takeRequest();
    if (!frame)
        return failure("its shared memory holds a request longer than the memory");
    Reader r(*frame);
    if (static_cast<Request>(r.u8()) != Request::call)
        return failure("its shared memory holds what is no call");
    Writer w;
    Result<std::string> line = serveCallFrame(bench, r, w);
    if (!line.ok())
        return failure(line.error);
    SharedCall made{std::move(*line.value), {}};
    if (!memory.reply(w.bytes()))
        made.onSocket = w.bytes();
    return made;
}

bool Server::welcomeWith(Channel &channel, const std::string &welcome, Program *sharing, SharedMemory &memory,
                         long peer)
{
    // The program's calls through memory shared with it, when it asks and this system has it;
    // else, and for what does not fit there, through the socket.
    if (sharing != nullptr) {
        Result<SharedMemory> made = SharedMemory::make();
        if (made.ok())
            memory = std::move(*made.value);
        else
            log(peer, "calls through the socket alone: " + made.error);
        const std::lock_guard<std::mutex> guard(programsLock_);
        sharing->sharedMemory = memory.mapped();
    }
    const bool sent = memory.mapped() ? channel.sendWithDescriptor(writeAnswer(true, welcome, true), memory.descriptor())
                                      : channel.send(writeAnswer(true, welcome));
    // Only the program holds it from now on.
    memory.closeDescriptor();
    return sent;
}

bool Server::sharedRequestCame(SharedMemory &memory)
{
    // A request soon after the last reply is waited for by spinning; then the server sleeps in the
    // socket, where the program rings when it finds it asleep. The word is set before the last
    // look: one of the two sides sees the other's.
    if (memory.requestCame(true))
        return true;
    memory.header().serverSleeps.store(1, std::memory_order_seq_cst);
    if (!memory.requestCame(false))
        return false;
    memory.header().serverSleeps.store(0, std::memory_order_relaxed);
    return true;
}

bool Server::serveSharedCall(SharedMemory &memory, Channel &channel, const Program &attached,
                             const std::function<void(const std::string &)> &drop)
{
    const Result<SharedCall> made = serveSharedRequest(*attached.session, memory);
    if (!made.ok()) {
        drop(made.error);
        return false;
    }
    remember(std::to_string(attached.pid), made.value->line);
    // A reply longer than the memory goes on the socket, as the memory says.
    return made.value->onSocket.empty() || channel.send(made.value->onSocket);
}

}  // namespace sim::sharing
