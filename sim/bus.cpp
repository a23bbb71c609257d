/*
 * Simulates a GPIB board and one instrument in memory, so that driver calls change recorded bus
 * state instead of hardware. A call that touches the bus builds a Call object, which takes the
 * lock, counts the call and may decide its outcome from the fault script. The operation then looks
 * up its descriptor, turns addressing into command bytes and moves data through receive or
 * transmit. Listeners, talker, unread output and queued status bytes persist between calls, so
 * call order matters. When the Call object dies, it publishes the status, logs the call and wakes
 * waiting threads.
 */
#include "sim/bus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "gpib/codes.h"

namespace sim {

// What a descriptor stands for and the settings a program gives it. Boards are 0 to 15 (only board
// 0 exists on this bench), devices 16 on.
struct Bus::Descriptor {
    // The defaults here are what ibfind hands out for the instrument: ten seconds, END on the last
    // byte, no end-of-string handling. ibdev overwrites them with its arguments.
    bool isBoard = false;
    int pad = 0;  // a device's address; a board's own (the controller is at 0)
    int sad = 0;  // 0 for none, else 0x60 to 0x7e
    int tmo = T10s;
    bool eot = true;  // END with the last byte written
    int eos = 0;      // the EOS byte and REOS, XEOS, BIN
    bool lastEnd = false;  // the last I/O ended with END: ibonl reports it
    // Settings a program can ask back and change that have no further effect on this bench.
    std::map<int, int> options;
    // Borrowed from descriptors_, which owns the board. It stays valid because ibonl resets a
    // board but does not erase it.
    Descriptor *boardOf = nullptr;  // a device's board
};

namespace {

// The calling thread's last call, for the bus it was made on.
thread_local const Bus *statusOwner = nullptr;
// Belongs to the bus in statusOwner only. There is one slot per thread, so a call on a second bus
// replaces the status of the first, and threadStatus then answers the first bus with an empty
// Status.
thread_local Status lastOfThisThread;

// The periods of the timeout codes T10us (1) to T1000s (17); TNONE (0) never times out.
constexpr double kTimeoutSeconds[] = {0,   10e-6, 30e-6, 100e-6, 300e-6, 1e-3, 3e-3, 10e-3, 30e-3,
                                      0.1, 0.3,   1,     3,      10,     30,   100,  300,  1000};

// The two names ibfind knows. ibbna compares with the board name as well.
constexpr const char kBoardName[] = "gpib0";
constexpr const char kInstrumentName[] = "picoammeter";
constexpr const char kVersion[] = "picoamp simulated bench 1.0";

std::string number(long value) { return std::to_string(value); }

// The cast prints a negative value as its bit pattern: with a 32-bit int, -1 becomes 0xffffffff.
// That longest text needs 11 bytes with its NUL, so 16 are enough.
std::string hex(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// The argument list of a call as the transcript writes it.
template <typename First, typename... Rest>
std::string arguments(const First &first, const Rest &...rest)
{
    // Takes the first argument, then calls itself for the rest. Text goes in as it stands, so
    // callers quote or format it beforehand, and numbers go in as decimals: arguments(16, "&spr")
    // gives 16, &spr.
    std::string text;
    if constexpr (std::is_convertible_v<First, std::string>)
        text = first;
    else
        text = std::to_string(first);
    if constexpr (sizeof...(rest) > 0)
        text += ", " + arguments(rest...);
    return text;
}
template <typename... Args>
std::string callText(const char *name, const Args &...args)
{
    // For example, callText("ibrd", 16, 100) gives ibrd(16, 100).
    return std::string(name) + "(" + arguments(args...) + ")";
}

// A secondary address is kept with its command offset already in it, so 0x65 is valid and 5 is
// not. That is why the addressing code can append it to a command sequence unchanged.
bool validSad(int sad) { return sad == 0 || (sad >= SAD && sad <= 0x7e); }

// The primary and secondary address of a multi-device routine's address.
int padOf(Addr4882_t address) { return address & 0xff; }
// The high byte is the secondary address in the same form the bus command uses. For 0x6116, padOf
// gives 0x16 (22) and sadOf gives 0x61.
int sadOf(Addr4882_t address) { return address >> 8; }

}  // namespace

// One call from entry to outcome: it holds the bus's lock, counts the call for the fault script and
// fails it when the script says so, and at its end publishes the status and writes the transcript.
class Bus::Call {
public:
    // The lock is a plain mutex held for the object's lifetime, except while waitFor sleeps. A
    // thread with a live Call therefore must not enter another method that makes a Call or locks
    // the bus: it would deadlock on itself.
    Call(Bus &bus, const char *op, std::string text, bool async = false)
        : bus_(bus), op_(op), text_(std::move(text)), async_(async), lock_(bus.lock_)
    {
        // Counted per operation name and starting at 1, so a fault with nth = 2 hits the second
        // call of that name. Scripted calls are counted too.
        const long nth = ++bus_.calls_[op_];
        // The loop does not stop at a match: if two faults name the same call, the later one sets
        // the status and both leave a note.
        for (const Fault &fault : bus_.settings_.faults) {
            if (fault.op == op_ && fault.nth == nth) {
                status_ = {ERR | fault.bits, fault.err, 0};
                scripted_ = true;
                note("scripted fault");
            }
        }
        // Polling before the operation runs means that a service request already pending is queued
        // by the time ibrsp, ibspb or ibwait looks for it. A scripted failure leaves the
        // instrument alone.
        if (!scripted_)
            bus_.autopoll();
    }
    // Runs at the end of the operation, after its return value has been computed. The lock member
    // is destroyed after this body, so publishing, logging and waking happen as one step for other
    // threads.
    ~Call()
    {
        // A scripted count applies only to a call that succeeded. It changes the published count
        // and not the data, and the note is written first so that the transcript keeps the true
        // number.
        if (!failed()) {
            for (const Miscount &miscount : bus_.settings_.miscounts) {
                if (miscount.op == op_ && miscount.nth == bus_.calls_[op_]) {
                    note("scripted count, " + number(status_.cnt) + " bytes transferred");
                    status_.cnt = miscount.count;
                }
            }
        }
        statusOwner = &bus_;
        lastOfThisThread = status_;
        bus_.last_ = status_;
        if (async_)
            bus_.async_ = status_;
        bus_.log(*this);
        // Threads sleeping in waitFor test their condition again after each call, since a call may
        // have made it true. They can go on once this object has released the lock.
        bus_.changed_.notify_all();
    }
    // A copy would publish and log the same call twice.
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    bool scripted() const { return scripted_; }
    bool failed() const { return (status_.sta & ERR) != 0; }
    int sta() const { return status_.sta; }
    long count() const { return status_.cnt; }

    // ERR is added here, so bits holds only the extra flags: fail(EABO, TIMO | CMPL, 5) publishes
    // ERR, TIMO and CMPL with five bytes transferred. The status word is returned so that an
    // operation can fail and return in one statement. A later fail or succeed replaces the whole
    // status.
    int fail(int err, int bits = 0, long cnt = 0)
    {
        status_ = {ERR | bits, err, cnt};
        return status_.sta;
    }
    // err is not always an error: the setting calls put the previous value of the setting there,
    // so a caller has to test ERR before reading iberr as a failure.
    int succeed(int sta, long cnt = 0, int err = 0)
    {
        status_ = {sta, err, cnt};
        return status_.sta;
    }
    void note(const std::string &text) { notes_ += (notes_.empty() ? "" : "; ") + text; }
    void result(const std::string &text) { result_ = text; }
    // Handed out so that waitFor can release the lock while it sleeps.
    std::unique_lock<std::mutex> &lock() { return lock_; }

