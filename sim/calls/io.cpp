// SPDX-License-Identifier: MIT
// Data and command bytes on the bus, files, the device-level bus commands (clear, trigger, go to
// local), serial polls and waiting for a condition.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "sim/calls/call_file.h"
#include "sim/calls/calls.h"

namespace sim::calls {

// ---- the transfers every family uses ------------------------------------------------------------

namespace transfers {

void startTransfer(Call &call, Descriptor &d)
{
    call.driver().stickyEnd = false;
    d.lastEnd = false;
}

bool commands(Call &call, std::string_view bytes)
{
    if (!call.bus().takesCommands()) {
        call.fail(ENOL, CMPL);
        call.note("no powered device on the bus takes the command bytes");
        return false;
    }
    call.note(call.bus().command(bytes, call.noting()));
    return true;
}

int addressed(Call &call, Descriptor &d, std::string_view bytes)
{
    std::string sequence = {static_cast<char>(UNL), static_cast<char>(LAD + d.pad)};
    if (d.sad != 0)
        sequence += static_cast<char>(d.sad);
    sequence += bytes;
    if (!commands(call, sequence))
        return call.sta();
    return call.succeed(CMPL | call.driver().deviceBits(d));
}

namespace {

void ended(Call &call, Descriptor &d, bool end)
{
    if (end) {
        call.driver().stickyEnd = true;
        d.lastEnd = true;
    }
}

// The most IEEE 488.1's three-wire handshake carries: about a megabyte a second.
constexpr double kBusBytesPerSecond = 1e6;

int timedOut(Call &call, const Descriptor &d, Call::Waited waited, long count)
{
    if (waited == Call::Waited::aborted) {
        call.note(d.online ? "stopped by ibstop" : "the descriptor was taken offline");
        return call.fail(EABO, CMPL, count);
    }
    return call.fail(EABO, TIMO | CMPL, count);
}

}  // namespace

int transmit(Call &call, Descriptor &d, std::string_view bytes, bool end)
{
    Bus &bus = call.bus();
    bus.dataMode();
    const std::vector<Station *> &listeners = bus.listeners();
    if (listeners.empty()) {
        call.note("nobody listens");
        return call.fail(ENOL, CMPL);
    }
    // The bytes go as fast as the slowest listener takes them: a listener works through what it
    // has (a command executes at its X) before it takes more.
    std::string_view rest = bytes;
    do {
        std::size_t room = rest.size();
        for (Station *s : listeners)
            room = std::min(room, s->device->room());
        if (room == 0 && !rest.empty())
            break;
        const bool last = room == rest.size();
        for (Station *s : listeners) {
            std::string did = s->device->listen(rest.substr(0, room), end && last);
            if (call.noting())
                call.note(s->name + ": " + did);
        }
        rest.remove_prefix(room);
    } while (!rest.empty());
    const long count = static_cast<long>(bytes.size() - rest.size());
    if (!rest.empty()) {
        // A listener whose input is full holds the handshake: the rest waits for the timeout.
        call.note("the listener's input buffer is full");
        return timedOut(call, d, call.waitOutTimeout(d), count);
    }
    ended(call, d, end);
    return call.succeed((end ? END : 0) | CMPL | call.driver().bitsOf(d), count);
}

int receive(Call &call, Descriptor &d, char *buf, long count, int eos)
{
    Bus &bus = call.bus();
    bus.dataMode();
    const Settings &settings = call.driver().settings();
    long got = 0;
    bool end = false;
    // How the read's last wait ended; none while it has not waited. A read that ends short of its
    // count without END has still to wait out its timeout, however quickly its bytes came.
    std::optional<Call::Waited> waited;
    const auto eosMatch = [eos](char byte) {
        return (eos & REOS) != 0 &&
               ((eos & BIN) != 0 ? byte == static_cast<char>(eos & 0xff) : (byte & 0x7f) == (eos & 0x7f));
    };
    Station *talker = bus.talker();
    while (talker != nullptr && got < count && !end) {
        if (bus.serialPollMode()) {
            // A device in serial poll mode sends its status byte, whatever else it has to send.
            buf[got++] = static_cast<char>(talker->device->serialPoll());
            call.note(talker->name + ": status byte");
            continue;
        }
        if (talker->output.empty()) {
            bool fresh = true;
            Instrument::Message message = talker->device->talk();
            const auto ready = [&] {
                if (std::exchange(fresh, false) && !message.readyAt)
                    return false;
                if (message.readyAt && std::chrono::steady_clock::now() < *message.readyAt)
                    return false;
                message = talker->device->talk();
                return !message.bytes.empty();
            };
            // Nothing yet: a conversion under way, or a command another thread has still to send.
            if (message.bytes.empty()) {
                waited = call.wait(d, false, ready, message.readyAt);
                if (*waited != Call::Waited::done)
                    break;
            }
            const bool replaced = settings.reply && talker == &bus.stations().front();
            if (replaced)
                talker->output = *settings.reply;
            else
                talker->output = std::move(message.bytes);
            talker->outputEnd = replaced || message.eoi;
            if (call.noting())
                call.note(talker->name + ": " + (replaced ? std::string("reply from GPIB_SIM_REPLY") : message.note));
            if (talker->output.empty())
                break;
        }
        std::size_t n = std::min(talker->output.size(), static_cast<std::size_t>(count - got));
        bool eosSeen = false;
        if ((eos & REOS) != 0) {
            for (std::size_t k = 0; k < n; ++k) {
                if (eosMatch(talker->output[k])) {
                    n = k + 1;
                    eosSeen = true;
                    break;
                }
            }
        }
        std::copy_n(talker->output.data(), n, buf + got);
        talker->output.erase(0, n);
        got += static_cast<long>(n);
        end = eosSeen || (talker->output.empty() && talker->outputEnd);
        if (talker->output.empty() && !talker->outputEnd)
            break;  // the talker's message ended without END: the listener waits for more
    }
    if (got > 0 && call.noting())
        call.result(quoted(std::string_view(buf, static_cast<std::size_t>(got))));
    if (got == count || end) {
        ended(call, d, end);
        return call.succeed((end ? END : 0) | CMPL | call.driver().bitsOf(d), got);
    }
    if (talker == nullptr)
        call.note("nobody talks");
    // Nobody talks, the talker has nothing to send (GPIB_SIM_REPLY=''), or the rest of a message
    // without END never comes: the read ends by its timeout, for ever under TNONE.
    if (!waited || *waited == Call::Waited::done)
        waited = call.waitOutTimeout(d);
    return timedOut(call, d, *waited, got);
}

int serialPoll(Call &call, Descriptor &d, int pad, int sad, unsigned char &byte)
{
    Station *s = call.bus().at(pad, sad);
    if (s != nullptr && !s->polled.empty()) {
        byte = s->polled.front();
        s->polled.pop_front();
        call.note("status byte from the automatic poll");
        return call.succeed(CMPL, 1);
    }
    std::string sequence = {static_cast<char>(UNL), static_cast<char>(SPE), static_cast<char>(TAD + pad)};
    if (sad != 0)
        sequence += static_cast<char>(sad);
    if (!commands(call, sequence))
        return call.sta();
    if (s == nullptr) {
        // Nobody answers the poll: the board waits for the byte until the timeout.
        call.note("nobody talks at address " + std::to_string(pad));
        const Call::Waited waited = call.waitOutTimeout(d);
        call.bus().command(std::string{static_cast<char>(SPD), static_cast<char>(UNT)}, false);
        return timedOut(call, d, waited, 0);
    }
    byte = static_cast<unsigned char>(s->device->serialPoll());
    call.note(call.bus().command(std::string{static_cast<char>(SPD), static_cast<char>(UNT)}, call.noting()));
    call.note(s->name + ": status byte " + hex(byte));
    return call.succeed(CMPL, 1);
}

}  // namespace transfers

// ---- the operations --------------------------------------------------------------------------------

namespace {

using namespace transfers;

std::string_view bytesOf(const void *buf, long count)
{
    return buf != nullptr && count > 0
               ? std::string_view(static_cast<const char *>(buf), static_cast<std::size_t>(count))
               : std::string_view();
}

bool endsWithEos(const Descriptor &d, std::string_view bytes)
{
    return (d.eos & XEOS) != 0 && !bytes.empty() &&
           ((d.eos & BIN) != 0 ? bytes.back() == static_cast<char>(d.eos & 0xff)
                               : (bytes.back() & 0x7f) == (d.eos & 0x7f));
}

// The board addresses the device to listen and itself to talk (a board descriptor must have been
// addressed to talk already).
bool addressToWrite(Call &call, Descriptor &d)
{
    if (d.isBoard) {
        if (!call.bus().boardTalks()) {
            call.note("the board is not addressed to talk");
            call.fail(EADR);
            return false;
        }
        return true;
    }
    const char board = static_cast<char>(TAD);
    return (addressed(call, d, std::string_view(&board, 1)) & ERR) == 0;
}

bool addressToRead(Call &call, Descriptor &d)
{
    if (d.isBoard) {
        if (!call.bus().boardListens()) {
            call.note("the board is not addressed to listen");
            call.fail(EADR);
            return false;
        }
        return true;
    }
    std::string sequence = {static_cast<char>(UNL), static_cast<char>(LAD), static_cast<char>(TAD + d.pad)};
    if (d.sad != 0)
        sequence += static_cast<char>(d.sad);
    return commands(call, sequence);
}

int sendCommands(Call &call, int ud, const void *commandBytes, GpibCount count)
{
    const auto d = call.board(ud);
    if (d == nullptr)
        return call.sta();
    const long n = static_cast<long>(count);
    if (!call.validBuffer(commandBytes, n) || !commands(call, bytesOf(commandBytes, n)))
        return call.sta();
    call.succeed(CMPL | call.driver().boardBits(), n);
    // The open driver does not count command bytes in ibcnt.
    if (call.openDriver())
        call.keepCount();
    return call.sta();
}

// The file a call names, opened with the bench free; false (the call failed) when it cannot be
// used, or when ud no longer names d once the bench is taken back.
bool openFor(Call &call, int ud, const std::shared_ptr<Descriptor> &d, const char *path, bool writing, CallFile &opened)
{
    call.withBenchFree([&] { opened = openCallFile(path, writing, call.driver().fileMask); });
    if (call.driver().find(ud) != d) {
        call.fail(call.openDriver() ? EARG : EDVR);
        call.note("invalid descriptor");
        return false;
    }
    if (!opened.refusal.empty()) {
        call.fail(EARG);
        call.note(opened.refusal);
        return false;
    }
    if (opened.file == nullptr) {
        call.fail(EFSO, 0, opened.error);
        return false;
    }
    return true;
}

}  // namespace

int ibwrt(Call &call, int ud, const void *buf, GpibCount count)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    startTransfer(call, *d);
    const long n = static_cast<long>(count);
    if (!call.validBuffer(buf, n) || !addressToWrite(call, *d))
        return call.sta();
    const std::string_view bytes = bytesOf(buf, n);
    return transmit(call, *d, bytes, d->eot || endsWithEos(*d, bytes));
}

