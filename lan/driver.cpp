// SPDX-License-Identifier: MIT
#include "lan/driver.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

#include "gpib/api/codes.h"
#include "gpib/api/error_text.h"

namespace lan {
namespace {

namespace vxi11 = rpc::vxi11;

template <Op op>
using Arguments = typename sim::Parts<gpib::Signature<op>>::Arguments;
template <Op op>
using Returned = typename sim::Parts<gpib::Signature<op>>::Result;

// The calling thread's last call.
thread_local Status mine{};
// The driver's lock as the calling thread holds it in its call, for a wait to let go of.
thread_local std::unique_lock<std::mutex> *held = nullptr;

// What is left of a wait's timeout, for the calls it makes to take no longer (-1: none is waiting).
thread_local int left = -1;

using Clock = std::chrono::steady_clock;

// A call's timeout over all the gateway calls it makes, each taking no longer than what is left.
class Deadline {
public:
    Deadline(bool timed, Clock::time_point until) : timed_(timed), until_(until) { (void)bound(); }
    ~Deadline() { left = -1; }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;
    // What is left, set for the next gateway call; false once nothing is.
    bool bound()
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Clock::now()).count();
        left = timed_ ? static_cast<int>(std::max<long long>(ms, 1)) : -1;
        return !timed_ || ms > 0;
    }

private:
    bool timed_;
    Clock::time_point until_;
};

Clock::time_point timeoutFromNow(int tmo)
{
    return Clock::now() + std::chrono::microseconds(static_cast<long long>(gpib::secondsOf(tmo) * 1e6));
}

// Lets go of the driver's lock for as long as it lives, so that other threads' calls go on.
class Unlocked {
public:
    Unlocked()
    {
        if (held != nullptr)
            held->unlock();
    }
    ~Unlocked()
    {
        if (held != nullptr)
            held->lock();
    }
    Unlocked(const Unlocked &) = delete;
    Unlocked &operator=(const Unlocked &) = delete;
};

// The network's own margin beyond the call's timeout: the gateway answers a timeout once it is
// over, and the answer travels back.
constexpr int kMarginMs = 2000;

// What an operation this driver cannot make gives back: the status word for a call that returns
// one, nothing for a routine, no text.
template <Op op>
void giveFailure(const sim::Invocation &call, int sta)
{
    using R = Returned<op>;
    if constexpr (std::is_same_v<R, int>)
        call.give<R>(sta);
    else if constexpr (std::is_pointer_v<R>)
        call.give<R>(nullptr);
}
using FailureGiver = void (*)(const sim::Invocation &, int);
constexpr FailureGiver kFailures[] = {
#define LAN_FAILURE(result, name, ...) &giveFailure<Op::name>,
    GPIB_OPERATIONS(LAN_FAILURE)
#undef LAN_FAILURE
};

// A count below zero, where the ABI's count can be one (and, where it cannot, one past any
// buffer there is).
constexpr bool negative(GpibCount count) { return static_cast<std::make_signed_t<GpibCount>>(count) < 0; }

// The name gateways take for a device: gpib0,PAD or gpib0,PAD,SAD with the secondary as 0 to 30,
// as most gateways' users write it.
std::string deviceName(int pad, int sad)
{
    return "gpib0," + std::to_string(pad) + (sad != 0 ? "," + std::to_string(sad - 0x60) : std::string());
}

}  // namespace

const std::vector<std::string> &madeOperations()
{
#define LAN_NAME(name) #name,
    static const std::vector<std::string> names = {LAN_CALLS(LAN_NAME) "ibstop", "gpib_error_string"};
#undef LAN_NAME
    return names;
}

GpibError errorOf(std::int32_t vxi11Error)
{
    switch (vxi11Error) {
    case vxi11::ioTimeout: return {EABO, true};
    case vxi11::abort: return {EABO, false};
    case vxi11::ioError: return {ENOL, false};
    case vxi11::operationNotSupported: return {ECAP, false};
    case vxi11::parameterError:
    case vxi11::invalidLinkIdentifier:
    case vxi11::invalidAddress: return {EARG, false};
    case vxi11::deviceLockedByAnotherLink: return {EABO, false};
    default: return {EDVR, false};
    }
}

