// SPDX-License-Identifier: MIT
#include "sim/sharing/inspect.h"

#include "sim/assembly/identity.h"
#include "sim/sharing/bench_folder.h"
#include "sim/sharing/kept_state.h"
#include "sim/sharing/marshal.h"
#include "sim/sharing/server_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

namespace sim::sharing {
namespace {

// The settings an identity names, as the status shows them: "address=22, ..., resistance=1e+06".
std::string settingsIn(const std::string &identity)
{
    std::string settings;
    // An identity holds one setting a line. When the last line has no newline, end is npos: substr
    // cuts the overlong count to what is left, and at is set to the size, which ends the loop.
    for (std::size_t at = 0; at < identity.size();) {
        const std::size_t end = identity.find('\n', at);
        const std::string line = identity.substr(at, end - at);
        // The 11 is the length of "bench-text=". Such lines are left out of the listing:
        // "address=22\nbench-text=x\nresistance=1e+06\n" becomes "address=22, resistance=1e+06".
        if (line.compare(0, 11, "bench-text=") != 0)
            settings += (settings.empty() ? "" : ", ") + line;
        at = end == std::string::npos ? identity.size() : end + 1;
    }
    return settings;
}

// A bench no server runs: switched off with its state kept, or not there at all.
Result<std::string> inspectOff(const Place &place, Request request)
{
    const std::string bench = "bench " + place.key + ": ";
    // The empty identity lets readState take the state of any settings whose key is this place's.
    // Three outcomes matter below: a state, no file, or a file that is refused. kept points into
    // read, so read must outlive it.
    const Result<std::optional<KeptState>> read = readState(place, {});
    const KeptState *kept = read.ok() && *read.value ? &**read.value : nullptr;
    // True for a refused file as well, so that stop and power-cycle also remove a state that
    // cannot be read.
    const bool keeps = kept != nullptr || !read.ok();
    switch (request) {
    case Request::stop:
        // A socket nobody listens on: its server ended without stopping.
        clearLeftovers(place);
        // keeps was worked out before this removal, so the message can still say whether there was
        // a state.
        forgetState(place);
        return bench + (keeps ? "was off; its kept state is removed: the next start is at power-up"
                              : "was not running; its leftovers are cleared");
    case Request::powerCycle:
        // As on a bench that is on, the instruments keep what they store for good (the saved
        // setup): they are switched off and on as the bench comes back.
        if (kept != nullptr) {
            // The same identity and state are written again with the mark set. keepState stamps
            // the present time, so a later status shows the moment of the power-cycle as the time
            // the state was kept. Cycling again only repeats the mark.
            if (const Result<> marked = keepState(place, kept->identity, kept->state, true); !marked.ok())
                return failure(bench + "off; its kept state cannot be marked power-cycled: " + marked.error);
            return bench + "off; power-cycled: the next start is at power-up, with what its instruments "
                           "store for good (the saved setup)";
        }
        // With no file at all there is nothing to mark, and the request ends in the failure at the
        // bottom.
        if (!keeps)
            break;
        forgetState(place);
        return bench + "off; its kept state cannot be trusted, so it is removed: the next start is at power-up";
    case Request::status:
        if (kept != nullptr)
            return "bench " + place.key + " (off, state kept since " + kept->kept +
                   (kept->powerCycled ? ", power-cycled: the next program of its settings switches it on at "
                                        "power-up, its saved setup kept)"
                                      : ": the next program of its settings switches it on as it was left)") +
                   "\n  settings: " + settingsIn(kept->identity) + "\n";
        // keeps without kept means that readState failed, so read.error holds the reason.
        if (keeps)
            return "bench " + place.key + " (off; its kept state cannot be trusted, since " + read.error +
                   ": the next start sets it aside and is at power-up)\n";
        break;
    default: break;
    }
    // Status and power-cycle come here when no state file exists; stop has always returned by now.
    return failure(bench + "not running (its server ended)");
}

// How the launcher greets a bench it looks at or asks something of.
Hello inspectorHello()
{
    Hello hello;
    hello.purpose = Purpose::inspect;
    hello.pid = processId();
    hello.program = "picoamp-bench";
    return hello;
}

// One request of the launcher's that needs the bench running (its page, its gateway): the texts of
// the server's yes (count of them), or why it said no; refused names what an older server that
// does not know the request ends as.
Result<std::vector<std::string>> askRunning(Link link, const Place &place, const std::string &request,
                                            std::size_t count, const std::string &refused)
{
    // The caller keeps the link and closes it whatever is returned, so no return below closes it.
    // Two exchanges follow: the greeting with its answer, then the request with its reply.
    Channel channel(link);
    std::optional<std::string> reply;
    if (channel.send(writeHello(inspectorHello())) && channel.await(kAnswerTime) == Ready::yes)
        reply = channel.receive();
    const Answer answer = reply ? readAnswer(*reply) : Answer{};
    // kSwitchingOff is returned bare, without the bench's key, because onRunningBench compares the
    // whole error with it to decide on another round. A prefix here would end the retries.
    if (!answer.accepted)
        return failure(answer.text.find(kSwitchingOff) != std::string::npos ? std::string(kSwitchingOff)
                                                                            : "bench " + place.key + " does not answer");
    std::optional<std::string> said;
    if (channel.send(request) && channel.await(kAnswerTime) == Ready::yes)
        said = channel.receive();
    // The greeting was accepted but the request got no reply. From here on answer.text names what
    // started the server, which is why it goes into the message.
    if (!said)
        return failure("bench " + place.key + " " + refused + " (started by " + answer.text +
                       "?); 'picoamp-bench stop' and run this again");
    // The reply is one byte, 1 for yes, and then count texts; after any other byte comes a single
    // text, the reason. At least one text is therefore read on a refusal, which texts.front()
    // below relies on.
    Reader r(*said);
    const bool served = r.u8() == 1;
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < (served ? count : 1); ++k)
        texts.emplace_back(r.text());
    // Tested once, after all the reads and before any text is used, the refusal's included.
    if (!r.ok())
        return failure("bench " + place.key + ": the answer cannot be read");
    if (!served)
        return failure("bench " + place.key + ": " + texts.front());
    return texts;
}

// The request on the bench that the settings settingsOf reads make, its server started when none
// runs; unshared names what a bench of one program's own cannot do.
Result<std::vector<std::string>> onRunningBench(const std::string &serverPath, const Environment &settingsOf,
                                                const std::string &request, std::size_t count,
                                                const std::string &refused, const std::string &unshared)
{
    const Result<std::string> folder = benchFolder();
    if (!folder.ok())
        return failure(folder.error);
    const auto settings = readSettings(settingsOf);
    if (!settings.ok())
        return failure(settings.error);
    // Settings that cannot be read or that share no bench are turned away before reachServer, so
    // no server is started for them.
    if (!settings.value->shared)
        return failure("GPIB_SIM_SHARED=0 makes a bench of one program's own, " + unshared);
    const auto identity = benchIdentity(*settings.value);
    if (!identity.ok())
        return failure(identity.error);
    const Place place = placeOf(*folder.value, *identity.value);
    // A bench switching off refuses the look: it is gone a moment later, and the next is started.
    for (int round = 0;; ++round) {
        // Every round reaches the server afresh, since the link of the round before is closed and
        // its bench may have gone.
        const Reached reached = reachServer(place, serverPath, serverSettings(settingsOf));
        if (!reached.started.ok())
            return failure("the bench cannot start: " + reached.started.error);
        // A link can be missing without an error (kNoLink); the reason is added only when there is
        // one.
        if (!reached.link.ok() || *reached.link.value == kNoLink)
            return failure("bench " + place.key + " cannot be reached" +
                           (reached.link.ok() ? std::string() : ": " + reached.link.error));
        Result<std::vector<std::string>> texts = askRunning(*reached.link.value, place, request, count, refused);
        closeLink(*reached.link.value);
        // Only the switching-off refusal is worth another round; any other answer is final. Rounds
        // count from 0, so the last is the 251st, after 250 sleeps of 20 ms: 5 seconds of
        // sleeping, besides the time the attempts take.
        if (texts.ok() || texts.error != kSwitchingOff || round == 250)
            return texts;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

Result<std::string> pageAddress(const std::string &serverPath, const Environment &settingsOf)
{
    Writer w;
    w.u8(static_cast<std::uint8_t>(Request::page));
    Result<std::vector<std::string>> texts =
        onRunningBench(serverPath, settingsOf, w.bytes(), 1, "serves no page", "which no page can show");
    if (!texts.ok())
        return failure(texts.error);
    // One text was asked for, and askRunning returns that many on success, so front() exists.
    std::string address = std::move(texts.value->front());
    return address;
}

Result<Gatewayed> becomeGateway(const std::string &serverPath, const Environment &settingsOf,
                                const std::string &listen, const std::vector<std::string> &allow)
{
    // The fields carry no names, so their order is their meaning: the request, listen, the number
    // of networks and each of them, the two settings in the order of the loop, and the transcript.
    // A change here needs the same change where the server reads them.
    Writer w;
    w.u8(static_cast<std::uint8_t>(Request::gateway));
    w.text(listen);
    w.u32(static_cast<std::uint32_t>(allow.size()));
    for (const std::string &network : allow)
        w.text(network);
    // A program's own settings, which are no bench's: the gateway's clients are its programs.
    for (const char *name : {"GPIB_SIM_FAIL", "GPIB_SIM_COUNT"}) {
        // An unset variable is sent as an empty text, not skipped, so that the fields after it
        // keep their places.
        const char *value = settingsOf(name);
        w.text(value != nullptr ? value : "");
    }
    // An unset or empty name stays empty and never passes through wholePath, so it cannot turn
    // into a path.
    const char *transcript = settingsOf("GPIB_SIM_TRANSCRIPT");
    w.text(transcript != nullptr && *transcript != '\0' ? wholePath(transcript) : std::string());
    Result<std::vector<std::string>> texts = onRunningBench(serverPath, settingsOf, w.bytes(), 2, "cannot be a gateway",
                                                            "which no network client can reach");
    if (!texts.ok())
        return failure(texts.error);
    // The count of 2 given above makes both elements exist: the resource names first, then the
    // note.
    return Gatewayed{std::move((*texts.value)[0]), std::move((*texts.value)[1])};
}

Result<std::string> inspect(const Place &place, Request request)
{
    const Result<Link> connected = connectTo(place);
    if (!connected.ok())
        return failure("bench " + place.key + ": " + connected.error);
    // No link without an error means that no server listens, so the answer comes from the bench's
    // files alone.
    if (*connected.value == kNoLink)
        return inspectOff(place, request);
    const Link link = *connected.value;
    Channel channel(link);
    std::optional<std::string> reply;
    // Kept apart from reply: a peer can become readable and still yield no message, and that is
    // reported differently from one that stayed silent until the time ran out.
    bool answered = false;
    if (channel.send(writeHello(inspectorHello())) && channel.await(kAnswerTime) == Ready::yes) {
        reply = channel.receive();
        answered = true;
    }
    // Stop goes on past a silent server, because stopByProcess below can still end it; the other
    // requests need its cooperation.
    if (!answered && request != Request::stop) {
        closeLink(link);
        return failure("bench " + place.key + ": does not answer (stopped or wedged; 'picoamp-bench stop' ends it)");
    }
    const Answer answer = reply ? readAnswer(*reply) : Answer{};
    if (!answer.accepted) {
        // The order of the tests matters: the protocol is looked at only when the magic is right,
        // and the refusal's text is quoted only when both match.
        const std::string why = !answered                ? "does not answer"
                                : answer.magic != kMagic ? "answers what no bench says"
                                : answer.protocol != kProtocol
                                    ? "runs another version of the simulated driver (protocol " +
                                          std::to_string(answer.protocol) + ", this one " + std::to_string(kProtocol) +
                                          ")"
                                    : "refused: " + answer.text;
        // stopByProcess is given the link, so the link is closed only afterwards, on both ways
        // out. The kept state is removed only once the server was stopped.
        if (request == Request::stop && stopByProcess(link, place)) {
            closeLink(link);
            forgetState(place);
            return "bench " + place.key + ": " + why + "; stopped";
        }
        closeLink(link);
        return failure("bench " + place.key + ": " + why);
    }
    Writer w;
    w.u8(static_cast<std::uint8_t>(request));
    std::optional<std::string> said;
    if (channel.send(w.bytes()) && channel.await(kAnswerTime) == Ready::yes)
        said = channel.receive();
    // Closed before the outcome is looked at, so none of the returns below has to do it.
    closeLink(link);
    if (!said)
        return failure("bench " + place.key + ": does not answer");
    Reader r(*said);
    const std::string text(r.text());
    if (!r.ok())
        return failure("bench " + place.key + ": the answer cannot be read");
    // A bench of an earlier installation (the package upgraded while it ran) says so first.
    const std::string mine = "picoamp-bench " PICOAMP_VERSION;
    // Compares the name and version the server gave with this program's own. The line ends in a
    // newline to stand above the status, and only the status shows it.
    const std::string other = answer.text != mine ? "bench " + place.key + " was started by " + answer.text +
                                                        ", not by this " + mine + ": 'picoamp-bench stop' ends it\n"
                                                  : std::string();
    // The server's status goes out as it came, without the "bench KEY: " put before other answers.
    if (request == Request::status)
        return other + text;
    // Done after the server has answered, so that a state file still there is not taken up by the
    // next start.
    if (request == Request::stop)
        forgetState(place);
    return "bench " + place.key + ": " + text;
}

int onBenches(const Environment &chosen, Request request)
{
    const Result<std::string> folder = benchFolder();
    if (!folder.ok()) {
        (void)std::fprintf(stderr, "picoamp-bench: %s\n", folder.error.c_str());
        return kInspectFailed;
    }
    std::vector<Place> places;
    // An empty chosen means every bench of the user; otherwise the settings it reads name a single
    // one.
    if (!chosen) {
        places = benchesIn(*folder.value);
        // Those switched off, but not one whose server has just taken its state up.
        const std::vector<Place> on = places;
        const std::vector<Place> kept = keptIn(*folder.value);
        // The search runs over the copy on, since back_inserter may move the elements of places as
        // it grows. With A and B on and B and C kept, A, B and C are each asked once.
        std::copy_if(kept.begin(), kept.end(), std::back_inserter(places), [&on](const Place &off) {
            return std::none_of(on.begin(), on.end(), [&off](const Place &p) { return p.key == off.key; });
        });
    } else {
        const auto settings = readSettings(chosen);
        if (!settings.ok()) {
            (void)std::fprintf(stderr, "picoamp-bench: %s\n", settings.error.c_str());
            return kInspectFailed;
        }
        const auto identity = benchIdentity(*settings.value);
        if (!identity.ok()) {
            (void)std::fprintf(stderr, "picoamp-bench: %s\n", identity.error.c_str());
            return kInspectFailed;
        }
        // Added whether it runs or not: inspect finds that out itself.
        places.push_back(placeOf(*folder.value, *identity.value));
    }
    int failed = 0;
    // A bench that fails does not keep the rest from being asked.
    for (const Place &place : places) {
        const Result<std::string> answer = inspect(place, request);
        // Answers go to stdout and failures to stderr. The status text already ends in a newline,
        // so one is added only where it is missing.
        const std::string &text = answer.ok() ? *answer.value : answer.error;
        (void)std::fprintf(answer.ok() ? stdout : stderr, "%s%s", text.c_str(),
                           !text.empty() && text.back() == '\n' ? "" : "\n");
        failed += answer.ok() ? 0 : 1;
    }
    // Only an empty chosen can lead here, and having no bench is no failure: the status returned
    // is 0.
    if (places.empty())
        (void)std::puts("no shared bench is running");
    // Buffered output may fail only when it is flushed, so this is where a full disk or a closed
    // pipe can still change the exit status.
    if (std::fflush(stdout) != 0)
        return kInspectFailed;
    // However many benches failed, the status is 1, which keeps it distinct from kInspectFailed.
    return failed == 0 ? 0 : 1;
}

}  // namespace sim::sharing