    const std::string &text() const { return text_; }
    const std::string &resultText() const { return result_; }
    const std::string &notes() const { return notes_; }
    const Status &status() const { return status_; }

private:
    Bus &bus_;
    std::string op_;
    std::string text_;
    bool async_;
    std::unique_lock<std::mutex> lock_;
    // The starting status is a plain success, which stands when an operation returns without
    // calling fail or succeed.
    Status status_{CMPL, 0, 0};
    bool scripted_ = false;
    std::string result_;
    std::string notes_;
};

Bus::Bus(Settings settings, std::unique_ptr<Instrument> instrument, std::FILE *transcript)
    : settings_(std::move(settings)), instrument_(std::move(instrument)), transcript_(transcript)
{
    // Board 0 exists only when there is an instrument, and device descriptors can be made only on
    // an existing board. A descriptor found by any operation thus proves that instrument_ is not
    // null, and the operations below rely on this when they use it unchecked.
    if (instrument_ != nullptr) {
        auto board = std::make_unique<Descriptor>();
        board->isBoard = true;
        // The board has its own timeout, shorter than a device's default. Serial polls use it even
        // when they come from a device descriptor.
        board->tmo = T3s;
        board->options = {{IbcAUTOPOLL, 1}, {IbcSC, 1}, {IbcSRE, 1}, {IbcTIMING, 1}, {IbcEndBitIsNormal, 1}};
        descriptors_[0] = std::move(board);
    }
}

// Defaulted here and not in the class, because destroying the owned descriptors needs the complete
// Descriptor type, which is defined above.
Bus::~Bus() = default;

// Makes bytes readable on one transcript line. The four bytes R, X, carriage return and 0x80 come
// out as "RX\r\x80", with the quotes.
std::string quoted(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "\"";
    for (const char c : bytes) {
        // Without the unsigned type, a byte of 0x80 or more could be negative and would index kHex
        // out of range.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\r': text += "\\r"; break;
        case '\n': text += "\\n"; break;
        case '\t': text += "\\t"; break;
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        default:
            if (byte >= 0x20 && byte < 0x7f) {
                text += c;
            } else {
                text += "\\x";
                text += kHex[byte >> 4];
                text += kHex[byte & 0xf];
            }
        }
    }
    return text + "\"";
}

// Called from the Call destructor with the lock held, so lines of different threads do not mix. A
// successful open may read ibdev(0, 22, 0, 13, 1, 0) -> 16 | ibsta 0x100 iberr 0 ibcnt 0, with any
// notes indented on the next line.
void Bus::log(const Call &call)
{
    if (transcript_ == nullptr)
        return;
    char status[96];
    std::snprintf(status, sizeof status, "ibsta 0x%x iberr %d ibcnt %ld", static_cast<unsigned>(call.status().sta),
                  call.status().err, call.status().cnt);
    std::string line = call.text() + (call.resultText().empty() ? "" : " -> " + call.resultText()) + " | " + status;
    if (!call.notes().empty())
        line += "\n    " + call.notes();
    // Flushing each line keeps the log complete up to the last call if the program dies, and
    // brings a write error to light at the call where it happens.
    const bool written = std::fprintf(transcript_, "%s\n", line.c_str()) >= 0 && std::fflush(transcript_) == 0;
    // A bus log that silently stays empty would pass for a run that made no calls.
    if (!written && !transcriptFailed_) {
        // The flag limits the complaint to one per bus. Later calls still try to write.
        transcriptFailed_ = true;
        std::fprintf(stderr, "simulated GPIB driver: GPIB_SIM_TRANSCRIPT: cannot write '%s': %s\n",
                     settings_.transcriptPath.c_str(), std::strerror(errno));
    }
}

// Needs no lock, because both variables belong to the calling thread. Methods built from several
// calls use it to learn how their last step ended.
Status Bus::threadStatus() const { return statusOwner == this ? lastOfThisThread : Status{}; }

Status Bus::lastStatus() const
{
    // Another thread's Call may be writing this status, so it is copied under the lock. A thread
    // that has a Call of its own alive must not ask here.
    const std::lock_guard<std::mutex> guard(lock_);
    return last_;
}

Status Bus::asyncStatus() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return async_;
}

// ---- descriptors ---------------------------------------------------------------------------------

Bus::Descriptor *Bus::find(int ud)
{
    // The caller must hold the lock. The pointer is borrowed and dies when ibonl erases the
    // descriptor.
    const auto found = descriptors_.find(ud);
    return found == descriptors_.end() ? nullptr : found->second.get();
}

// The gate most operations pass first. A null return means the status is already decided, by the
// script or by the lookup, so the caller only has to return it and must not call succeed.
Bus::Descriptor *Bus::anyDescriptor(Call &call, int ud)
{
    Descriptor *d = find(ud);
    if (call.scripted()) {
        // A scripted timeout takes the time a real one would.
        if (d != nullptr && (call.sta() & TIMO) != 0)
            waitOutTimeout(call, d->tmo);
        return nullptr;
    }
    // The range of ud tells the two cases apart: 3 is a board number with no board behind it and
    // gives ENEB, while -1 or a freed 16 gives EDVR.
    if (d == nullptr) {
        // A board that is not there, or a descriptor never opened or already freed.
        if (ud >= 0 && ud < 16)
            call.fail(ENEB);
        else
            call.fail(EDVR);
    }
    return d;
}

Bus::Descriptor *Bus::deviceDescriptor(Call &call, int ud)
{
    // A null here has already been given its error by anyDescriptor. Only a descriptor of the
    // wrong kind is still to be refused.
    Descriptor *d = anyDescriptor(call, ud);
    if (d != nullptr && d->isBoard) {
        call.fail(EARG);
        call.note("a device descriptor is needed");
        return nullptr;
    }
    return d;
}

Bus::Descriptor *Bus::boardDescriptor(Call &call, int ud)
{
    Descriptor *d = anyDescriptor(call, ud);
    if (d != nullptr && !d->isBoard) {
        call.fail(EARG);
        call.note("a board descriptor is needed");
        return nullptr;
    }
    return d;
}

bool Bus::validBuffer(Call &call, const void *buf, long count)
{
    // A null buffer is accepted when there is nothing to transfer. A negative count is refused
    // before it can be turned into a huge size.
    if (count >= 0 && (buf != nullptr || count == 0))
        return true;
    call.fail(EARG);
    return false;
}

// ---- the bus -------------------------------------------------------------------------------------

bool Bus::present(int pad, int sad) const
{
    // The instrument has no secondary address, so it answers only when none is given. The value -1
    // comes from ibln, where it stands for any secondary address.
    return instrument_ != nullptr && pad == settings_.address && (sad == 0 || sad == -1);
}

// With otherDevices set, addressing succeeds at an empty address, but no data moves there: a write
// to address 5 passes addressing and then fails in transmit with ENOL, because the instrument is
// not the listener.
bool Bus::commandsAccepted(int pad, int sad) const { return present(pad, sad) || settings_.otherDevices; }

std::string Bus::command(unsigned char byte)
{
    // Who listens is decided before this byte takes effect. An SDC, GET or GTL therefore reaches
    // the instrument only if an earlier byte made it a listener.
    const bool instrumentListens = listeners_.count(settings_.address) != 0;
    // The address is the offset from LAD: 0x36 is 0x20 + 22 and makes device 22 listen. Listeners
    // add up until UNL, which is why the sequences built in this file to address devices begin
    // with UNL.
    if (byte >= LAD && byte < UNL) {
        listeners_.insert(byte - LAD);
        return "LAD " + number(byte - LAD);
    }
    if (byte == UNL) {
        listeners_.clear();
        return "UNL";
    }
    if (byte >= TAD && byte < UNT) {
        // Addressing the same talker again keeps what it has not sent yet, so a long reply can be
        // read in pieces by several ibrd calls. A change of talker drops the rest.
        if (talker_ != byte - TAD)
            talkerOutput_.clear();
        talker_ = byte - TAD;
        return "TAD " + number(byte - TAD);
    }
    if (byte == UNT) {
        // The unread output is not cleared here, but the next talk address differs from -1 and
        // clears it.
        talker_ = -1;
        return "UNT";
    }
    // Secondary addresses are only noted for the transcript. Whether the instrument accepts one is
    // decided by present.
    if (byte >= SAD && byte < 0x7f)
        return "secondary " + hex(byte);
    switch (byte) {
    case GTL:
        if (instrumentListens)
            instrument_->goToLocal();
        return "GTL";
    case SDC:
    case DCL:
        // SDC clears only listeners, DCL every device. A clear also discards unread reply bytes
        // and queued status bytes, as they belong to the state before it.
        if (instrumentListens || byte == DCL) {
            instrument_->clear();
            talkerOutput_.clear();
            polled_.clear();
            return std::string(byte == SDC ? "SDC" : "DCL") + ", instrument: device clear";
        }
        return byte == SDC ? "SDC" : "DCL";
    case GET:
        return "GET" + (instrumentListens ? ", instrument: " + instrument_->trigger() : std::string());
    case LLO:
        llo_ = true;
        return "LLO";
    case SPE:
        // Until SPD, a read from the instrument brings status bytes in place of its reply. A poll
        // must therefore end with SPD, even when it fails.
        serialPollMode_ = true;
        return "SPE";
    case SPD:
        serialPollMode_ = false;
        return "SPD";
    case PPC:
        return "PPC, no parallel poll response to configure";
    case PPU:
        return "PPU";
    default:
        return "command " + hex(byte) + " ignored";
    }
}

// Runs the bytes strictly in order, as the meaning of one depends on those before it. ATN stays
// asserted afterwards until a data transfer or another call lowers it. The returned text names
// each command for the transcript.
std::string Bus::commands(std::string_view bytes)
{
    atn_ = true;
    std::string note;
    for (const char c : bytes)
        note += (note.empty() ? "" : ", ") + command(static_cast<unsigned char>(c));
    return note;
}

// The driver polls a device that asks for service as soon as it does, and keeps the status byte
// for the program's ibrsp, as the open driver does with its automatic poll.
void Bus::autopoll()
{
    // The board option IbcAUTOPOLL switches this off. A program then gets the status byte only by
    // polling for it with ibrsp or one of the multi-device polls.
    const auto found = descriptors_.find(0);
    if (instrument_ == nullptr || found == descriptors_.end() || found->second->options[IbcAUTOPOLL] == 0)
        return;
    if (instrument_->requestsService()) {
        const int byte = instrument_->serialPoll();
        // Only a byte that really carries the request bit is queued. The queue keeps arrival
        // order, and serialPoll hands out the oldest first.
        if ((byte & kStatusByteRQS) != 0)
            polled_.push_back(static_cast<unsigned char>(byte));
    }
}