Driver::Driver(std::map<int, Result<Gateway>> boards, Publisher publish, std::vector<std::string> files)
    : files_(std::move(files)), publish_(publish)
{
    for (auto &[index, gateway] : boards) {
        if (gateway.ok())
            clients_[index] = std::make_unique<Client>(std::move(*gateway.value));
        else
            unavailable_[index] = gateway.error;
    }
}

void Driver::afterForkInChild() noexcept
{
    for (auto &[index, client] : clients_)
        client->forget();
}

Client *Driver::clientOf(const Descriptor &d)
{
    if (const auto found = clients_.find(d.index); found != clients_.end())
        return found->second.get();
    const auto why = unavailable_.find(d.index);
    std::string where;
    for (const std::string &file : files_)
        where += (where.empty() ? " in " : " or ") + file;
    tell("board " + std::to_string(d.index) + " has no gateway: " +
         (why != unavailable_.end() ? why->second
                                    : "set GPIB_LAN_GATEWAY=HOST[:PORT] (board 0), or gpib" + std::to_string(d.index) +
                                          " = HOST[:PORT]" + where));
    fail(EDVR);
    return nullptr;
}

Status Driver::status(Whose whose) const noexcept
{
    if (whose == Whose::thread)
        return mine;
    if (whose == Whose::async)
        return {};
    const std::lock_guard<std::mutex> guard(lastLock_);
    return last_;
}

void Driver::tell(const std::string &why)
{
    // Once a process, as a missing driver says it: the program's own report follows.
    if (told_.exchange(true))
        return;
    (void)std::fprintf(stderr, "picoamp LAN GPIB driver: %s\n", why.c_str());
}

int Driver::succeed(const Descriptor &d, long count)
{
    mine.sta = CMPL | (d.end ? END : 0) | (d.board ? CIC : 0);
    mine.err = 0;
    if (count >= 0)
        mine.cnt = count;
    return mine.sta;
}

int Driver::fail(int err, int extra, long count)
{
    // A failure of the driver itself (no gateway) carries ERR alone, as the open driver's library
    // says it has no board; every other, CMPL with it.
    mine.sta = ERR | (err == EDVR ? 0 : CMPL) | extra;
    mine.err = err;
    if (count >= 0)
        mine.cnt = count;
    return mine.sta;
}

Driver::Descriptor *Driver::find(int ud)
{
    const auto found = descriptors_.find(ud);
    if (found == descriptors_.end()) {
        fail(EARG);
        return nullptr;
    }
    return &found->second;
}

int Driver::ms(const Descriptor &d) const
{
    // TNONE waits for ever, as far as a VXI-11 timeout goes.
    const double seconds = d.tmo == TNONE ? 4.0e6 : gpib::secondsOf(d.tmo);
    const int whole = static_cast<int>(std::min(seconds * 1000.0 + 0.999, static_cast<double>(INT_MAX - kMarginMs)));
    return left >= 0 ? std::min(whole, left) : whole;
}

template <typename Resp, typename Parms>
std::optional<Resp> Driver::askOn(Client &client, std::uint32_t procedure, const Parms &parms, int ms)
{
    const Result<Client::Reply> reply = client.call(procedure, rpc::encode(parms), ms + kMarginMs);
    if (!reply.ok()) {
        tell(reply.error);
        fail(EDVR);
        return std::nullopt;
    }
    if (reply.value->how != rpc::Accepted::success) {
        tell("the gateway " + client.gateway().name + " does not make the call (procedure " +
             std::to_string(procedure) + ", RPC answer " + std::to_string(static_cast<int>(reply.value->how)) + ")");
        fail(ECAP);
        return std::nullopt;
    }
    Result<Resp> resp = rpc::decode<Resp>(reply.value->results);
    if (!resp.ok()) {
        tell("the gateway " + client.gateway().name + " answered what cannot be read");
        fail(EDVR);
        return std::nullopt;
    }
    return std::move(*resp.value);
}

