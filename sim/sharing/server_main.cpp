// SPDX-License-Identifier: MIT
// picoamp-bench-server FOLDER KEY: the server of one shared bench, started by the first program
// that wants the bench (never by hand). Its settings come in its environment, as a program's do;
// what it says about its start goes to file descriptor 3, which the starting program reads: "ok"
// once it answers, or why it cannot. Then it serves until stopped (picoamp-bench stop).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sim/process_bench.h"
#include "sim/sharing/place.h"
#include "sim/sharing/server.h"

namespace {

void say(const std::string &text)
{
    const std::string line = text + "\n";
    (void)!::write(3, line.data(), line.size());
}

int refuse(const std::string &why)
{
    say(why);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        (void)std::fputs("picoamp-bench-server: started by the simulated GPIB driver, not by hand "
                         "(see picoamp-bench(1))\n",
                         stderr);
        return 2;
    }
    // Nothing of whoever started it stays open here but the line back to it.
    ::close_range(4, ~0U, 0);
    (void)::signal(SIGPIPE, SIG_IGN);
    (void)::signal(SIGHUP, SIG_IGN);

    const sim::Parsed<sim::Settings> settings = sim::readSettings([](const char *name) { return std::getenv(name); });
    if (!settings.value)
        return refuse(settings.error);
    const std::string identity = sim::benchIdentity(*settings.value);
    const sim::sharing::Place place = sim::sharing::placeOf(argv[1], identity);
    if (place.key != argv[2])
        return refuse("the bench's settings changed while it was being started (a bench file edited?)");

    // Out of the starting program's family: its first process ends now, and whoever started it
    // does not keep a child it never asked for.
    const pid_t child = ::fork();
    if (child < 0)
        return refuse("fork failed");
    if (child > 0)
        ::_exit(0);
    if (::chdir("/") != 0)
        return refuse("cannot leave the starting program's folder");

    int listenFd = -1;
    std::string error;
    switch (sim::sharing::claim(place, listenFd, error)) {
    case sim::sharing::Claimed::taken:
        say("ok");  // another program's server won the race and serves the bench
        return 0;
    case sim::sharing::Claimed::failed:
        return refuse(error);
    case sim::sharing::Claimed::listening:
        break;
    }
    auto stations = sim::stationsOf(*settings.value);
    if (!stations.value) {
        (void)::unlink(place.socket.c_str());
        return refuse(stations.error);
    }
    sim::sharing::Server server(*settings.value, std::move(*stations.value), identity, place);
    // A bench nobody can reach any more (its socket removed with its folder, or replaced by another
    // server's) switches itself off rather than run on unseen.
    struct stat bound {};
    if (::stat(place.socket.c_str(), &bound) != 0)
        return refuse(place.socket + " vanished at once");
    std::thread([socket = place.socket, bound] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            struct stat now {};
            if (::stat(socket.c_str(), &now) != 0 || now.st_ino != bound.st_ino || now.st_dev != bound.st_dev)
                ::_exit(0);
        }
    }).detach();
    say("ok");
    ::close(3);
    server.serve(listenFd);
    // Its connections' threads may still be running: end here, without tearing anything down.
    ::_exit(0);
}
