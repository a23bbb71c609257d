// SPDX-License-Identifier: MIT
#include "sim/sharing/server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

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

// Each operation's server side: rebuild the arguments, make the call on the program's bench,
// write the outcome. The reply begins with the status the program's thread now has.
template <typename Result, typename... P>
void serveCall(Bench &bench, Result (Bench::*member)(P...) noexcept, Reader &r, Writer &w)
{
    std::tuple<Slot<P>...> slots;
    readSlots(r, slots, std::index_sequence_for<P...>{});
    if (!r.ok() || !r.atEnd()) {
        w.u8(0);
        return;
    }
    published = false;
    std::conditional_t<std::is_void_v<Result>, int, Result> result{};
    std::apply(
        [&](auto &...slot) {
            if constexpr (std::is_void_v<Result>)
                (bench.*member)(slot.get()...);
            else
                result = (bench.*member)(slot.get()...);
        },
        slots);
    w.u8(1);
    w.status(bench.threadStatus());
    w.u8(published ? 1 : 0);
    if constexpr (std::is_same_v<Result, int>) {
        w.i64(result);
    } else if constexpr (std::is_same_v<Result, const char *>) {
        w.u8(result != nullptr);
        w.text(result != nullptr ? std::string_view(result) : std::string_view());
    }
    writeSlots(w, slots, Bench::transferredByThisThread(), std::index_sequence_for<P...>{});
}

using Serve = void (*)(Bench &, Reader &, Writer &);
#define SIM_SERVE(name, ...) [](Bench &b, Reader &r, Writer &w) { serveCall(b, &Bench::name, r, w); },
constexpr Serve kServe[] = {GPIB_OPERATIONS(SIM_SERVE, SIM_SERVE, SIM_SERVE, SIM_SERVE)};
#undef SIM_SERVE

Parsed<Settings> settingsOf(const std::vector<std::string> &lines)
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

Server::Server(const Settings &settings, std::vector<Station> stations, std::string identity, Place place)
    : board_(std::make_shared<Board>(Bus(std::move(stations), settings.power))),
      identity_(std::move(identity)),
      place_(std::move(place))
{
    // Every call's line is kept for the status, whether or not its program keeps a transcript.
    for (Station &s : board_->bus.stations())
        s.device->noting(true);
}

void Server::serve(Listener &listener)
{
    listener_ = &listener;
    for (;;) {
        const Link link = acceptNext(listener);
        if (link == kNoLink)
            return;
        try {
            std::thread([this, link] { serveConnection(link); }).detach();
        } catch (...) {
            closeLink(link);
        }
    }
}

std::shared_ptr<Server::Session> Server::join(std::uint64_t token, std::uint64_t parent, long pid, std::string program,
                                              const Settings &settings)
{
    const std::lock_guard<std::mutex> guard(sessionsLock_);
    auto &session = sessions_[token];
    if (session == nullptr) {
        session = std::make_shared<Session>();
        session->bench = std::make_unique<Bench>(settings, board_, Transcript::capturing(), &notePublished);
        session->bench->watchDeparture(&callerDeparted);
        session->pid = pid;
        session->program = std::move(program);
        if (parent != 0)
            if (const auto found = sessions_.find(parent); found != sessions_.end() && found->second != nullptr)
                session->bench->inherit(*found->second->bench);
    }
    ++session->connections;
    return session;
}

void Server::leave(std::uint64_t token)
{
    // Declared first so that the program's driver is destroyed after the lock is given up.
    std::shared_ptr<Session> gone;
    const std::lock_guard<std::mutex> guard(sessionsLock_);
    const auto found = sessions_.find(token);
    if (found == sessions_.end() || --found->second->connections > 0)
        return;
    // The program has closed its last connection, so it has ended: its descriptors go with it. The
    // bench itself (the board, the devices as it left them) stays.
    // cppcheck-suppress unreadVariable ; kept for its destruction, after the lock
    gone = std::move(found->second);
    sessions_.erase(found);
}