std::optional<std::int32_t> Driver::linkOf(Descriptor &d)
{
    Client *client = clientOf(d);
    if (client == nullptr)
        return std::nullopt;
    if (d.lid != 0 && d.generation == client->generation())
        return d.lid;
    const std::string name = d.board ? std::string("gpib0") : deviceName(d.pad, d.sad);
    const std::optional<vxi11::CreateLinkResp> made =
        askOn<vxi11::CreateLinkResp>(*client, vxi11::createLink, vxi11::CreateLinkParms{0, false, 0, name}, ms(d));
    if (!made)
        return std::nullopt;
    if (made->error != vxi11::noError) {
        tell("the gateway " + client->gateway().name + " refuses " + name + " (VXI-11 error " +
             std::to_string(made->error) + ")");
        fail(made->error == vxi11::outOfResources ? EDVR : EARG);
        return std::nullopt;
    }
    d.lid = made->lid;
    d.generation = client->generation();
    d.most = std::clamp<std::uint32_t>(made->maxRecvSize, 1024, 1U << 20);
    client->abortPortIs(static_cast<std::uint16_t>(made->abortPort & 0xffff));
    live(d);
    return d.lid;
}

template <typename Resp, typename Parms>
std::optional<Resp> Driver::ask(Descriptor &d, std::uint32_t procedure, Parms parms)
{
    const std::optional<std::int32_t> lid = linkOf(d);
    if (!lid)
        return std::nullopt;
    parms.lid = *lid;
    std::optional<Resp> resp = askOn<Resp>(*clientOf(d), procedure, parms, ms(d));
    if (resp && resp->error == vxi11::invalidLinkIdentifier) {
        d.lid = 0;  // the gateway forgot the link: made again at the next call
        live(d);
    }
    return resp;
}

void Driver::live(const Descriptor &d)
{
    if (d.ud < 0)
        return;
    const std::lock_guard<std::mutex> guard(liveLock_);
    if (d.lid != 0)
        live_[d.ud] = {clientOf(d), d.lid};
    else
        live_.erase(d.ud);
}

int Driver::stop(int ud)
{
    std::pair<Client *, std::int32_t> link{nullptr, 0};
    {
        const std::lock_guard<std::mutex> guard(liveLock_);
        if (const auto found = live_.find(ud); found != live_.end())
            link = found->second;
    }
    if (link.first == nullptr)
        return fail(EARG);
    const Result<std::int32_t> aborted = link.first->abort(link.second, 2000);
    if (!aborted.ok()) {
        tell(aborted.error);
        return fail(EDVR);
    }
    if (*aborted.value != vxi11::noError) {
        const GpibError e = errorOf(*aborted.value);
        return fail(e.err, e.timeout ? TIMO : 0);
    }
    mine.sta = CMPL;
    mine.err = 0;
    return mine.sta;
}

void Driver::perform(const sim::Invocation &call) noexcept
{
    // ibstop never waits for the call it stops.
    if (call.op == Op::ibstop) {
        try {
            call.give<int>(stop(std::get<0>(call.argumentsAs<Arguments<Op::ibstop>>())));
        } catch (...) {
            call.give<int>(fail(EDVR));
        }
        {
            const std::lock_guard<std::mutex> guard(lastLock_);
            last_ = mine;
        }
        if (publish_ != nullptr)
            publish_(mine);
        return;
    }
    try {
        std::unique_lock<std::mutex> guard(lock_);
        held = &guard;
        struct Forget {
            ~Forget() { held = nullptr; }
        } forget;
        switch (call.op) {
#define LAN_CALL(name)                                                                     \
    case Op::name: {                                                                       \
        const auto &a = call.argumentsAs<Arguments<Op::name>>();                           \
        call.give<Returned<Op::name>>(std::apply([this](auto... x) { return name(x...); }, a)); \
        break;                                                                             \
    }
            LAN_CALLS(LAN_CALL)
#undef LAN_CALL
        case Op::gpib_error_string: {
            call.give<const char *>(gpib::errorText(std::get<0>(call.argumentsAs<Arguments<Op::gpib_error_string>>())));
            return;  // it leaves the status as it was
        }
        default:
            // Not a call a gateway makes, or not yet one this driver makes: said, never faked.
            kFailures[static_cast<int>(call.op)](call, fail(ECAP));
            break;
        }
    } catch (...) {
        // Out of memory: the call fails, the program goes on.
        kFailures[static_cast<int>(call.op)](call, fail(EDVR));
    }
    {
        const std::lock_guard<std::mutex> guard(lastLock_);
        last_ = mine;
    }
    if (publish_ != nullptr)
        publish_(mine);
}