// Computes the board's state afresh at each call. Address 0 is the board itself, so it is a
// listener when 0 is among the listeners and the talker when talker_ is 0.
int Bus::boardBits() const
{
    int bits = CIC;
    if (atn_)
        bits |= ATN;
    if (listeners_.count(0) != 0)
        bits |= LACS;
    if (talker_ == 0)
        bits |= TACS;
    if (instrument_ != nullptr && instrument_->requestsService())
        bits |= SRQI;
    return bits;
}

int Bus::bitsOf(const Descriptor &d) const { return d.isBoard ? boardBits() : deviceBits(d); }

int Bus::deviceBits(const Descriptor &device) const
{
    // RQS stays set as long as a polled status byte waits to be fetched, so it outlasts the
    // instrument's own request.
    return present(device.pad, device.sad) && !polled_.empty() ? RQS : 0;
}

void Bus::waitOutTimeout(Call &call, int tmo)
{
    if (!settings_.realTime)
        return;
    // The condition is never met, so in real time the whole timeout passes. With TNONE the wait
    // does not end.
    waitFor(call, tmo, true, [] { return false; });
}

// Waits, with the bus free for other threads, until done says so or the descriptor's timeout ends
// (untilTimeout; else for ever). Without real time the wait is decided at once. True when done.
bool Bus::waitFor(Call &call, int tmo, bool untilTimeout, const std::function<bool()> &done)
{
    // Tested before anything else, so a condition that already holds costs no time and also
    // succeeds without real time.
    if (done())
        return true;
    if (!settings_.realTime)
        return false;
    using Steady = std::chrono::steady_clock;
    // A wait without end takes table entry 0 merely to keep the index valid. The deadline computed
    // from it is not used.
    const bool forever = !untilTimeout || tmo == TNONE;
    const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                             std::chrono::duration<double>(kTimeoutSeconds[forever ? 0 : tmo]));
    for (;;) {
        // The instrument changes of its own accord at its next event; calls of other threads wake
        // the wait too. A short step bounds both.
        auto wake = Steady::now() + std::chrono::milliseconds(10);
        if (instrument_ != nullptr)
            if (const auto next = instrument_->nextEvent(); next && *next < wake)
                wake = *next;
        if (!forever)
            wake = std::min(wake, deadline);
        // The lock is free during this sleep, so other threads can make calls and change the bus.
        // Anything read before it has to be read again, which is why done is a function and not a
        // value.
        changed_.wait_until(call.lock(), wake);
        // Polling comes before the test because a request raised during the sleep becomes visible
        // as RQS only once its byte is queued.
        autopoll();
        if (done())
            return true;
        // The deadline is checked after the condition, so a condition that comes true in the last
        // step still counts as met.
        if (!forever && Steady::now() >= deadline)
            return false;
    }
}

// Collects bytes from the current talker until the buffer is full, the message ends with END, or
// an EOS byte arrives. Addressing must be finished before. The outcome is left in the call's
// status, with the number of bytes stored even when the read fails.
void Bus::receive(Call &call, const Descriptor &d, char *buf, long count, int eos)
{
    const bool fromInstrument = talker_ == settings_.address && present(talker_, 0);
    long got = 0;
    bool end = false;
    while (got < count && !end) {
        // The talker is asked for more only when nothing is left over. If an 18-byte reply is read
        // with count 10, the first call returns 10 bytes without END and the next returns the
        // other 8 with END.
        if (talkerOutput_.empty() && fromInstrument) {
            if (serialPollMode_) {
                // In poll mode each byte wanted is a new status byte, sent without END, so the
                // loop goes on until the count is filled unless an EOS byte stops it.
                talkerOutput_ = std::string(1, static_cast<char>(instrument_->serialPoll()));
                talkerEnd_ = false;
                call.note("instrument: status byte");
            } else {
                // The instrument talks even when a fixed reply is configured, so its own state
                // moves on as usual. The fixed bytes then replace its message and always end with
                // END.
                Instrument::Message message = instrument_->talk();
                talkerOutput_ = settings_.reply ? *settings_.reply : std::move(message.bytes);
                talkerEnd_ = settings_.reply ? true : message.eoi;
                call.note(settings_.reply ? "reply from GPIB_SIM_REPLY" : "instrument: " + message.note);
            }
            if (talkerOutput_.empty())
                break;
        }
        // Reached with nothing to send when the talker is someone other than the instrument.
        if (talkerOutput_.empty())
            break;
        const char byte = talkerOutput_.front();
        talkerOutput_.erase(0, 1);
        buf[got++] = byte;
        // BIN compares all eight bits, otherwise the top bit is ignored. With EOS byte 0x0a, a
        // received 0x8a ends the read without BIN and not with it.
        const bool eosMatch = (eos & REOS) != 0 &&
                              ((eos & BIN) != 0 ? byte == static_cast<char>(eos & 0xff)
                                                : (byte & 0x7f) == (eos & 0x7f));
        end = (talkerOutput_.empty() && talkerEnd_) || eosMatch;
        if (talkerOutput_.empty() && !talkerEnd_ && !serialPollMode_)
            break;  // the talker's message ended without END: the listener waits for more
    }
    atn_ = false;
    if (got > 0)
        call.result(quoted(std::string_view(buf, static_cast<std::size_t>(got))));
    // A full buffer is a success even without END. The status then lacks END, which tells the
    // caller that more may follow.
    if (got == count || end) {
        call.succeed((end ? END : 0) | CMPL | (bitsOf(d)), got);
        return;
    }
    // Nobody talks, or the talker stopped short: the board waits for a byte until the timeout.
    waitOutTimeout(call, d.tmo);
    // The bytes that did arrive stay in the buffer and their number is published along with the
    // timeout.
    call.fail(EABO, TIMO | CMPL, got);
    if (!fromInstrument)
        call.note(talker_ < 0 ? "no talker addressed" : "no talker at address " + number(talker_));
}

void Bus::transmit(Call &call, const Descriptor &d, std::string_view bytes, bool end)
{
    // The instrument is the only device on this bench that listens.
    const bool toInstrument = listeners_.count(settings_.address) != 0 && present(settings_.address, 0);
    atn_ = false;
    // Checked before any byte is handed over, so a failed write leaves the instrument untouched
    // and reports zero bytes.
    if (!toInstrument) {
        call.fail(ENOL, CMPL);
        call.note("nothing listens");
        return;
    }
    // The instrument takes the whole message in one piece, so a write that gets this far always
    // reports its full length.
    call.note("instrument: " + instrument_->listen(bytes));
    call.succeed((end ? END : 0) | CMPL | (bitsOf(d)), static_cast<long>(bytes.size()));
}

// Makes one device the only listener and then sends further command bytes. ibclr, ibtrg and ibloc
// pass the command for the device, while a write passes the board's own talk address.
int Bus::addressedCall(Call &call, Descriptor &d, std::string_view bytes)
{
    if (!commandsAccepted(d.pad, d.sad)) {
        call.fail(ENOL, CMPL);
        call.note("nothing listens at address " + number(d.pad));
        return call.sta();
    }
    // For device 22 and SDC the bytes are 3f 36 04: silence all listeners, address 22, clear.
    // Without the leading UNL, devices addressed earlier would obey the command too.
    std::string sequence = {static_cast<char>(UNL), static_cast<char>(LAD + d.pad)};
    if (d.sad != 0)
        sequence += static_cast<char>(d.sad);
    sequence += bytes;
    call.note(commands(sequence));
    return call.succeed(CMPL | deviceBits(d));
}

// Gets one status byte for a device and stores it in byte only on success. Callers that need their
// own status bits or count replace the status set here.
int Bus::serialPoll(Call &call, const Descriptor &boardDescriptor, int pad, int sad, unsigned char &byte)
{
    // A byte the automatic poll has already fetched is given first and causes no bus traffic.
    // Polling the instrument anew would skip it and report a later state.
    if (present(pad, sad) && !polled_.empty()) {
        byte = polled_.front();
        polled_.pop_front();
        call.note("status byte from the automatic poll");
        return call.succeed(CMPL, 1);
    }
    if (!commandsAccepted(pad, sad))
        return call.fail(ENOL, CMPL);
    commands(std::string{static_cast<char>(UNL), static_cast<char>(SPE), static_cast<char>(TAD + pad)});
    // Possible only when otherDevices makes the bench accept an address where nobody is. Poll mode
    // is ended before the wait, so that other threads do not find the bus in it.
    if (!present(pad, sad)) {
        // Nobody answers the poll: the board waits for the byte until the timeout.
        commands(std::string{static_cast<char>(SPD), static_cast<char>(UNT)});
        waitOutTimeout(call, boardDescriptor.tmo);
        return call.fail(EABO, TIMO | CMPL);
    }
    byte = static_cast<unsigned char>(instrument_->serialPoll());
    // Ends poll mode. If it stayed on, the next read would return status bytes instead of the
    // measurement.
    commands(std::string{static_cast<char>(SPD), static_cast<char>(UNT)});
    call.note("instrument: status byte " + hex(byte));
    return call.succeed(CMPL, 1);
}