// The simulated board completes asynchronous I/O before the call returns.
int ibwrta(Call &call, int ud, const void *buf, GpibCount count) { return ibwrt(call, ud, buf, count); }

int ibrd(Call &call, int ud, void *buf, GpibCount count)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    startTransfer(call, *d);
    const long n = static_cast<long>(count);
    if (!call.validBuffer(buf, n) || !addressToRead(call, *d))
        return call.sta();
    if (n == 0)
        return call.succeed(CMPL | call.driver().bitsOf(*d));
    return receive(call, *d, static_cast<char *>(buf), n, d->eos);
}

int ibrda(Call &call, int ud, void *buf, GpibCount count) { return ibrd(call, ud, buf, count); }
int ibcmd(Call &call, int ud, const void *commands, GpibCount count) { return sendCommands(call, ud, commands, count); }
int ibcmda(Call &call, int ud, const void *commands, GpibCount count)
{
    return sendCommands(call, ud, commands, count);
}

int ibwrtf(Call &call, int ud, const char *file_path)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    startTransfer(call, *d);
    // C streams rather than iostreams: the library's load time is part of every client's start.
    CallFile opened;
    if (!openFor(call, ud, d, file_path, false, opened))
        return call.sta();
    const File &file = opened.file;
    if (!addressToWrite(call, *d))
        return call.sta();
    // The file goes out as it is read, a chunk at a time: a file larger than memory (or endless)
    // meets the listener's full input buffer and the timeout, as on a real bus. A listener that
    // takes bytes without end (a device in local, say) takes them no faster than the bus carries
    // them, so the write still ends with its timeout; one with no timeout ends when another
    // thread stops it or takes the descriptor offline.
    const double seconds = timeoutSeconds(d->tmo);
    const unsigned stops = d->stops;
    char chunks[2][4096];
    std::size_t n = std::fread(chunks[0], 1, sizeof chunks[0], file.get());
    long sent = 0;
    for (int k = 0;; k ^= 1) {
        const std::size_t next =
            n == sizeof chunks[k] ? std::fread(chunks[k ^ 1], 1, sizeof chunks[k ^ 1], file.get()) : 0;
        if (std::ferror(file.get()))
            return call.fail(EFSO, 0, errno);
        const bool last = next == 0;
        const std::string_view bytes(chunks[k], n);
        transmit(call, *d, bytes, last && (d->eot || endsWithEos(*d, bytes)));
        sent += call.status().cnt;
        call.outcome().cnt = sent;
        if (call.failed() || last)
            return call.sta();
        if (seconds > 0 && static_cast<double>(sent) >= seconds * kBusBytesPerSecond) {
            call.note("the file goes on past what the bus carries within the timeout");
            return timedOut(call, *d, call.waitOutTimeout(*d), sent);
        }
        if (seconds == 0) {
            call.withBenchFree([] {});
            if (d->stops != stops || !d->online)
                return timedOut(call, *d, Call::Waited::aborted, sent);
        }
        n = next;
    }
}

