// SPDX-License-Identifier: MIT
#pragma once
// A small VXI-11 gateway of the tests' own, in a thread of the test's process on a free port of
// 127.0.0.1: it answers create_link with a new link, and every write and read with the error it is
// set to (two bytes taken or given), on one connection at a time, until the test ends; it calls the
// client's interrupt channel when told to. The LAN
// driver's tests call it in process; a program on the driver library reaches it by
// GPIB_LAN_GATEWAY=127.0.0.1:PORT (no portmapper asked).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rpc/record.h"
#include "rpc/socket.h"
#include "rpc/vxi11.h"

namespace lan_test {

namespace vxi11 = rpc::vxi11;

class FakeGateway {
public:
    FakeGateway() : listener_(std::move(*rpc::Socket::listenTcp({rpc::kLoopback, 0}).value))
    {
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeGateway()
    {
        stopping_ = true;
        thread_.join();
    }
    FakeGateway(const FakeGateway &) = delete;
    FakeGateway &operator=(const FakeGateway &) = delete;
    rpc::Endpoint at() const { return listener_.local(); }
    std::atomic<std::int32_t> error{vxi11::noError};
    // The errors to answer in turn, for a program that cannot be told between its calls: each
    // answers every call up to and including the next read, then the next takes over; once all
    // are spent, error answers.
    void answerInTurn(const std::vector<std::int32_t> &errors)
    {
        const std::lock_guard<std::mutex> guard(turnsLock_);
        turns_.assign(errors.begin(), errors.end());
    }
    // The next call is met by the connection's end, unanswered.
    std::atomic<bool> hangUp{false};
    // Writes taken whole (else two bytes at a time).
    std::atomic<bool> fullWrites{false};
    // Calls are taken and never answered, as by a gateway that has stopped.
    std::atomic<bool> silent{false};
    // The device's status byte, and the board's SRQ line; the serial polls made.
    std::atomic<int> stb{0};
    std::atomic<bool> srq{false};
    std::atomic<int> polls{0};
    // Each write's bytes, and whether END came with them.
    std::mutex writesLock;
    std::vector<std::pair<std::string, bool>> writes;
    std::atomic<int> links{0};
    // How long each write and read takes.
    std::atomic<int> delayMs{0};
    // Whether create_intr_chan is refused (as by a gateway without the channel).
    std::atomic<bool> noInterrupts{false};

    // Sets the status byte and tells the client's interrupt channel, as a gateway does when SRQ
    // rises; or sends it the bytes given instead, or from another address of this machine (as
    // another host would). Whether the channel was there to be told.
    bool requestService(int statusByte, std::optional<std::string> bytes = std::nullopt, std::uint32_t from = 0)
    {
        stb = statusByte;
        vxi11::DeviceRemoteFunc to;
        std::string handle;
        {
            const std::lock_guard<std::mutex> guard(interruptsLock_);
            to = channel_;
            handle = handle_;
        }
        if (to.hostPort == 0)
            return false;
        const rpc::CallHeader call{7, rpc::kRpcVersion, to.progNum, to.progVers, vxi11::deviceIntrSrq};
        const std::string sending =
            bytes.value_or(rpc::recordOf(rpc::callOf(call, rpc::encode(vxi11::DeviceSrqParms{handle}))));
        if (from != 0)
            return sendFrom(from, {to.hostAddr, static_cast<std::uint16_t>(to.hostPort)}, sending);
        auto made = rpc::Socket::connectTcp({to.hostAddr, static_cast<std::uint16_t>(to.hostPort)}, 1000);
        if (!made.ok())
            return false;
        const bool sent = made.value->sendAll(sending, 1000);
        // Kept open a moment, as a gateway keeps its channel: the bytes are read before the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return sent;
    }


private:
    // A connection made from the address from, its bytes sent, kept open a moment.
    static bool sendFrom(std::uint32_t from, const rpc::Endpoint &to, const std::string &bytes)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in here{};
        here.sin_family = AF_INET;
        here.sin_addr.s_addr = htonl(from);
        sockaddr_in there{};
        there.sin_family = AF_INET;
        there.sin_addr.s_addr = htonl(to.address);
        there.sin_port = htons(to.port);
        const bool sent = s >= 0 && ::bind(s, reinterpret_cast<const sockaddr *>(&here), sizeof here) == 0 &&
                          ::connect(s, reinterpret_cast<const sockaddr *>(&there), sizeof there) == 0 &&
                          ::send(s, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (s >= 0)
            ::close(s);
        return sent;
    }

    // The error of this call; a read ends its turn.
    std::int32_t errorNow(bool read)
    {
        const std::lock_guard<std::mutex> guard(turnsLock_);
        if (turns_.empty())
            return error.load();
        const std::int32_t now = turns_.front();
        if (read)
            turns_.pop_front();
        return now;
    }
    std::string answer(const std::string &record)
    {
        rpc::XdrReader r(record);
        const auto call = rpc::readCall(r);
        if (!call.ok())
            return {};
        std::string results;
        const std::int32_t failed = errorNow(call.value->procedure == vxi11::deviceRead);
        switch (call.value->procedure) {
        case vxi11::createLink: results = rpc::encode(vxi11::CreateLinkResp{0, ++links, 0, 1024}); break;
        case vxi11::deviceWrite: {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
            const auto parms = rpc::decode<vxi11::DeviceWriteParms>(r.rest());
            if (parms.ok()) {
                const std::lock_guard<std::mutex> guard(writesLock);
                writes.emplace_back(parms.value->data, (parms.value->flags & vxi11::kEnd) != 0);
            }
            const std::uint32_t took =
                failed == vxi11::noError && parms.ok() ? static_cast<std::uint32_t>(parms.value->data.size()) : 2;
            results = rpc::encode(vxi11::DeviceWriteResp{failed, fullWrites ? took : 2});
            break;
        }
        case vxi11::deviceRead:
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
            results = rpc::encode(vxi11::DeviceReadResp{failed, failed == 0 ? vxi11::kReasonEnd : 0, "ab"});
            break;
        case vxi11::deviceReadStb:
            ++polls;
            results = rpc::encode(vxi11::DeviceReadStbResp{failed, static_cast<std::uint32_t>(stb.load())});
            break;
        case vxi11::createIntrChan: {
            const auto parms = rpc::decode<vxi11::DeviceRemoteFunc>(r.rest());
            if (parms.ok() && !noInterrupts) {
                const std::lock_guard<std::mutex> guard(interruptsLock_);
                channel_ = *parms.value;
            }
            results = rpc::encode(vxi11::DeviceError{noInterrupts ? vxi11::operationNotSupported : vxi11::noError});
            break;
        }
        case vxi11::deviceEnableSrq: {
            const auto parms = rpc::decode<vxi11::DeviceEnableSrqParms>(r.rest());
            if (parms.ok()) {
                const std::lock_guard<std::mutex> guard(interruptsLock_);
                handle_ = parms.value->handle;
            }
            results = rpc::encode(vxi11::DeviceError{vxi11::noError});
            break;
        }
        case vxi11::deviceDocmd:
            results = rpc::encode(vxi11::DeviceDocmdResp{failed, std::string("\0", 1) + (srq ? '\1' : '\0')});
            break;
        default: results = rpc::encode(vxi11::DeviceError{failed}); break;
        }
        return rpc::recordOf(rpc::replyOf(call.value->xid, rpc::Accepted::success, results));
    }
    void serve()
    {
        while (!stopping_) {
            if (listener_.readable(100) != rpc::Socket::Ready::yes)
                continue;
            rpc::Endpoint peer;
            rpc::Socket connection = listener_.accept(peer);
            rpc::RecordReader reader(1U << 16);
            std::array<char, 4096> bytes{};
            while (!stopping_) {
                if (connection.readable(100) != rpc::Socket::Ready::yes)
                    continue;
                const long n = connection.receive(bytes.data(), bytes.size());
                if (n == 0 || !reader.add({bytes.data(), static_cast<std::size_t>(n > 0 ? n : 0)}).ok())
                    break;
                std::optional<std::string> record = reader.next();
                if (record && hangUp.exchange(false))
                    break;
                for (; record && !silent; record = reader.next())
                    (void)connection.sendAll(answer(*record), 1000);
            }
        }
    }
    rpc::Socket listener_;
    std::mutex interruptsLock_;
    vxi11::DeviceRemoteFunc channel_;  // where the client's interrupt channel is
    std::string handle_;              // the handle its link gave
    std::atomic<bool> stopping_{false};
    std::mutex turnsLock_;
    std::deque<std::int32_t> turns_;  // under turnsLock_
    std::thread thread_;
};

}  // namespace lan_test