// Builds the bytes that make every listed device a listener but sends nothing. One bad address
// thus fails the call before any device has been addressed. The list must not be null and must end
// with NOADDR.
std::optional<std::string> Bus::listenersFrom(Call &call, const Addr4882_t *addresses)
{
    std::string sequence(1, static_cast<char>(UNL));
    for (int k = 0; addresses[k] != NOADDR; ++k) {
        if (!commandsAccepted(padOf(addresses[k]), sadOf(addresses[k]))) {
            call.fail(ENOL, CMPL);
            call.note("nothing listens at address " + number(padOf(addresses[k])));
            return std::nullopt;
        }
        // A secondary address has to follow directly after its primary one. The list {22, NOADDR}
        // gives 3f 36.
        sequence += static_cast<char>(LAD + padOf(addresses[k]));
        if (sadOf(addresses[k]) != 0)
            sequence += static_cast<char>(sadOf(addresses[k]));
    }
    return sequence;
}

// Formats the list for the transcript before the operation has checked it, so null is handled
// here. At most 32 addresses are printed.
std::string Bus::addressList(const Addr4882_t *addresses) const
{
    if (addresses == nullptr)
        return "NULL";
    std::string text = "{";
    for (int k = 0; addresses[k] != NOADDR && k < 32; ++k)
        text += (k == 0 ? "" : ", ") + number(addresses[k]);
    return text + "}";
}

// ---- the traditional calls -----------------------------------------------------------------------

int Bus::ibdev(int board_index, int pad, int sad, int tmo, int send_eoi, int eosmode)
{
    Call call(*this, "ibdev", callText("ibdev", board_index, pad, sad, tmo, send_eoi, eosmode));
    int ud = -1;
    // A scripted failure must leave no descriptor behind, so ud stays -1 and no number is used up.
    if (call.scripted()) {
        // the script has decided the outcome
    } else if (board_index < 0 || board_index > 15 || find(board_index) == nullptr) {
        // The board is checked before the other arguments, so a call with both wrong reports ENEB.
        call.fail(ENEB);
    } else if (pad < 0 || pad > 30 || !validSad(sad) || tmo < 0 || tmo > T1000s || eosmode < 0 || eosmode > 0xffff) {
        call.fail(EARG);
    } else {
        // Numbers only count up and are not given out again. A descriptor kept after ibonl
        // therefore fails with EDVR and cannot reach a device opened later.
        ud = nextDescriptor_++;
        auto d = std::make_unique<Descriptor>();
        d->pad = pad;
        d->sad = sad;
        d->tmo = tmo;
        d->eot = send_eoi != 0;
        d->eos = eosmode;
        d->boardOf = find(board_index);
        descriptors_[ud] = std::move(d);
        call.succeed(CMPL);
    }
    call.result(number(ud));
    return ud;
}

int Bus::ibfind(const char *name)
{
    const std::string text = name != nullptr ? name : "";
    Call call(*this, "ibfind", callText("ibfind", quoted(text)));
    int ud = -1;
    if (call.scripted()) {
    } else if (text == kBoardName && find(0) != nullptr) {
        // The board's name gives the board's own descriptor, shared by all who ask. The
        // instrument's name makes a new descriptor each time.
        ud = 0;
        call.succeed(CMPL | boardBits());
    } else if (text == kInstrumentName && find(0) != nullptr) {
        ud = nextDescriptor_++;
        auto d = std::make_unique<Descriptor>();
        d->pad = settings_.address;
        d->boardOf = find(0);
        descriptors_[ud] = std::move(d);
        call.succeed(CMPL);
    } else {
        // EDVR announces a system error, so ibcnt carries the system's code for a missing name.
        call.fail(EDVR, 0, ENOENT);
        call.note("no board or device of that name; this bench has gpib0 and picoammeter");
    }
    call.result(number(ud));
    return ud;
}

namespace {

// Which options apply to which descriptor, and what a program may set them to.
struct OptionRule {
    // One row per option. ibask and ibconfig both look here first, so an option without a row is
    // unknown to both.
    int option;
    bool board;
    bool device;
    int low, high;   // what ibconfig accepts
    // For IbcDMA the range is 0 to 0 with this flag set: 0 is accepted, 1 fails with ECAP and -1
    // with EARG.
    bool capability; // a value beyond low is a capability the bench does not have (ECAP)
};
constexpr OptionRule kOptions[] = {
    {IbcPAD, true, true, 0, 30, false},         {IbcSAD, true, true, 0, 0x7e, false},
    {IbcTMO, true, true, 0, 17, false},         {IbcEOT, true, true, 0, 1, false},
    {IbcPPC, true, false, 0, 0xff, false},      {IbcREADDR, false, true, 0, 1, false},
    {IbcAUTOPOLL, true, false, 0, 1, false},    {IbcCICPROT, true, false, 0, 1, false},
    {IbcIRQ, true, false, 0, 0, true},          {IbcSC, true, false, 0, 1, false},
    {IbcSRE, true, false, 0, 1, false},         {IbcEOSrd, true, true, 0, 1, false},
    {IbcEOSwrt, true, true, 0, 1, false},       {IbcEOScmp, true, true, 0, 1, false},
    {IbcEOSchar, true, true, 0, 0xff, false},   {IbcPP2, true, false, 0, 0, true},
    {IbcTIMING, true, false, 1, 3, false},      {IbcDMA, true, false, 0, 0, true},
    {IbcReadAdjust, true, true, 0, 2, false},   {IbcWriteAdjust, true, true, 0, 2, false},
    {IbcEventQueue, true, false, 0, 0, true},   {IbcSPollBit, true, false, 0, 1, false},
    {IbcSendLLO, true, true, 0, 1, false},      {IbcSPollTime, false, true, 0, 17, false},
    {IbcPPollTime, true, false, 0, 17, false},  {IbcEndBitIsNormal, true, true, 0, 1, false},
    {IbcUnAddr, false, true, 0, 1, false},      {IbcHSCableLength, true, false, 0, 0, true},
    {IbcIst, true, false, 0, 1, false},         {IbcRsv, true, false, 0, 0xff, false},
    {IbcBNA, false, true, 0, 0, false},         {Ibc7BitEOS, true, false, 0, 0, false},
};

// Null means no such option, which the callers report as EARG.
const OptionRule *ruleFor(int option)
{
    for (const OptionRule &rule : kOptions)
        if (rule.option == option)
            return &rule;
    return nullptr;
}

}  // namespace

int Bus::ibask(int ud, int option, int *value)
{
    Call call(*this, "ibask", callText("ibask", ud, hex(option), "&value"));
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    const OptionRule *rule = ruleFor(option);
    if (rule == nullptr || !(d->isBoard ? rule->board : rule->device) || value == nullptr) {
        call.note(rule == nullptr ? "no such option" : "not an option of this kind of descriptor");
        return call.fail(EARG);
    }
    int v = 0;
    // Settings with an effect on the bench are read from the descriptor's fields, and the EOS
    // options are taken out of the one eos word. Any other option comes from the map.
    switch (option) {
    case IbcPAD: v = d->pad; break;
    case IbcSAD: v = d->sad; break;
    case IbcTMO: v = d->tmo; break;
    case IbcEOT: v = d->eot ? 1 : 0; break;
    case IbcEOSrd: v = (d->eos & REOS) != 0 ? 1 : 0; break;
    case IbcEOSwrt: v = (d->eos & XEOS) != 0 ? 1 : 0; break;
    case IbcEOScmp: v = (d->eos & BIN) != 0 ? 1 : 0; break;
    case IbcEOSchar: v = d->eos & 0xff; break;
    case IbcBNA: v = 0; break;
    default: {
        // An option that was never set reads as 0. Looking it up with find avoids adding an entry
        // just because a program asked.
        const auto found = d->options.find(option);
        v = found != d->options.end() ? found->second : 0;
    }
    }
    *value = v;
    call.result(number(v));
    return call.succeed(CMPL | (bitsOf(*d)));
}

int Bus::ibconfig(int ud, int option, int value)
{
    Call call(*this, "ibconfig", callText("ibconfig", ud, hex(option), value));
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    const OptionRule *rule = ruleFor(option);
    // The board a device belongs to can be asked for but not changed through this call.
    if (rule == nullptr || !(d->isBoard ? rule->board : rule->device) || option == IbcBNA) {
        call.note(rule == nullptr ? "no such option" : "not an option of this kind of descriptor");
        return call.fail(EARG);
    }
    // Must come before the range check, which would refuse the same values with EARG and hide that
    // the capability is what is lacking.
    if (rule->capability && value > rule->low) {
        call.note("the simulated board has no such capability");
        return call.fail(ECAP);
    }
    // The table allows 0 to 0x7e for a secondary address, but 1 to 0x5f are no secondary
    // addresses, so validSad has the last word.
    if (value < rule->low || value > rule->high || (option == IbcSAD && !validSad(value)))
        return call.fail(EARG);
    // The previous value comes back in iberr, as the real drivers report it.
    int previous = 0;
    switch (option) {
    case IbcPAD: previous = std::exchange(d->pad, value); break;
    case IbcSAD: previous = std::exchange(d->sad, value); break;
    case IbcTMO: previous = std::exchange(d->tmo, value); break;
    case IbcEOT: previous = std::exchange(d->eot, value != 0) ? 1 : 0; break;
    // The eos word holds three flags and the EOS byte. Each of these cases changes its own part
    // and keeps the others.
    case IbcEOSrd: previous = (d->eos & REOS) != 0; d->eos = (d->eos & ~REOS) | (value != 0 ? REOS : 0); break;
    case IbcEOSwrt: previous = (d->eos & XEOS) != 0; d->eos = (d->eos & ~XEOS) | (value != 0 ? XEOS : 0); break;
    case IbcEOScmp: previous = (d->eos & BIN) != 0; d->eos = (d->eos & ~BIN) | (value != 0 ? BIN : 0); break;
    case IbcEOSchar: previous = d->eos & 0xff; d->eos = (d->eos & ~0xff) | value; break;
    case IbcSRE:
        // Besides being stored, this option drives the REN line, so the instrument is told at once
        // whether it may be in remote.
        previous = std::exchange(d->options[option], value);
        ren_ = value != 0;
        instrument_->remote(ren_);
        break;
    default: previous = std::exchange(d->options[option], value); break;
    }
    return call.succeed(CMPL | (bitsOf(*d)), 0, previous);
}