int ibrdf(Call &call, int ud, const char *file_path)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    startTransfer(call, *d);
    CallFile opened;
    if (!openFor(call, ud, d, file_path, true, opened))
        return call.sta();
    const File &file = opened.file;
    if (!addressToRead(call, *d))
        return call.sta();
    // The message goes to the file as it comes, to END.
    long total = 0;
    for (;;) {
        char chunk[4096];
        receive(call, *d, chunk, sizeof chunk, d->eos);
        const long got = call.status().cnt;
        if (got > 0 &&
            std::fwrite(chunk, 1, static_cast<std::size_t>(got), file.get()) != static_cast<std::size_t>(got))
            return call.fail(EFSO, 0, errno);
        total += got;
        call.outcome().cnt = total;
        if (call.failed() || (call.sta() & END) != 0 || got == 0)
            break;
    }
    if (std::fflush(file.get()) != 0)
        return call.fail(EFSO, 0, errno);
    return call.sta();
}

int ibclr(Call &call, int ud)
{
    const auto d = call.device(ud);
    return d == nullptr ? call.sta() : addressed(call, *d, std::string(1, static_cast<char>(SDC)));
}

int ibtrg(Call &call, int ud)
{
    const auto d = call.device(ud);
    return d == nullptr ? call.sta() : addressed(call, *d, std::string(1, static_cast<char>(GET)));
}