int Driver::ibdev(int board, int pad, int sad, int tmo, int eot, int eos)
{
    if (board < 0 || board > 15) {
        fail(EARG);
        return -1;
    }
    // pad 31 would crash the open driver's library: refused, as an address no gateway takes.
    if (pad < 0 || pad > 30 || (sad != 0 && (sad < 0x60 || sad > 0x7e))) {
        fail(EARG);
        return -1;
    }
    int ud = kFirstDevice;
    while (descriptors_.count(ud) != 0 && ud < kMostDescriptors)
        ++ud;
    if (ud == kMostDescriptors) {
        fail(EDVR);
        return -1;
    }
    Descriptor d;
    d.ud = ud;
    d.index = board;
    d.pad = pad;
    d.sad = sad;
    d.tmo = tmo;
    d.eot = eot != 0;
    d.eos = eos;
    // The link is made now: a gateway that cannot be reached fails here, as a driver without its
    // board fails ibdev.
    if (!linkOf(d))
        return -1;
    descriptors_[ud] = d;
    succeed(d);
    return ud;
}

int Driver::ibfind(const char *name)
{
    // gpib0 to gpib15: each board's descriptor is its own number, its link the gateway's interface.
    const bool board = name != nullptr && std::strncmp(name, "gpib", 4) == 0 && name[4] >= '0' && name[4] <= '9' &&
                       (name[5] == '\0' || (name[5] >= '0' && name[5] <= '9' && name[6] == '\0'));
    const int index = board ? (name[5] == '\0' ? name[4] - '0' : (name[4] - '0') * 10 + (name[5] - '0')) : -1;
    if (index < 0 || index > 15) {
        fail(EDVR);
        return -1;
    }
    Descriptor found;
    found.ud = index;
    found.index = index;
    found.board = true;
    found.tmo = T3s;
    if (const auto opened = descriptors_.find(index); opened != descriptors_.end())
        found = opened->second;
    if (!linkOf(found))
        return -1;
    descriptors_[index] = found;
    succeed(found);
    return index;
}

int Driver::ibonl(int ud, int online)
{
    Descriptor *d = find(ud);
    if (d == nullptr)
        return mine.sta;
    if (online != 0)
        return succeed(*d);
    const bool end = d->end;
    if (const auto client = clients_.find(d->index);
        d->lid != 0 && client != clients_.end() && d->generation == client->second->generation())
        (void)askOn<vxi11::DeviceError>(*client->second, vxi11::destroyLink, vxi11::DeviceLink{d->lid}, ms(*d));
    descriptors_.erase(ud);
    {
        const std::lock_guard<std::mutex> guard(liveLock_);
        live_.erase(ud);
    }
    mine.sta = CMPL | (end ? END : 0);
    mine.err = 0;
    return mine.sta;
}