// The simple settings: each one option of ibconfig under a name of its own.
int Bus::ibpad(int ud, int v) { return ibconfig(ud, IbcPAD, v); }
// These calls run as ibconfig, so the transcript and the fault script's counters know them by that
// name.
int Bus::ibsad(int ud, int v) { return ibconfig(ud, IbcSAD, v); }
int Bus::ibtmo(int ud, int v) { return ibconfig(ud, IbcTMO, v); }
// Any non-zero value is turned into 1 first, as ibconfig would refuse a 5 for an on/off option.
int Bus::ibeot(int ud, int v) { return ibconfig(ud, IbcEOT, v != 0 ? 1 : 0); }
int Bus::ibist(int ud, int ist) { return ibconfig(ud, IbcIst, ist != 0 ? 1 : 0); }
int Bus::ibrsv(int ud, int status_byte) { return ibconfig(ud, IbcRsv, status_byte); }
int Bus::ibrsv2(int ud, int status_byte, int /*new_reason_for_service*/) { return ibconfig(ud, IbcRsv, status_byte); }
int Bus::ibrsc(int ud, int v) { return ibconfig(ud, IbcSC, v != 0 ? 1 : 0); }
int Bus::ibsre(int ud, int v) { return ibconfig(ud, IbcSRE, v != 0 ? 1 : 0); }
int Bus::ibdma(int ud, int v) { return ibconfig(ud, IbcDMA, v != 0 ? 1 : 0); }

int Bus::ibeos(int ud, int v)
{
    Call call(*this, "ibeos", callText("ibeos", ud, hex(v)));
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    // The upper limit is all flags plus a full EOS byte. The whole word is replaced at once,
    // unlike in ibconfig, and the old one comes back in iberr.
    if (v < 0 || v > (0xff | REOS | XEOS | BIN))
        return call.fail(EARG);
    const int previous = std::exchange(d->eos, v);
    return call.succeed(CMPL | (bitsOf(*d)), 0, previous);
}

int Bus::ibbna(int ud, const char *board_name)
{
    const std::string name = board_name != nullptr ? board_name : "";
    Call call(*this, "ibbna", callText("ibbna", ud, quoted(name)));
    Descriptor *d = deviceDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    // Naming the board the device is on already succeeds and changes nothing. Another name
    // beginning with gpib fails with ENEB, and anything else with EARG.
    if (name == kBoardName)
        return call.succeed(CMPL | deviceBits(*d));
    return call.fail(name.rfind("gpib", 0) == 0 ? ENEB : EARG);
}

int Bus::ibonl(int ud, int online)
{
    Call call(*this, "ibonl", callText("ibonl", ud, online));
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    // The status reports whether the last I/O on the descriptor ended with END.
    const int sta = (d->lastEnd ? END : 0) | CMPL;
    // The status was computed above because erasing destroys the descriptor d points to. A
    // non-zero online on a device changes nothing.
    if (d->isBoard) {
        // The board is reset; its descriptor stays, as board numbers always name their board.
        listeners_.clear();
        talker_ = -1;
        atn_ = false;
        serialPollMode_ = false;
    } else if (online == 0) {
        descriptors_.erase(ud);
    }
    return call.succeed(sta);
}

int Bus::ibclr(int ud) { return deviceCommand("ibclr", ud, SDC); }
int Bus::ibtrg(int ud) { return deviceCommand("ibtrg", ud, GET); }

// The operation's name is passed in, so that ibclr and ibtrg are each counted, scripted and logged
// as themselves.
int Bus::deviceCommand(const char *op, int ud, int commandByte)
{
    Call call(*this, op, callText(op, ud));
    Descriptor *d = deviceDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    return addressedCall(call, *d, std::string(1, static_cast<char>(commandByte)));
}

int Bus::ibloc(int ud)
{
    Call call(*this, "ibloc", callText("ibloc", ud));
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    // On the board there is no device to address, so no command is sent.
    if (d->isBoard)
        return call.succeed(CMPL | boardBits());  // the controller is never in remote itself
    return addressedCall(call, *d, std::string(1, static_cast<char>(GTL)));
}

int Bus::ibwrt(int ud, const void *buf, GpibCount count) { return write("ibwrt", ud, buf, count, false); }
// The simulated board completes asynchronous I/O before the call returns.
int Bus::ibwrta(int ud, const void *buf, GpibCount count) { return write("ibwrta", ud, buf, count, true); }

int Bus::write(const char *op, int ud, const void *buf, GpibCount count, bool async)
{
    const long n = static_cast<long>(count);
    // The view is built before the buffer is validated, because the transcript text needs it. A
    // null buffer or a count below 1 gives an empty view instead of reading memory.
    const std::string_view bytes = buf != nullptr && n > 0
                                       ? std::string_view(static_cast<const char *>(buf), static_cast<std::size_t>(n))
                                       : std::string_view();
    Call call(*this, op, callText(op, ud, quoted(bytes), n), async);
    // Done apart from the descriptor check below, which returns null for a scripted fault. A
    // failed write thus also clears the mark of an earlier END. It must follow the Call, which
    // holds the lock.
    if (Descriptor *known = find(ud))
        known->lastEnd = false;  // until this I/O ends with END
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr || !validBuffer(call, buf, n))
        return call.sta();
    if (d->isBoard) {
        // A write through the board does no addressing of its own. The program must have made
        // address 0 the talker, with ibcmd or SendSetup, or the call fails with EADR.
        if (talker_ != 0) {
            call.note("the board is not addressed to talk");
            return call.fail(EADR);
        }
    } else if (addressedCall(call, *d, std::string(1, static_cast<char>(TAD))) & ERR) {
        return call.sta();  // the board addresses the device to listen and itself to talk
    }
    // With XEOS, a last byte equal to the EOS byte is sent with END even if the descriptor's END
    // setting is off. Only the last byte is examined, by the same 7-bit or 8-bit rule as in a
    // read.
    const bool eosEnd = (d->eos & XEOS) != 0 && !bytes.empty() &&
                        ((d->eos & BIN) != 0 ? bytes.back() == static_cast<char>(d->eos & 0xff)
                                             : (bytes.back() & 0x7f) == (d->eos & 0x7f));
    const bool end = d->eot || eosEnd;
    transmit(call, *d, bytes, end);
    // Kept for ibonl and ibwait, which report it later. A failed transfer does not count.
    d->lastEnd = !call.failed() && end;
    return call.sta();
}

int Bus::ibrd(int ud, void *buf, GpibCount count) { return read("ibrd", ud, buf, count, false); }
int Bus::ibrda(int ud, void *buf, GpibCount count) { return read("ibrda", ud, buf, count, true); }

int Bus::read(const char *op, int ud, void *buf, GpibCount count, bool async)
{
    const long n = static_cast<long>(count);
    Call call(*this, op, callText(op, ud, n), async);
    if (Descriptor *known = find(ud))
        known->lastEnd = false;  // until this I/O ends with END
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr || !validBuffer(call, buf, n))
        return call.sta();
    if (d->isBoard) {
        // As with a write on the board, addressing is the program's task: address 0 must already
        // be a listener, for example after ReceiveSetup.
        if (listeners_.count(0) == 0) {
            call.note("the board is not addressed to listen");
            return call.fail(EADR);
        }
    } else {
        // Nobody will ever send a byte from such an address, so the read ends in a timeout and not
        // in ENOL, which is about missing listeners.
        if (!commandsAccepted(d->pad, d->sad)) {
            waitOutTimeout(call, d->tmo);
            call.note("no talker at address " + number(d->pad));
            return call.fail(EABO, TIMO | CMPL);
        }
        // For device 22 this is 3f 20 56: silence the listeners, make the board listen, make 22
        // talk. If the device was the talker already, the unread rest of its reply survives.
        std::string sequence = {static_cast<char>(UNL), static_cast<char>(LAD), static_cast<char>(TAD + d->pad)};
        if (d->sad != 0)
            sequence += static_cast<char>(d->sad);
        call.note(commands(sequence));
    }
    // The device has been addressed, but it is not asked for a message, so none is used up.
    if (n == 0)
        return call.succeed(CMPL);
    receive(call, *d, static_cast<char *>(buf), n, d->eos);
    d->lastEnd = !call.failed() && (call.sta() & END) != 0;
    return call.sta();
}

