// SPDX-License-Identifier: MIT
#include "sim/gateway/on_bench.h"

#include "sim/bus/transcript.h"
#include "sim/gateway/service.h"
#include "sim/session/session.h"

namespace sim::gateway {
namespace {

// Puts the network gateway on the bench's board for the bench's server. serveGateway reads the
// asked addresses and networks first, then lists the board's devices, ties the bench to the
// service through callbacks, and starts the service last, so a bad option or a transcript that
// does not open fails before anything listens. The callbacks capture by value what they need,
// because connection threads call them after serveGateway has returned. The object handed back
// owns the running service and passes the server's questions on to it.
class OnBench final : public sharing::Gateway {
public:
    explicit OnBench(std::unique_ptr<Service> service) : service_(std::move(service)) {}

    std::string resources() const override
    {
        std::string names;
        for (const std::string &name : service_->resources())
            names += name + "\n";
        return names;
    }
    std::string note() const override
    {
        const std::string how = service_->portmapperState();
        // Gives a note only when clients cannot find the core channel by asking port 111. The test
        // is on the opening words of the texts Portmapper puts in state_, so rewording those texts
        // there would silently empty this note.
        return how.rfind("none", 0) == 0 || how.rfind("the system's portmapper", 0) == 0 ? "portmapper: " + how
                                                                                          : std::string();
    }
    std::string state() const override { return service_->state(); }
    void end() noexcept override { service_->end(); }

private:
    std::unique_ptr<Service> service_;
};

}  // namespace

Result<std::unique_ptr<sharing::Gateway>> serveGateway(const sharing::GatewayAsked &asked, sharing::GatewayHost host)
{
    Service::Options options;
    if (!asked.listen.empty()) {
        const Result<Endpoint> listen = readEndpoint(asked.listen);
        if (!listen.ok())
            return failure("--listen: " + listen.error);
        options.listen = *listen.value;
    }
    for (const std::string &text : asked.allow) {
        const Result<Network> network = readNetwork(text);
        if (!network.ok())
            return failure("--allow: " + network.error);
        options.allow.push_back(*network.value);
    }
    {
        const std::lock_guard<std::mutex> guard(host.board->lock);
        // Packed as Service::resources() unpacks it: primary 5 with secondary 0x61 becomes 0x6105.
        for (const Station &s : host.board->bus.stations())
            options.devices.push_back(s.pad | s.sad << 8);
    }
    options.instrumentAddress = host.settings.address;
    Service::Bench bench;
    bench.driver = [board = host.board, settings = host.settings](bool (*departed)()) -> std::shared_ptr<Driver> {
        auto session = std::make_shared<Session>(settings, board, Transcript::capturing(), nullptr);
        session->watchDeparture(departed);
        return session;
    };
    // Each client's calls in the transcript asked for, named by the client as a program's are by
    // its process id: clients and programs may share the file.
    std::shared_ptr<Transcript> transcript;
    if (!host.settings.transcriptPath.empty()) {
        Result<std::shared_ptr<Transcript>> opened = Transcript::open(host.settings.transcriptPath);
        if (!opened.ok())
            return failure(opened.error);
        transcript = std::move(*opened.value);
    }
    bench.called = [called = host.called, transcript](const std::string &who, const std::string &lines) {
        if (transcript != nullptr && !lines.empty()) {
            std::string marked;
            for (std::size_t at = 0; at < lines.size();) {
                // A last line without a newline ends at the last character instead. For "a\nb" the
                // first pass ends at 1 and takes "a\n"; the second finds no newline, ends at 2 and
                // takes "b", giving "[who] a\n[who] b".
                const std::size_t end = std::min(lines.find('\n', at), lines.size() - 1);
                marked += "[" + who + "] ";
                marked.append(lines, at, end + 1 - at);
                at = end + 1;
            }
            transcript->write(marked);
        }
        called(who, lines);
    };
    bench.log = host.log;
    bench.srq = [board = host.board] {
        const std::lock_guard<std::mutex> guard(board->lock);
        return board->bus.srq();
    };
    bench.takeLines = [] { return Transcript::takeCaptured(); };
    Result<std::unique_ptr<Service>> started = Service::start(std::move(options), std::move(bench));
    if (!started.ok())
        return failure(started.error);
    return std::unique_ptr<sharing::Gateway>(std::make_unique<OnBench>(std::move(*started.value)));
}

}  // namespace sim::gateway