int ibloc(Call &call, int ud)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    if (d->isBoard)
        return call.succeed(CMPL | call.driver().boardBits());  // the controller is never in remote itself
    return addressed(call, *d, std::string(1, static_cast<char>(GTL)));
}

int ibrsp(Call &call, int ud, char *spr)
{
    const auto d = call.device(ud);
    if (d == nullptr)
        return call.sta();
    if (spr == nullptr) {
        call.note("no place for the status byte (NULL)");
        return call.fail(EARG);
    }
    unsigned char byte = 0;
    if (serialPoll(call, *d, d->pad, d->sad, byte) & ERR)
        return call.sta();
    *spr = static_cast<char>(byte);
    call.result(hex(byte));
    return call.succeed(CMPL | call.driver().deviceBits(*d), 1);
}

int ibspb(Call &call, int ud, short *sp_bytes)
{
    const auto d = call.device(ud);
    if (d == nullptr)
        return call.sta();
    if (sp_bytes == nullptr)
        return call.fail(EARG);
    const Station *s = call.bus().at(d->pad, d->sad);
    *sp_bytes = static_cast<short>(s != nullptr ? s->polled.size() : 0);
    call.result(std::to_string(*sp_bytes));
    return call.succeed(CMPL | call.driver().deviceBits(*d));
}

int ibwait(Call &call, int ud, int mask)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    const int deviceMask = TIMO | END | RQS | CMPL;
    const int boardMask = TIMO | END | SRQI | CMPL | EVENT | SPOLL | LOK | REM | CIC | ATN | TACS | LACS | DTAS | DCAS;
    if ((mask & ~(d->isBoard ? boardMask : deviceMask)) != 0) {
        call.note("a condition this kind of descriptor cannot wait for");
        return call.fail(EARG);
    }
    // The conditions as they stand: no I/O is ever left running, so CMPL always holds.
    DriverState &driver = call.driver();
    const auto now = [&] { return (d->lastEnd ? END : 0) | CMPL | driver.bitsOf(*d); };
    const int awaited = mask & ~TIMO;
    if (mask == 0 || (now() & awaited) != 0)
        return call.succeed(now());
    // Without TIMO in the mask the wait has no end but the condition, as on a real bus.
    const Call::Waited waited = call.wait(*d, (mask & TIMO) == 0, [&] { return (now() & awaited) != 0; });
    if (waited == Call::Waited::aborted) {
        call.note(d->online ? "stopped by ibstop" : "the descriptor was taken offline");
        return call.fail(EABO);
    }
    return call.succeed(now() | (waited == Call::Waited::timedOut ? TIMO : 0));
}

int ibstop(Call &call, int ud)
{
    const auto d = call.any(ud);
    if (d == nullptr)
        return call.sta();
    // Whatever waits on the descriptor in another thread ends with EABO.
    ++d->stops;
    return call.succeed(CMPL | call.driver().bitsOf(*d));
}

}  // namespace sim::calls