int Bus::ibcmd(int ud, const void *commandBytes, GpibCount count) { return sendCommands("ibcmd", ud, commandBytes, count, false); }
int Bus::ibcmda(int ud, const void *commandBytes, GpibCount count)
{
    return sendCommands("ibcmda", ud, commandBytes, count, true);
}

int Bus::sendCommands(const char *op, int ud, const void *commandBytes, GpibCount count, bool async)
{
    const long n = static_cast<long>(count);
    const std::string_view bytes =
        commandBytes != nullptr && n > 0
            ? std::string_view(static_cast<const char *>(commandBytes), static_cast<std::size_t>(n))
            : std::string_view();
    Call call(*this, op, callText(op, ud, quoted(bytes), n), async);
    // Raw commands need the board, and a device descriptor is refused with EARG. The bytes take
    // effect one after another, as if the program drove the bus by hand.
    Descriptor *d = boardDescriptor(call, ud);
    if (d == nullptr || !validBuffer(call, commandBytes, n))
        return call.sta();
    call.note(commands(bytes));
    return call.succeed(CMPL | boardBits(), n);
}

int Bus::ibrsp(int ud, char *spr)
{
    Call call(*this, "ibrsp", callText("ibrsp", ud, "&spr"));
    Descriptor *d = deviceDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    if (spr == nullptr)
        return call.fail(EARG);
    unsigned char byte = 0;
    // The poll runs under the board's timeout and not the device's. On failure the caller's byte
    // is left as it was.
    if (serialPoll(call, *d->boardOf, d->pad, d->sad, byte) & ERR)
        return call.sta();
    *spr = static_cast<char>(byte);
    call.result(hex(byte));
    // The bits are computed after the poll, so RQS is still set only if another status byte is
    // queued.
    return call.succeed(CMPL | deviceBits(*d), 1);
}

int Bus::ibspb(int ud, short *sp_bytes)
{
    Call call(*this, "ibspb", callText("ibspb", ud, "&count"));
    Descriptor *d = deviceDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    if (sp_bytes == nullptr)
        return call.fail(EARG);
    *sp_bytes = static_cast<short>(present(d->pad, d->sad) ? polled_.size() : 0);
    // Only the length of the queue is reported. The bytes stay there for ibrsp.
    call.result(number(*sp_bytes));
    return call.succeed(CMPL | deviceBits(*d));
}

int Bus::ibwait(int ud, int mask)
{
    Call call(*this, "ibwait", callText("ibwait", ud, hex(mask)));
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    const int deviceMask = TIMO | END | RQS | CMPL;
    const int boardMask = TIMO | END | SRQI | CMPL | EVENT | SPOLL | LOK | REM | CIC | ATN | TACS | LACS | DTAS | DCAS;
    // A bit from outside the descriptor's set fails at once, since waiting for it could last for
    // ever.
    if ((mask & ~(d->isBoard ? boardMask : deviceMask)) != 0) {
        call.note("a condition this kind of descriptor cannot wait for");
        return call.fail(EARG);
    }
    // The conditions as they stand: no I/O is ever left running, so CMPL always holds.
    const auto now = [&] {
        return (d->lastEnd ? END : 0) | CMPL | (bitsOf(*d));
    };
    // TIMO is no condition to look for: it only says whether the timeout may end the wait.
    const int awaited = mask & ~TIMO;
    // A mask of 0 just reads the status. A mask with CMPL returns at once too, as that bit is
    // always set here.
    if (mask == 0 || (now() & awaited) != 0)
        return call.succeed(now());
    // With mask RQS | TIMO and no request, a bench in real time waits for the descriptor's timeout
    // and one without returns TIMO immediately. Without TIMO in the mask, a real-time wait goes on
    // until the condition holds.
    const bool met = waitFor(call, d->tmo, (mask & TIMO) != 0, [&] { return (now() & awaited) != 0; });
    if (met)
        return call.succeed(now());
    // Not met: the timeout ended the wait (without real time: at once, as no time passes).
    return call.succeed(now() | ((mask & TIMO) != 0 ? TIMO : 0));
}

int Bus::iblines(int ud, short *line_status)
{
    Call call(*this, "iblines", callText("iblines", ud, "&lines"));
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    if (line_status == nullptr)
        return call.fail(EARG);
    // The low bits say which lines can be observed, and all of them can. Of the line states
    // themselves only REN, ATN and SRQ are simulated, so the others read as not asserted.
    int lines = ValidDAV | ValidNDAC | ValidNRFD | ValidIFC | ValidREN | ValidSRQ | ValidATN | ValidEOI;
    if (ren_)
        lines |= BusREN;
    if (atn_)
        lines |= BusATN;
    if (instrument_->requestsService())
        lines |= BusSRQ;
    *line_status = static_cast<short>(lines);
    call.result(hex(lines));
    return call.succeed(CMPL | (bitsOf(*d)));
}

int Bus::ibln(int ud, int pad, int sad, short *found_listener)
{
    Call call(*this, "ibln", callText("ibln", ud, pad, sad, "&found"));
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    // Here -1 is allowed as a secondary address, although ibdev refuses it.
    if (pad < 0 || pad > 30 || !(validSad(sad) || sad == -1) || found_listener == nullptr)
        return call.fail(EARG);
    // Only a device that is there answers; the board's own address is not a listener it looks for.
    *found_listener = present(pad, sad) ? 1 : 0;
    call.result(number(*found_listener));
    return call.succeed(CMPL | (bitsOf(*d)));
}

int Bus::ibsic(int ud)
{
    Call call(*this, "ibsic", callText("ibsic", ud));
    Descriptor *d = boardDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    // Only a system controller may pulse IFC. A program can give that role up with ibrsc and then
    // gets ESAC.
    if (d->options[IbcSC] == 0)
        return call.fail(ESAC);
    // Addressing and poll mode are reset, but the instrument's settings are not: that takes a
    // device clear.
    listeners_.clear();
    talker_ = -1;
    atn_ = true;
    serialPollMode_ = false;
    call.note("IFC: every device unaddressed");
    return call.succeed(CMPL | boardBits());
}

int Bus::ibcac(int ud, int synchronous)
{
    Call call(*this, "ibcac", callText("ibcac", ud, synchronous));
    Descriptor *d = boardDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    // The synchronous argument makes no difference here beyond appearing in the transcript, as no
    // transfer can be under way.
    atn_ = true;
    return call.succeed(CMPL | boardBits());
}

int Bus::ibgts(int ud, int shadow_handshake)
{
    Call call(*this, "ibgts", callText("ibgts", ud, shadow_handshake));
    Descriptor *d = boardDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    atn_ = false;
    return call.succeed(CMPL | boardBits());
}

int Bus::ibpct(int ud)
{
    Call call(*this, "ibpct", callText("ibpct", ud));
    // The descriptor is checked although the call fails in any case, so that a bad one gets its
    // own error and not ECAP.
    if (deviceDescriptor(call, ud) == nullptr)
        return call.sta();
    call.note("no device on this bench can take control");
    return call.fail(ECAP);
}

int Bus::ibppc(int ud, int v)
{
    Call call(*this, "ibppc", callText("ibppc", ud, hex(v)));
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    if (!d->isBoard) {
        call.note("the instrument has no parallel poll response to configure");
        return call.fail(ECAP);
    }
    // The board's setting is only stored, with the old one returned in iberr. No parallel poll on
    // this bench uses it.
    const int previous = std::exchange(d->options[IbcPPC], v);
    return call.succeed(CMPL | boardBits(), 0, previous);
}

int Bus::ibrpp(int ud, char *ppr)
{
    Call call(*this, "ibrpp", callText("ibrpp", ud, "&ppr"));
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    if (ppr == nullptr)
        return call.fail(EARG);
    *ppr = 0;  // nobody on this bench responds to a parallel poll
    call.result("0x0");
    return call.succeed(CMPL | (bitsOf(*d)));
}

int Bus::ibevent(int ud, short *event)
{
    Call call(*this, "ibevent", callText("ibevent", ud, "&event"));
    if (boardDescriptor(call, ud) == nullptr)
        return call.sta();
    if (event != nullptr)
        *event = 0;
    call.note("the event queue is not enabled on this bench");
    return call.fail(ECAP);
}

int Bus::ibstop(int ud)
{
    Call call(*this, "ibstop", callText("ibstop", ud));
    Descriptor *d = anyDescriptor(call, ud);
    if (d == nullptr)
        return call.sta();
    // Asynchronous I/O completes before its call returns here, so there is nothing to stop.
    return call.succeed(CMPL | (bitsOf(*d)));
}

