#pragma once
// The words picoamp-bench takes in place of a program to run.
#include <string>

#include "sim/sharing/wire.h"

namespace bench_commands {

// Ends the settings; the program to run and its arguments follow.
inline constexpr char kSeparator[] = "--";
inline constexpr char kHelp[] = "--help";
inline constexpr char kVersion[] = "--version";
// The front panel page of a bench: started when not running, its address printed; --open also
// opens it in the user's browser.
inline constexpr char kPanel[] = "panel";
inline constexpr char kOpen[] = "--open";
// The bench as a LAN/GPIB gateway: started when not running, its VISA resource names printed;
// --listen another address than loopback, --allow the networks served there.
inline constexpr char kGateway[] = "gateway";
inline constexpr char kListen[] = "--listen";
inline constexpr char kAllow[] = "--allow";

// The commands that run a program on the real bench through the tap: record writes a bench file of
// what the real bench answered, trace every call; --driver names the real driver, --output the
// trace's file.
inline constexpr char kRecord[] = "record";
inline constexpr char kTrace[] = "trace";
inline constexpr char kDriverOption[] = "--driver";
inline constexpr char kOutputOption[] = "--output";

// The commands that act on the shared benches rather than run a program on one.
struct BenchCommand {
    const char *word;
    sim::sharing::Request request;
};
inline constexpr BenchCommand kBenchCommands[] = {{"status", sim::sharing::Request::status},
                                                  {"power-cycle", sim::sharing::Request::powerCycle},
                                                  {"stop", sim::sharing::Request::stop}};

// "status | power-cycle | stop", as a usage line writes them.
inline std::string benchCommandChoice()
{
    std::string choice;
    for (const BenchCommand &command : kBenchCommands)
        choice += (choice.empty() ? "" : " | ") + std::string(command.word);
    return choice;
}

}  // namespace bench_commands
