// SPDX-License-Identifier: MIT
#include "sim/sharing/serve.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "sim/assembly/identity.h"
#include "sim/assembly/stations.h"
#include "sim/sharing/listener.h"
#include "sim/sharing/server.h"
#include "sim/sharing/server_process.h"
#include "sim/sharing/wire.h"

namespace sim::sharing {

int serveBench(const std::string &folder, const std::string &key, OnlookerMaker onlookerMaker,
               GatewayMaker gatewayMaker)
{
    const Result<Settings> settings = readSettings([](const char *name) { return std::getenv(name); });
    const Result<std::string> identity =
        settings.ok() ? benchIdentity(*settings.value) : Result<std::string>(failure(settings.error));
    const Place place = placeOf(folder, identity.value.value_or(std::string()));
    const auto refuse = [&place](const std::string &why) {
        tellStarter(place, why);
        return 1;
    };
    if (!identity.ok())
        return refuse(identity.error);
    if (place.key != key)
        return refuse("the bench's settings changed while it was being started (a bench file edited?)");
    if (const Result<> became = becomeServer(); !became.ok())
        return refuse(became.error);

    Listener listener;
    Result<Claimed> claimed = claim(place, listener);
    // A lock held where nobody answers is a server on its way out (switching off, or stopped):
    // the bench is this one's once it has gone, with what it kept.
    for (int attempt = 0; claimed.value == Claimed::taken && attempt < 150; ++attempt) {
        const Result<Link> answered = connectTo(place);
        if (answered.ok() && *answered.value != kNoLink) {
            // Said who it is, so that the server does not log a connection that never spoke.
            Hello hello;
            hello.purpose = Purpose::inspect;
            hello.pid = processId();
            hello.program = "picoamp-bench-server";
            (void)Channel(*answered.value).send(writeHello(hello));
            closeLink(*answered.value);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        claimed = claim(place, listener);
    }
    if (!claimed.ok())
        return refuse(claimed.error);
    if (*claimed.value == Claimed::taken) {
        tellStarter(place, "ok");  // another program's server won the race and serves the bench
        return 0;
    }
    endOnRequest(place);
    // Each connection a descriptor, and each may have a file of its call's open.
    allowDescriptors(2 * Server::kMostConnections + 64);
    auto stations = stationsOf(*settings.value);
    if (!stations.ok()) {
        closeBench(place, listener);
        return refuse(stations.error);
    }
    // The devices were read after the identity: a file of the bench edited in between would have
    // them serve under the name of the old text.
    if (benchIdentity(*settings.value).value != identity.value) {
        closeBench(place, listener);
        return refuse("the bench's settings changed while it was being started (a bench file edited?)");
    }
    Server server(*settings.value, std::move(stations.value->stations), *identity.value, place,
                  std::move(onlookerMaker), std::move(gatewayMaker));
    // Before the first connection is taken: every program finds the bench as it was left.
    (void)server.resume();
    // A bench nobody can reach any more switches itself off rather than run on unseen.
    if (const Result<> unreachable = endWhenUnreachable(place); !unreachable.ok())
        return refuse(unreachable.error);
    tellStarter(place, "ok");
    server.serve(listener);
    // Its connections' threads may still be running: end here, without tearing anything down.
    std::_Exit(0);
}

}  // namespace sim::sharing