int Driver::ibwrt(int ud, const void *buffer, GpibCount count)
{
    Descriptor *d = find(ud);
    if (d == nullptr)
        return mine.sta;
    if (negative(count) || (buffer == nullptr && count > 0))
        return fail(EARG);
    const auto *bytes = static_cast<const char *>(buffer);
    const auto total = static_cast<std::size_t>(count);
    std::size_t sent = 0;
    // With XEOS, END goes with every EOS byte (all 8 bits compared with BIN, else 7).
    const int eosMask = (d->eos & BIN) != 0 ? 0xff : 0x7f;
    const auto isEos = [&](char byte) {
        return (d->eos & XEOS) != 0 && (static_cast<unsigned char>(byte) & eosMask) == (d->eos & eosMask);
    };
    bool endedOnEos = false;
    // The timeout is the whole write's, as a bus's is.
    Deadline deadline(d->tmo != TNONE, timeoutFromNow(d->tmo));
    // In pieces of the most the gateway takes, each ending at an EOS byte with END where XEOS says
    // so, END with the last when ibeot says so.
    do {
        if (sent > 0 && !deadline.bound()) {
            d->end = false;
            return fail(EABO, TIMO, static_cast<long>(sent));
        }
        std::size_t piece = std::min<std::size_t>(total - sent, d->most);
        const char *eos = std::find_if(bytes + sent, bytes + sent + piece, isEos);
        endedOnEos = eos != bytes + sent + piece;
        if (endedOnEos)
            piece = static_cast<std::size_t>(eos - (bytes + sent)) + 1;
        const bool last = sent + piece == total;
        const bool end = endedOnEos || (last && d->eot);
        const std::optional<vxi11::DeviceWriteResp> wrote = ask<vxi11::DeviceWriteResp>(
            *d, vxi11::deviceWrite,
            vxi11::DeviceWriteParms{0, static_cast<std::uint32_t>(ms(*d)), 0, end ? vxi11::kEnd : 0,
                                    std::string(bytes + sent, piece)});
        if (!wrote)
            return mine.sta;
        if (wrote->error == vxi11::noError && wrote->size == 0 && piece > 0) {
            // Asked again it would take nothing again: a gateway that does so is broken.
            tell("the gateway " + clientOf(*d)->gateway().name + " took none of a write and said nothing was wrong");
            d->end = false;
            return fail(EDVR, 0, static_cast<long>(sent));
        }
        sent += std::min<std::size_t>(wrote->size, piece);
        if (wrote->error != vxi11::noError) {
            const GpibError e = errorOf(wrote->error);
            d->end = false;
            return fail(e.err, e.timeout ? TIMO : 0, static_cast<long>(sent));
        }
    } while (sent < total);
    d->end = d->eot || endedOnEos;
    return succeed(*d, static_cast<long>(sent));
}

int Driver::ibrd(int ud, void *buffer, GpibCount count)
{
    Descriptor *d = find(ud);
    if (d == nullptr)
        return mine.sta;
    if (negative(count) || (buffer == nullptr && count > 0))
        return fail(EARG);
    auto *bytes = static_cast<char *>(buffer);
    const auto total = static_cast<std::size_t>(count);
    std::size_t got = 0;
    const bool eosRead = (d->eos & REOS) != 0;
    bool end = false;
    Deadline deadline(d->tmo != TNONE, timeoutFromNow(d->tmo));
    // Until END, the term character or the count: a reply that only filled the gateway's buffer
    // (no reason) is read on, within the one timeout.
    while (got < total && !end) {
        if (got > 0 && !deadline.bound()) {
            d->end = false;
            return fail(EABO, TIMO, static_cast<long>(got));
        }
        const std::size_t piece = std::min<std::size_t>(total - got, d->most);
        const std::optional<vxi11::DeviceReadResp> read = ask<vxi11::DeviceReadResp>(
            *d, vxi11::deviceRead,
            vxi11::DeviceReadParms{0, static_cast<std::uint32_t>(piece), static_cast<std::uint32_t>(ms(*d)), 0,
                                   eosRead ? vxi11::kTermCharSet : 0, d->eos & 0xff});
        if (!read)
            return mine.sta;
        const std::size_t n = std::min(read->data.size(), total - got);
        std::copy_n(read->data.data(), n, bytes + got);
        got += n;
        if (read->error != vxi11::noError) {
            const GpibError e = errorOf(read->error);
            d->end = false;
            return fail(e.err, e.timeout ? TIMO : 0, static_cast<long>(got));
        }
        end = (read->reason & (vxi11::kReasonEnd | vxi11::kReasonTermChar)) != 0;
        if (read->data.empty() && read->reason == 0) {
            // Asked again it would give nothing again: a gateway that does so is broken.
            tell("the gateway " + clientOf(*d)->gateway().name + " answered a read with nothing and no reason");
            d->end = false;
            return fail(EDVR, 0, static_cast<long>(got));
        }
        if ((read->reason & vxi11::kReasonRequestCount) != 0 && !end)
            break;
    }
    d->end = end;
    return succeed(*d, static_cast<long>(got));
}

