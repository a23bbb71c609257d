#include "sim/bus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <utility>

#include "gpib/codes.h"

namespace sim {

Bus::Bus(Settings settings, std::unique_ptr<Instrument> instrument, std::FILE *transcript)
    : settings_(std::move(settings)),
      instrument_(std::move(instrument)),
      transcript_(transcript)
{
}

Bus Bus::unavailable() { return Bus(); }

std::string quoted(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "\"";
    for (const char c : bytes) {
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

Bus::Device *Bus::device(int ud)
{
    const auto found = devices_.find(ud);
    return found == devices_.end() ? nullptr : &found->second;
}

bool Bus::listening(const Device &device) const
{
    return device.pad == settings_.address && device.sad == 0;
}

bool Bus::failsAsScripted(const std::string &op, std::string &note)
{
    const long call = ++calls_[op];
    for (const Fault &fault : settings_.faults) {
        if (fault.op == op && fault.nth == call) {
            finish(ERR | fault.bits, fault.err, 0);
            note = "scripted fault";
            return true;
        }
    }
    return false;
}

void Bus::finish(int sta, int err, int cnt) { status_ = {sta, err, cnt}; }

void Bus::waitOutTimeout(const Device &device) const
{
    if (!settings_.realTime)
        return;
    // The periods of the timeout codes T10us (1) to T1000s (17); TNONE (0) never times out.
    static constexpr double kSeconds[] = {0,    10e-6, 30e-6, 100e-6, 300e-6, 1e-3, 3e-3, 10e-3, 30e-3,
                                          0.1, 0.3,   1,     3,      10,     30,   100,  300,  1000};
    if (device.tmo == 0) {
        for (;;)  // nothing on this bench will ever end the wait, as on a bus where nobody answers
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds[device.tmo]));
}

void Bus::miscountAsScripted(const std::string &op, std::string &note)
{
    const long call = calls_[op];
    for (const Miscount &miscount : settings_.miscounts) {
        if (miscount.op == op && miscount.nth == call && (status_.sta & ERR) == 0) {
            note += (note.empty() ? "" : "; ") + std::string("scripted count, ") + std::to_string(status_.cnt) +
                    " bytes transferred";
            status_.cnt = miscount.count;
        }
    }
}

void Bus::log(const std::string &call, const std::string &result, const std::string &note)
{
    if (transcript_ == nullptr)
        return;
    char status[64];
    std::snprintf(status, sizeof status, "ibsta 0x%x iberr %d ibcnt %d", static_cast<unsigned>(status_.sta),
                  status_.err, status_.cnt);
    std::string line = call + (result.empty() ? "" : " -> " + result) + " | " + status;
    if (!note.empty())
        line += "\n    " + note;
    const bool written = std::fprintf(transcript_, "%s\n", line.c_str()) >= 0 && std::fflush(transcript_) == 0;
    // A bus log that silently stays empty would pass for a run that made no calls.
    if (!written && !transcriptFailed_) {
        transcriptFailed_ = true;
        std::fprintf(stderr, "simulated GPIB driver: GPIB_SIM_TRANSCRIPT: cannot write '%s': %s\n",
                     settings_.transcriptPath.c_str(), std::strerror(errno));
    }
}

int Bus::ibdev(int board_index, int pad, int sad, int tmo, int eot, int eos)
{
    const std::string call = "ibdev(" + std::to_string(board_index) + ", " + std::to_string(pad) + ", " +
                             std::to_string(sad) + ", " + std::to_string(tmo) + ", " +
                             std::to_string(eot) + ", " + std::to_string(eos) + ")";
    int ud = -1;
    std::string note;
    const bool validSad = sad == 0 || (sad >= 0x60 && sad <= 0x7e);
    if (failsAsScripted("ibdev", note)) {
        // the script has decided the outcome
    } else if (instrument_ == nullptr || board_index != 0) {
        finish(ERR, ENEB, 0);
    } else if (pad < 0 || pad > 30 || !validSad || tmo < 0 || tmo > 17 || eos < 0 || eos > 0xffff) {
        finish(ERR, EARG, 0);
    } else {
        ud = nextDescriptor_++;
        devices_[ud] = Device{pad, sad, tmo};
        finish(CMPL, 0, 0);
    }
    log(call, std::to_string(ud), note);
    return ud;
}

Bus::Device *Bus::admit(const std::string &op, int ud, std::string &note)
{
    if (failsAsScripted(op, note)) {
        if (const Device *dev = device(ud); dev != nullptr && (status_.sta & TIMO) != 0)
            waitOutTimeout(*dev);
        return nullptr;
    }
    Device *dev = device(ud);
    if (dev == nullptr)
        finish(ERR, EDVR, 0);
    return dev;
}

bool Bus::validBuffer(const void *buf, long count)
{
    if (count >= 0 && (buf != nullptr || count == 0))
        return true;
    finish(ERR, EARG, 0);
    return false;
}

bool Bus::hasListener(const Device &device, std::string &note)
{
    if (listening(device))
        return true;
    finish(ERR | CMPL, ENOL, 0);
    note = "nothing listens at address " + std::to_string(device.pad);
    return false;
}

int Bus::ibclr(int ud)
{
    std::string note;
    if (Device *dev = admit("ibclr", ud, note); dev != nullptr && hasListener(*dev, note)) {
        instrument_->clear();
        talkerOutput_.clear();
        finish(CMPL, 0, 0);
        note = "instrument: device clear";
    }
    log("ibclr(" + std::to_string(ud) + ")", {}, note);
    return status_.sta;
}

int Bus::ibwrt(int ud, const void *buf, long count)
{
    const std::string_view bytes =
        buf != nullptr && count > 0 ? std::string_view(static_cast<const char *>(buf), static_cast<std::size_t>(count))
                                    : std::string_view();
    std::string note;
    if (Device *dev = admit("ibwrt", ud, note);
        dev != nullptr && validBuffer(buf, count) && hasListener(*dev, note)) {
        note = "instrument: " + instrument_->listen(bytes);
        finish(CMPL, 0, static_cast<int>(count));
        miscountAsScripted("ibwrt", note);
    }
    log("ibwrt(" + std::to_string(ud) + ", " + quoted(bytes) + ", " + std::to_string(count) + ")", {}, note);
    return status_.sta;
}

int Bus::ibrd(int ud, void *buf, long count)
{
    std::string result;
    std::string note;
    if (Device *dev = admit("ibrd", ud, note); dev != nullptr && validBuffer(buf, count)) {
        if (talkerOutput_.empty() && listening(*dev) && count > 0) {
            Instrument::Message message = instrument_->talk();
            talkerOutput_ = settings_.reply ? *settings_.reply : std::move(message.bytes);
            note = settings_.reply ? "reply from GPIB_SIM_REPLY" : "instrument: " + message.note;
        }
        if (count == 0) {
            finish(CMPL, 0, 0);
        } else if (talkerOutput_.empty()) {
            // Nobody talks: the board waits for a byte until the descriptor's timeout expires.
            finish(ERR | TIMO | CMPL, EABO, 0);
            waitOutTimeout(*dev);
            if (!listening(*dev))
                note = "no talker at address " + std::to_string(dev->pad);
        } else {
            const std::size_t n = std::min(talkerOutput_.size(), static_cast<std::size_t>(count));
            std::memcpy(buf, talkerOutput_.data(), n);
            // END comes with the message's last byte; a read that stops short leaves the rest queued.
            const bool end = n == talkerOutput_.size();
            result = quoted(std::string_view(talkerOutput_).substr(0, n));
            talkerOutput_.erase(0, n);
            finish(end ? END | CMPL : CMPL, 0, static_cast<int>(n));
            miscountAsScripted("ibrd", note);
        }
    }
    log("ibrd(" + std::to_string(ud) + ", " + std::to_string(count) + ")", result, note);
    return status_.sta;
}

int Bus::ibonl(int ud, int v)
{
    std::string note;
    if (admit("ibonl", ud, note) != nullptr) {
        if (v == 0)
            devices_.erase(ud);
        finish(CMPL, 0, 0);
    }
    log("ibonl(" + std::to_string(ud) + ", " + std::to_string(v) + ")", {}, note);
    return status_.sta;
}

}  // namespace sim