void Server::remember(long pid, const std::string &line)
{
    if (line.empty())
        return;
    std::string first = line.substr(0, line.find('\n'));
    const std::lock_guard<std::mutex> guard(recentLock_);
    recent_.push_back("[" + std::to_string(pid) + "] " + first);
    while (recent_.size() > kRecentCalls)
        recent_.pop_front();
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
    {
        const std::lock_guard<std::mutex> guard(sessionsLock_);
        text += "  attached: " + std::string(sessions_.empty() ? "nobody" : "") + "\n";
        for (const auto &[token, session] : sessions_)
            text += "    pid " + std::to_string(session->pid) + " " + session->program + "\n";
    }
    {
        const std::lock_guard<std::mutex> guard(board_->lock);
        for (Station &s : board_->bus.stations()) {
            text += "  " + s.name + " at " + std::to_string(s.pad) + (s.sad != 0 ? "/" + std::to_string(s.sad) : "") +
                    ": ";
            const std::string words = s.device->describe();
            text += (words.empty() ? "no state to show" : words) + "\n";
            if (!s.output.empty())
                text += "    unread: " + quoted(s.output) + "\n";
        }
    }
    const std::lock_guard<std::mutex> guard(recentLock_);
    text += "  last calls:" + std::string(recent_.empty() ? " none" : "") + "\n";
    for (const std::string &line : recent_)
        text += "    " + line + "\n";
    return text;
}

void Server::powerCycle()
{
    const std::lock_guard<std::mutex> guard(board_->lock);
    board_->bus.powerCycle();
    board_->changed.notify_all();
}

void Server::serveConnection(Link link)
{
    Channel channel(link);
    std::shared_ptr<Session> session;
    std::uint64_t token = 0;
    try {
        const auto first = channel.receive();
        std::uint32_t magic = 0;
        std::uint32_t protocol = 0;
        const std::optional<Hello> hello = first ? readHello(*first, magic, protocol) : std::nullopt;
        if (!hello) {
            if (first && magic == kMagic)
                (void)channel.send(writeAnswer(false, "this bench speaks protocol " + std::to_string(kProtocol) +
                                                          ", the program protocol " + std::to_string(protocol)));
            closeLink(link);
            return;
        }
        if (hello->purpose == Purpose::attach) {
            Parsed<Settings> settings = settingsOf(hello->settings);
            if (hello->identity != identity_ || !settings.value) {
                (void)channel.send(
                    writeAnswer(false, hello->identity != identity_ ? "this bench has other settings" : settings.error));
                closeLink(link);
                return;
            }
            session = join(hello->token, hello->parent, hello->pid, hello->program, *settings.value);
            token = hello->token;
        }
        if (!channel.send(writeAnswer(true, "picoamp-bench " PICOAMP_VERSION))) {
            if (session)
                leave(token);
            closeLink(link);
            return;
        }
        callerLink = link;
        while (const auto frame = channel.receive()) {
            Reader r(*frame);
            const auto request = static_cast<Request>(r.u8());
            Writer w;
            if (request == Request::call && session != nullptr) {
                const std::uint32_t op = r.u32();
                const Status previous = r.status();
                if (!r.ok() || op >= static_cast<std::uint32_t>(Op::count))
                    break;
                session->bench->adoptThreadStatus(previous);
                (void)Transcript::takeCaptured();
                kServe[op](*session->bench, r, w);
                const std::string line = Transcript::takeCaptured();
                remember(session->pid, line);
                w.text(line);
            } else if (request == Request::status && session == nullptr) {
                w.text(status());
            } else if (request == Request::powerCycle && session == nullptr) {
                powerCycle();
                w.text("power-cycled");
            } else if (request == Request::stop && session == nullptr) {
                // Gone before it answers, so that whoever asked finds no bench once answered.
                closeBench(place_, *listener_);
                w.text("stopped");
                if (channel.send(w.bytes()))
                    flushLink(link);
                std::_Exit(0);
            } else {
                break;
            }
            if (!channel.send(w.bytes()))
                break;
        }
    } catch (...) {
        // Out of memory or a thread that cannot start: this program's connection ends; the bench
        // and the others' connections go on.
    }
    if (session)
        leave(token);
    closeLink(link);
}

}  // namespace sim::sharing