int Driver::generic(int ud, std::uint32_t procedure)
{
    Descriptor *d = find(ud);
    if (d == nullptr)
        return mine.sta;
    const std::optional<vxi11::DeviceError> done =
        ask<vxi11::DeviceError>(*d, procedure, vxi11::DeviceGenericParms{0, 0, 0, static_cast<std::uint32_t>(ms(*d))});
    if (!done)
        return mine.sta;
    return outcome(*d, done->error);
}

int Driver::outcome(const Descriptor &d, std::int32_t error)
{
    if (error == vxi11::noError)
        return succeed(d);
    const GpibError e = errorOf(error);
    return fail(e.err, e.timeout ? TIMO : 0);
}

int Driver::docmd(int ud, std::int32_t command, const std::string &data)
{
    Descriptor *d = find(ud);
    if (d == nullptr)
        return mine.sta;
    // The board's own: on the gateway's interface link.
    if (!d->board)
        return fail(EARG);
    const std::optional<vxi11::DeviceDocmdResp> done = ask<vxi11::DeviceDocmdResp>(
        *d, vxi11::deviceDocmd,
        vxi11::DeviceDocmdParms{0, 0, static_cast<std::uint32_t>(ms(*d)), 0, command, true,
                                static_cast<std::int32_t>(command == vxi11::renControl ? 2 : 1), data});
    if (!done)
        return mine.sta;
    return outcome(*d, done->error);
}

int Driver::ibclr(int ud) { return generic(ud, vxi11::deviceClear); }

int Driver::ibtrg(int ud) { return generic(ud, vxi11::deviceTrigger); }

int Driver::ibloc(int ud) { return generic(ud, vxi11::deviceLocal); }

int Driver::ibrsp(int ud, char *poll)
{
    Descriptor *d = find(ud);
    if (d == nullptr)
        return mine.sta;
    if (d->board || poll == nullptr)
        return fail(EARG);
    if (d->polled) {
        // Taken by ibwait's poll, which cleared the device's request: this is its byte.
        *poll = *d->polled;
        d->polled.reset();
        return succeed(*d);
    }
    const std::optional<vxi11::DeviceReadStbResp> polled = ask<vxi11::DeviceReadStbResp>(
        *d, vxi11::deviceReadStb, vxi11::DeviceGenericParms{0, 0, 0, static_cast<std::uint32_t>(ms(*d))});
    if (!polled)
        return mine.sta;
    if (polled->error == vxi11::noError)
        *poll = static_cast<char>(polled->stb & 0xff);
    return outcome(*d, polled->error);
}

int Driver::ibtmo(int ud, int value)
{
    Descriptor *d = find(ud);
    if (d == nullptr)
        return mine.sta;
    if (value < TNONE || value > T1000s)
        return fail(EARG);
    d->tmo = value;
    return succeed(*d);
}

int Driver::ibeot(int ud, int value)
{
    Descriptor *d = find(ud);
    if (d == nullptr)
        return mine.sta;
    d->eot = value != 0;
    return succeed(*d);
}

int Driver::ibeos(int ud, int value)
{
    Descriptor *d = find(ud);
    if (d == nullptr)
        return mine.sta;
    d->eos = value;
    return succeed(*d);
}

int Driver::ibsre(int ud, int value) { return docmd(ud, vxi11::renControl, {'\0', static_cast<char>(value != 0 ? 1 : 0)}); }

int Driver::ibsic(int ud) { return docmd(ud, vxi11::ifcControl, {}); }

int Driver::ibcmd(int ud, const void *commands, GpibCount count)
{
    if (negative(count) || (commands == nullptr && count > 0))
        return fail(EARG);
    // As the open driver's library, ibcmd leaves ibcnt as it was.
    return docmd(ud, vxi11::sendCommand, std::string(static_cast<const char *>(commands), static_cast<std::size_t>(count)));
}