int Bus::ibrdf(int ud, const char *file_path)
{
    // Reads the whole message (to END) and writes it to the file: a read's own checks, then the file's.
    std::string data;
    // Each chunk is a complete ibrd with its own lock, count and transcript line. The Call for
    // ibrdf is made only after the last of them, because making it earlier would deadlock.
    int sta = 0;
    for (;;) {
        char chunk[4096];
        sta = ibrd(ud, chunk, sizeof chunk);
        const Status s = threadStatus();
        // A failed read leaves its own status standing, and the file has not been opened yet, so
        // an existing one keeps its contents.
        if ((sta & ERR) != 0)
            return sta;
        data.append(chunk, static_cast<std::size_t>(s.cnt));
        // A chunk that is full without END means that the message goes on, so a 5000-byte message
        // takes reads of 4096 and 904 bytes.
        if ((sta & END) != 0 || s.cnt == 0)
            break;
    }
    Call call(*this, "ibrdf", callText("ibrdf", ud, quoted(file_path != nullptr ? file_path : "")));
    // C streams rather than iostreams: the library's load time is part of every client's start.
    std::FILE *file = file_path != nullptr ? std::fopen(file_path, "wb") : nullptr;
    const bool written = file != nullptr && std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // Saved at once, since fclose may change errno.
    const int error = errno;
    // Closing writes out what is still buffered, so a full disk may show up only here.
    if (file != nullptr && std::fclose(file) != 0)
        return call.fail(EFSO, 0, static_cast<long>(errno));
    if (!written)
        return call.fail(EFSO, 0, static_cast<long>(error));
    // The last read's status word is passed on, END included, with the size of the whole message
    // as the count.
    return call.succeed(sta, static_cast<long>(data.size()));
}

int Bus::ibwrtf(int ud, const char *file_path)
{
    std::FILE *file = file_path != nullptr ? std::fopen(file_path, "rb") : nullptr;
    std::string data;
    bool read = file != nullptr;
    for (char chunk[4096]; read;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
        data.append(chunk, n);
        // A short read means end of file or an error, and ferror tells which. A file of exactly
        // 4096 bytes needs a second pass that reads nothing.
        if (n < sizeof chunk) {
            read = std::ferror(file) == 0;
            break;
        }
    }
    const int error = errno;
    if (file != nullptr)
        (void)std::fclose(file);
    if (!read) {
        // A file that cannot be read fails under the name ibwrtf before the bus is touched. A
        // readable one is sent, counted and logged as an ibwrt.
        Call call(*this, "ibwrtf", callText("ibwrtf", ud, quoted(file_path != nullptr ? file_path : "")));
        return call.fail(EFSO, 0, static_cast<long>(error));
    }
    return ibwrt(ud, data.data(), static_cast<GpibCount>(data.size()));
}

void Bus::ibvers(char **version)
{
    // The cast only fits the interface: the text is constant and must not be written to. No Call
    // is made, so the last status stays as it is.
    if (version != nullptr)
        *version = const_cast<char *>(kVersion);
}

const char *Bus::gpib_error_string(int error)
{
    // Depends on nothing but its argument, so it takes no lock and leaves the status alone.
    switch (error) {
    case EDVR: return "EDVR 0: system error (ibcnt holds the system's error code)";
    case ECIC: return "ECIC 1: the board is not the controller in charge";
    case ENOL: return "ENOL 2: no listener on the bus";
    case EADR: return "EADR 3: the board is not addressed correctly";
    case EARG: return "EARG 4: invalid argument";
    case ESAC: return "ESAC 5: the board is not the system controller";
    case EABO: return "EABO 6: I/O aborted (timeout)";
    case ENEB: return "ENEB 7: no such interface board";
    case EDMA: return "EDMA 8: DMA error";
    case EOIP: return "EOIP 10: asynchronous I/O in progress";
    case ECAP: return "ECAP 11: no capability for the operation";
    case EFSO: return "EFSO 12: file system error";
    case EBUS: return "EBUS 14: bus error";
    case ESTB: return "ESTB 15: serial poll status bytes lost";
    case ESRQ: return "ESRQ 16: SRQ stuck on";
    case ETAB: return "ETAB 20: table problem";
    default: return "unknown error";
    }
}

// ---- the multi-device routines -------------------------------------------------------------------

void Bus::SendIFC(int boardIndex) { ibsic(boardIndex); }

void Bus::SendCmds(int boardIndex, const void *commandBytes, GpibCount count) { ibcmd(boardIndex, commandBytes, count); }

void Bus::SendSetup(int boardIndex, const Addr4882_t *addresses)
{
    Call call(*this, "SendSetup", callText("SendSetup", boardIndex, addressList(addresses)));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    // There is no way to send to nobody, so an empty list is an error here, unlike in
    // DevClearList.
    if (addresses == nullptr || addresses[0] == NOADDR) {
        call.fail(EARG);
        return;
    }
    auto sequence = listenersFrom(call, addresses);
    if (!sequence)
        return;
    *sequence += static_cast<char>(TAD);
    // The listeners are followed by the board's own talk address. This is what allows the later
    // ibwrt on the board to pass its talker check.
    call.note(commands(*sequence));
    call.succeed(CMPL | boardBits());
}

void Bus::SendDataBytes(int boardIndex, const void *buf, GpibCount count, int eotmode)
{
    // The newline is appended to a copy and goes out as the last byte with END. Three bytes of
    // data are therefore reported as four in ibcnt.
    if (eotmode == NLend) {
        std::string bytes(static_cast<const char *>(buf), buf != nullptr ? static_cast<std::size_t>(count) : 0);
        bytes += '\n';
        SendDataBytes(boardIndex, bytes.data(), static_cast<GpibCount>(bytes.size()), DABend);
        return;
    }
    // The board's own END setting decides the last byte, as ibwrt on the board does.
    int previous = 0;
    {
        // The lock is held only for the change of setting and has to be released before ibwrt
        // takes it. The old value is put back afterwards.
        const std::lock_guard<std::mutex> guard(lock_);
        if (Descriptor *d = find(boardIndex)) {
            previous = d->eot ? 1 : 0;
            d->eot = eotmode != NULLend;
        }
    }
    ibwrt(boardIndex, buf, count);
    const std::lock_guard<std::mutex> guard(lock_);
    if (Descriptor *d = find(boardIndex))
        d->eot = previous != 0;
}

void Bus::Send(int boardIndex, Addr4882_t address, const void *buf, GpibCount count, int eotmode)
{
    const Addr4882_t list[] = {address, NOADDR};
    SendList(boardIndex, list, buf, count, eotmode);
}

void Bus::SendList(int boardIndex, const Addr4882_t *addresses, const void *buf, GpibCount count, int eotmode)
{
    // These routines return nothing, so the thread's status decides whether to go on. If
    // addressing failed, no data is sent and that failure remains the result.
    SendSetup(boardIndex, addresses);
    if ((threadStatus().sta & ERR) == 0)
        SendDataBytes(boardIndex, buf, count, eotmode);
}

void Bus::ReceiveSetup(int boardIndex, Addr4882_t address)
{
    Call call(*this, "ReceiveSetup", callText("ReceiveSetup", boardIndex, address));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    // Whether a talker is present is not tested here. An empty address shows up as a timeout in
    // the read that follows.
    std::string sequence = {static_cast<char>(UNL), static_cast<char>(LAD), static_cast<char>(TAD + padOf(address))};
    if (sadOf(address) != 0)
        sequence += static_cast<char>(sadOf(address));
    call.note(commands(sequence));
    call.succeed(CMPL | boardBits());
}

void Bus::RcvRespMsg(int boardIndex, void *buf, GpibCount count, int termination)
{
    // STOPend stops at END only; an EOS byte stops there too.
    int previous = 0;
    {
        // The board's EOS setting is borrowed for one read and restored after it, with the lock
        // free in between for ibrd. BIN is not set, so the termination byte is compared in seven
        // bits.
        const std::lock_guard<std::mutex> guard(lock_);
        if (Descriptor *d = find(boardIndex)) {
            previous = d->eos;
            d->eos = termination == STOPend ? 0 : (REOS | (termination & 0xff));
        }
    }
    ibrd(boardIndex, buf, count);
    const std::lock_guard<std::mutex> guard(lock_);
    if (Descriptor *d = find(boardIndex))
        d->eos = previous;
}

void Bus::Receive(int boardIndex, Addr4882_t address, void *buf, GpibCount count, int termination)
{
    ReceiveSetup(boardIndex, address);
    if ((threadStatus().sta & ERR) == 0)
        RcvRespMsg(boardIndex, buf, count, termination);
}

void Bus::DevClear(int boardIndex, Addr4882_t address)
{
    const Addr4882_t list[] = {address, NOADDR};
    // NOADDR as the address means all devices. Starting one entry later passes an empty list,
    // which becomes a DCL.
    DevClearList(boardIndex, address == NOADDR ? list + 1 : list);
}

void Bus::DevClearList(int boardIndex, const Addr4882_t *addresses)
{
    Call call(*this, "DevClearList", callText("DevClearList", boardIndex, addressList(addresses)));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    if (addresses == nullptr || addresses[0] == NOADDR) {
        call.note(commands(std::string(1, static_cast<char>(DCL))));
        call.succeed(CMPL | boardBits());
        return;
    }
    // A list clears only its own devices, with SDC after their listen addresses.
    auto sequence = listenersFrom(call, addresses);
    if (!sequence)
        return;
    call.note(commands(*sequence + static_cast<char>(SDC)));
    call.succeed(CMPL | boardBits());
}

void Bus::EnableLocal(int boardIndex, const Addr4882_t *addresses)
{
    Call call(*this, "EnableLocal", callText("EnableLocal", boardIndex, addressList(addresses)));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    if (addresses == nullptr || addresses[0] == NOADDR) {
        // Without a list the REN line itself is released, which affects all devices. With one, REN
        // stays up and only the listed devices get GTL.
        ren_ = false;
        instrument_->remote(false);
        call.note("REN released: every device to local");
    } else {
        const auto sequence = listenersFrom(call, addresses);
        if (!sequence)
            return;
        call.note(commands(*sequence + static_cast<char>(GTL)));
    }
    call.succeed(CMPL | boardBits());
}

