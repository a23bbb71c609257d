// SPDX-License-Identifier: MIT
#include "sim/sharing/inspect.h"

#include <cstdio>

namespace sim::sharing {

Inspected inspect(const Place &place, Request request)
{
    const Connected connected = connectTo(place);
    if (connected.link == kNoLink) {
        if (!connected.error.empty())
            return {false, "bench " + place.key + ": " + connected.error};
        // A socket nobody listens on: its server ended without stopping.
        if (request == Request::stop) {
            clearLeftovers(place);
            return {true, "bench " + place.key + ": was not running; its leftovers are cleared"};
        }
        return {false, "bench " + place.key + ": not running (its server ended)"};
    }
    const Link link = connected.link;
    Channel channel(link);
    Hello hello;
    hello.purpose = Purpose::inspect;
    hello.pid = processId();
    hello.program = "picoamp-bench";
    std::optional<std::string> reply;
    bool answered = false;
    if (channel.send(writeHello(hello)) && channel.await(kAnswerTime) == Ready::yes) {
        reply = channel.receive();
        answered = true;
    }
    if (!answered && request != Request::stop) {
        closeLink(link);
        return {false, "bench " + place.key + ": does not answer (stopped or wedged; 'picoamp-bench stop' ends it)"};
    }
    const Answer answer = reply ? readAnswer(*reply) : Answer{};
    if (!answer.accepted) {
        const std::string why = !answered                 ? "does not answer"
                                : answer.magic != kMagic ? "answers what no bench says"
                                : answer.protocol != kProtocol
                                    ? "runs another version of the simulated driver (protocol " +
                                          std::to_string(answer.protocol) + ", this one " + std::to_string(kProtocol) + ")"
                                    : "refused: " + answer.text;
        if (request == Request::stop && stopByProcess(link, place)) {
            closeLink(link);
            return {true, "bench " + place.key + ": " + why + "; stopped"};
        }
        closeLink(link);
        return {false, "bench " + place.key + ": " + why};
    }
    Writer w;
    w.u8(static_cast<std::uint8_t>(request));
    std::optional<std::string> said;
    if (channel.send(w.bytes()) && channel.await(kAnswerTime) == Ready::yes)
        said = channel.receive();
    closeLink(link);
    if (!said)
        return {false, "bench " + place.key + ": does not answer"};
    Reader r(*said);
    const std::string text(r.text());
    if (!r.ok())
        return {false, "bench " + place.key + ": the answer cannot be read"};
    // A bench of an earlier installation (the package upgraded while it ran) says so first.
    const std::string mine = "picoamp-bench " PICOAMP_VERSION;
    const std::string other = answer.text != mine ? "bench " + place.key + " was started by " + answer.text +
                                                        ", not by this " + mine + ": 'picoamp-bench stop' ends it\n"
                                                  : std::string();
    if (request == Request::status)
        return {true, other + text};
    return {true, "bench " + place.key + ": " + text};
}

int onBenches(const Environment &chosen, Request request)
{
    const Parsed<std::string> folder = benchFolder();
    if (!folder.value) {
        (void)std::fprintf(stderr, "picoamp-bench: %s\n", folder.error.c_str());
        return kInspectFailed;
    }
    std::vector<Place> places;
    if (!chosen) {
        places = benchesIn(*folder.value);
    } else {
        const auto settings = readSettings(chosen);
        if (!settings.value) {
            (void)std::fprintf(stderr, "picoamp-bench: %s\n", settings.error.c_str());
            return kInspectFailed;
        }
        const auto identity = benchIdentity(*settings.value);
        if (!identity.value) {
            (void)std::fprintf(stderr, "picoamp-bench: %s\n", identity.error.c_str());
            return kInspectFailed;
        }
        places.push_back(placeOf(*folder.value, *identity.value));
    }
    int failed = 0;
    for (const Place &place : places) {
        const Inspected answer = inspect(place, request);
        (void)std::fprintf(answer.ok ? stdout : stderr, "%s%s", answer.text.c_str(),
                           !answer.text.empty() && answer.text.back() == '\n' ? "" : "\n");
        failed += answer.ok ? 0 : 1;
    }
    if (places.empty())
        (void)std::puts("no shared bench is running");
    if (std::fflush(stdout) != 0)
        return kInspectFailed;
    return failed == 0 ? 0 : 1;
}

}  // namespace sim::sharing