// The handle a descriptor's link gives the gateway for its service requests: the descriptor.
std::string Driver::handleOf(int ud)
{
    const auto u = static_cast<std::uint32_t>(ud);
    return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

std::optional<std::shared_ptr<Interrupts>> Driver::interruptsFor(Descriptor &d)
{
    const std::optional<std::int32_t> lid = linkOf(d);
    if (!lid)
        return std::nullopt;
    Client &client = *clientOf(d);
    Result<std::shared_ptr<Interrupts>> channel = client.interrupts(ms(d) + kMarginMs);
    if (!channel.ok()) {
        tell(channel.error);
        fail(EDVR);
        return std::nullopt;
    }
    std::shared_ptr<Interrupts> told = std::move(*channel.value);
    if (!told || d.srqOn == client.generation())
        return told;
    const std::string handle = handleOf(d.ud);
    told->expect(handle);
    const Result<Client::Reply> reply = client.call(
        vxi11::deviceEnableSrq, rpc::encode(vxi11::DeviceEnableSrqParms{*lid, true, handle}), ms(d) + kMarginMs);
    if (!reply.ok()) {
        tell(reply.error);
        fail(EDVR);
        return std::nullopt;
    }
    const Result<vxi11::DeviceError> error = rpc::decode<vxi11::DeviceError>(reply.value->results);
    // A gateway that will not tell this link's requests is polled.
    if (reply.value->how != rpc::Accepted::success || !error.ok() || error.value->error != vxi11::noError)
        return std::shared_ptr<Interrupts>();
    d.srqOn = client.generation();
    return told;
}

std::optional<bool> Driver::requesting(Descriptor &d)
{
    if (d.board) {
        const std::optional<vxi11::DeviceDocmdResp> lines = ask<vxi11::DeviceDocmdResp>(
            d, vxi11::deviceDocmd,
            vxi11::DeviceDocmdParms{0, 0, static_cast<std::uint32_t>(ms(d)), 0, vxi11::busStatus, true, 2,
                                    std::string("\0\2", 2)});
        if (!lines)
            return std::nullopt;
        if (lines->error != vxi11::noError) {
            outcome(d, lines->error);
            return std::nullopt;
        }
        return lines->dataOut.size() == 2 && lines->dataOut[1] != 0;
    }
    const std::optional<vxi11::DeviceReadStbResp> polled = ask<vxi11::DeviceReadStbResp>(
        d, vxi11::deviceReadStb, vxi11::DeviceGenericParms{0, 0, 0, static_cast<std::uint32_t>(ms(d))});
    if (!polled)
        return std::nullopt;
    if (polled->error != vxi11::noError) {
        outcome(d, polled->error);
        return std::nullopt;
    }
    if ((polled->stb & kStatusByteRQS) == 0)
        return false;
    d.polled = static_cast<char>(polled->stb & 0xff);
    return true;
}

// Waits for what mask asks: a device's service request (RQS, by serial polls, whose byte the next
// ibrsp gets), the board's SRQ line (SRQI, by the gateway's bus status), the timeout (TIMO); what
// already holds (CMPL, END) at once. Without TIMO it waits until the condition holds, as the open
// driver's library does. Between looks the driver's other calls go on: the wait holds nobody.
int Driver::ibwait(int ud, int mask)
{
    Descriptor *d = find(ud);
    if (d == nullptr)
        return mine.sta;
    const int now = CMPL | (d->end ? END : 0) | (d->board ? CIC : 0) | (d->polled ? RQS : 0);
    if (mask == 0 || (mask & now) != 0) {
        succeed(*d);
        mine.sta |= now & RQS;
        return mine.sta;
    }
    if ((mask & (RQS | SRQI | TIMO)) == 0)
        return fail(EARG);
    const bool timed = (mask & TIMO) != 0 && d->tmo != TNONE;
    const auto until = timeoutFromNow(d->tmo);
    const int condition = d->board ? SRQI : RQS;
    const bool looks = (mask & condition) != 0;
    // After a request that was not this wait's, SRQ may stay up with no new rise to be told: polled.
    bool woken = false;
    bool polling = false;
    for (;;) {
        std::shared_ptr<Interrupts> told;
        std::uint64_t seen = 0;
        // Its looks take no longer than what is left of its timeout: the wait as a whole ends
        // within the timeout and the network's margin.
        Deadline bounded(timed, until);
        if (looks) {
            std::optional<std::shared_ptr<Interrupts>> channel = interruptsFor(*d);
            if (!channel)
                return mine.sta;
            told = std::move(*channel);
            if (told)
                seen = told->told(handleOf(ud));
            const std::optional<bool> holds = requesting(*d);
            if (!holds)
                return mine.sta;
            if (*holds) {
                succeed(*d);
                return mine.sta |= condition;
            }
            polling = polling || woken;
        }
        const auto at = Clock::now();
        if (timed && at >= until) {
            succeed(*d);
            return mine.sta |= TIMO;
        }
        // Polled often enough for a program waiting on a reading, each look a call on the gateway;
        // where the gateway tells, woken by it, and looked at now and then all the same, as a
        // gateway's calls may not get through to this machine.
        auto next = at + std::chrono::milliseconds(!looks ? 1000 : told && !polling ? 500 : 20);
        if (timed)
            next = std::min(next, until);
        {
            const Unlocked unlocked;
            if (told)
                woken = told->waitPast(handleOf(ud), seen, next);
            else
                std::this_thread::sleep_until(next);
        }
        // Another thread may have taken it offline meanwhile.
        d = find(ud);
        if (d == nullptr)
            return mine.sta;
    }
}

// The settings the driver keeps itself; every other option is one a gateway does not show (EARG,
// as the open driver's library answers an option the descriptor does not have).
int Driver::ibask(int ud, int option, int *value)
{
    Descriptor *d = find(ud);
    if (d == nullptr)
        return mine.sta;
    if (value == nullptr)
        return fail(EARG);
    switch (option) {
    case IbcPAD: *value = d->pad; break;
    case IbcSAD: *value = d->sad; break;
    case IbcTMO: *value = d->tmo; break;
    case IbcEOT: *value = d->eot ? 1 : 0; break;
    case IbcEOSrd: *value = (d->eos & REOS) != 0 ? 1 : 0; break;
    case IbcEOSwrt: *value = (d->eos & XEOS) != 0 ? 1 : 0; break;
    case IbcEOScmp: *value = (d->eos & BIN) != 0 ? 1 : 0; break;
    case IbcEOSchar: *value = d->eos & 0xff; break;
    case IbcSC:
        // The gateway's board is the system controller; a device descriptor has no such option.
        if (!d->board)
            return fail(EARG);
        *value = 1;
        break;
    default: return fail(EARG);
    }
    return succeed(*d);
}

int Driver::ibconfig(int ud, int option, int value)
{
    Descriptor *d = find(ud);
    if (d == nullptr)
        return mine.sta;
    const auto bit = [&](int mask) { d->eos = value != 0 ? (d->eos | mask) : (d->eos & ~mask); };
    switch (option) {
    case IbcTMO:
        if (value < TNONE || value > T1000s)
            return fail(EARG);
        d->tmo = value;
        break;
    case IbcEOT: d->eot = value != 0; break;
    case IbcEOSrd: bit(REOS); break;
    case IbcEOSwrt: bit(XEOS); break;
    case IbcEOScmp: bit(BIN); break;
    case IbcEOSchar:
        if (value < 0 || value > 0xff)
            return fail(EARG);
        d->eos = (d->eos & ~0xff) | value;
        break;
    default: return fail(EARG);
    }
    return succeed(*d);
}

Driver &processDriver(Driver::Publisher publish)
{
    static Driver *const driver = [publish] {
        const std::vector<std::string> files = gatewayFiles();
        return new Driver(gatewaysOf(std::getenv("GPIB_LAN_GATEWAY"), files), publish, files);
    }();
    return *driver;
}

}  // namespace lan