void Bus::EnableRemote(int boardIndex, const Addr4882_t *addresses)
{
    Call call(*this, "EnableRemote", callText("EnableRemote", boardIndex, addressList(addresses)));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    // REN has to be up before the devices are addressed, since being addressed to listen while REN
    // is true is what takes a GPIB device into remote.
    ren_ = true;
    instrument_->remote(true);
    if (addresses != nullptr && addresses[0] != NOADDR) {
        const auto sequence = listenersFrom(call, addresses);
        if (!sequence)
            return;
        call.note(commands(*sequence));
    }
    call.succeed(CMPL | boardBits());
}

void Bus::SendLLO(int boardIndex)
{
    Call call(*this, "SendLLO", callText("SendLLO", boardIndex));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    call.note(commands(std::string(1, static_cast<char>(LLO))));
    call.succeed(CMPL | boardBits());
}

void Bus::SetRWLS(int boardIndex, const Addr4882_t *addresses)
{
    EnableRemote(boardIndex, addresses);
    // Lockout is sent only after remote has been enabled. Otherwise the status of the failed first
    // step stays.
    if ((threadStatus().sta & ERR) == 0)
        SendLLO(boardIndex);
}

void Bus::FindLstn(int boardIndex, const Addr4882_t *pads, Addr4882_t *results, int max)
{
    Call call(*this, "FindLstn", callText("FindLstn", boardIndex, addressList(pads), max));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    if (pads == nullptr || results == nullptr || max < 0) {
        call.fail(EARG);
        return;
    }
    int found = 0;
    for (int k = 0; pads[k] != NOADDR; ++k) {
        // Only the primary part of each entry is tested and returned. otherDevices plays no part,
        // so only the instrument can be found.
        if (!present(padOf(pads[k]), 0))
            continue;
        // Another listener was found but there is no room for it. ETAB reports this, and the
        // results stored so far remain valid, with their number in ibcnt.
        if (found == max) {
            call.fail(ETAB, 0, found);
            return;
        }
        results[found++] = static_cast<Addr4882_t>(padOf(pads[k]));
    }
    call.result(number(found) + " found");
    call.succeed(CMPL | boardBits(), found);
}

void Bus::ReadStatusByte(int boardIndex, Addr4882_t address, short *result)
{
    Call call(*this, "ReadStatusByte", callText("ReadStatusByte", boardIndex, address));
    Descriptor *b = boardDescriptor(call, boardIndex);
    if (b == nullptr)
        return;
    unsigned char byte = 0;
    if (result == nullptr) {
        call.fail(EARG);
        return;
    }
    // The byte is unsigned, so the result lies between 0 and 255 even with the top bit set. A
    // failed poll leaves it unwritten.
    if ((serialPoll(call, *b, padOf(address), sadOf(address), byte) & ERR) == 0) {
        *result = byte;
        call.result(hex(byte));
    }
}

void Bus::AllSpoll(int boardIndex, const Addr4882_t *addresses, short *results)
{
    Call call(*this, "AllSpoll", callText("AllSpoll", boardIndex, addressList(addresses)));
    Descriptor *b = boardDescriptor(call, boardIndex);
    if (b == nullptr)
        return;
    if (addresses == nullptr || results == nullptr) {
        call.fail(EARG);
        return;
    }
    int k = 0;
    for (; addresses[k] != NOADDR; ++k) {
        unsigned char byte = 0;
        if (serialPoll(call, *b, padOf(addresses[k]), sadOf(addresses[k]), byte) & ERR) {
            // The poll's error is kept, but the count becomes the index of the device that failed:
            // with the third address at fault, ibcnt is 2 and the first two results are filled.
            call.fail(call.status().err, call.sta() & ~ERR, k);
            return;
        }
        results[k] = byte;
    }
    call.succeed(CMPL | boardBits(), k);
}

void Bus::AllSPoll(int boardIndex, const Addr4882_t *addresses, short *results) { AllSpoll(boardIndex, addresses, results); }

void Bus::FindRQS(int boardIndex, const Addr4882_t *addresses, short *result)
{
    Call call(*this, "FindRQS", callText("FindRQS", boardIndex, addressList(addresses)));
    Descriptor *b = boardDescriptor(call, boardIndex);
    if (b == nullptr)
        return;
    if (addresses == nullptr || result == nullptr) {
        call.fail(EARG);
        return;
    }
    for (int k = 0; addresses[k] != NOADDR; ++k) {
        unsigned char byte = 0;
        if (serialPoll(call, *b, padOf(addresses[k]), sadOf(addresses[k]), byte) & ERR) {
            call.fail(call.status().err, call.sta() & ~ERR, k);
            return;
        }
        // The search ends at the first device with the request bit, and ibcnt is its index in the
        // list. Devices after it are not polled and keep their status bytes.
        if ((byte & kStatusByteRQS) != 0) {
            *result = byte;
            call.succeed(CMPL | boardBits(), k);
            return;
        }
    }
    // Having polled the whole list without a request is an error for this routine, and result
    // stays unwritten.
    call.fail(ETAB);
    call.note("no device in the list requests service");
}

void Bus::TestSRQ(int boardIndex, short *result)
{
    Call call(*this, "TestSRQ", callText("TestSRQ", boardIndex));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    if (result == nullptr) {
        call.fail(EARG);
        return;
    }
    *result = instrument_->requestsService() ? 1 : 0;
    // Only the state of the request is looked at. The instrument is not polled by this test
    // itself.
    call.result(number(*result));
    call.succeed(CMPL | boardBits());
}

void Bus::WaitSRQ(int boardIndex, short *result)
{
    Call call(*this, "WaitSRQ", callText("WaitSRQ", boardIndex));
    Descriptor *b = boardDescriptor(call, boardIndex);
    if (b == nullptr)
        return;
    if (result == nullptr) {
        call.fail(EARG);
        return;
    }
    // Uses the board's timeout. Without real time the answer is whatever holds at this moment.
    const bool srq = waitFor(call, b->tmo, true, [&] { return instrument_->requestsService(); });
    *result = srq ? 1 : 0;
    call.result(number(*result));
    // A timeout is no failure here: result is 0 and TIMO is set, but ERR is not.
    call.succeed(CMPL | boardBits() | (srq ? 0 : TIMO));
}

void Bus::Trigger(int boardIndex, Addr4882_t address)
{
    const Addr4882_t list[] = {address, NOADDR};
    TriggerList(boardIndex, address == NOADDR ? list + 1 : list);
}

void Bus::TriggerList(int boardIndex, const Addr4882_t *addresses)
{
    Call call(*this, "TriggerList", callText("TriggerList", boardIndex, addressList(addresses)));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    std::string sequence;
    if (addresses != nullptr && addresses[0] != NOADDR) {
        const auto listeners = listenersFrom(call, addresses);
        if (!listeners)
            return;
        sequence = *listeners;
    }
    // No UNL precedes GET when the list is empty, which is what leaves the present listeners in
    // place.
    sequence += static_cast<char>(GET);  // an empty list triggers whoever is addressed already
    call.note(commands(sequence));
    call.succeed(CMPL | boardBits());
}

void Bus::PPoll(int boardIndex, short *result)
{
    Call call(*this, "PPoll", callText("PPoll", boardIndex));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    if (result == nullptr) {
        call.fail(EARG);
        return;
    }
    *result = 0;  // nobody on this bench responds to a parallel poll
    call.succeed(CMPL | boardBits());
}

void Bus::PPollConfig(int boardIndex, Addr4882_t address, int line, int sense)
{
    Call call(*this, "PPollConfig", callText("PPollConfig", boardIndex, address, line, sense));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    call.note("the instrument has no parallel poll response to configure");
    call.fail(ECAP);
}

void Bus::PPollUnconfig(int boardIndex, const Addr4882_t *addresses)
{
    Call call(*this, "PPollUnconfig", callText("PPollUnconfig", boardIndex, addressList(addresses)));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    // PPU concerns every device on the bus, so the address list only appears in the transcript.
    call.note(commands(std::string(1, static_cast<char>(PPU))));
    call.succeed(CMPL | boardBits());
}

void Bus::PassControl(int boardIndex, Addr4882_t address)
{
    Call call(*this, "PassControl", callText("PassControl", boardIndex, address));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    call.note("no device on this bench can take control");
    call.fail(ECAP);
}

void Bus::ResetSys(int boardIndex, const Addr4882_t *addresses)
{
    Call call(*this, "ResetSys", callText("ResetSys", boardIndex, addressList(addresses)));
    // The board is still checked first, so a wrong descriptor gets its own error and not ECAP.
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    call.note("the instrument is not an IEEE 488.2 device: it has no *RST");
    call.fail(ECAP);
}

void Bus::TestSys(int boardIndex, const Addr4882_t *addresses, short *results)
{
    Call call(*this, "TestSys", callText("TestSys", boardIndex, addressList(addresses)));
    if (boardDescriptor(call, boardIndex) == nullptr)
        return;
    (void)results;
    call.note("the instrument is not an IEEE 488.2 device: it has no *TST?");
    call.fail(ECAP);
}

}  // namespace sim
