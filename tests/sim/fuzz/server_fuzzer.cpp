// SPDX-License-Identifier: MIT
// The shared bench's server under fuzzing: any bytes as the frames of a program's calls, decoded
// and made on a driver of the server's, as a connection's thread makes them. No frame may crash
// the server, read or write past what it sent, allocate without bound or hang it: a frame that
// does not add up ends the connection (here: the input) and nothing else.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sim/assembly/stations.h"
#include "sim/bus/board.h"
#include "sim/entry/process_driver.h"
#include "sim/sharing/server.h"
#include "sim/sharing/wire.h"
#include "support/hostile_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    sim::Settings settings;
    settings.realTime = false;
    auto board = std::make_shared<sim::Board>(sim::Bus(sim::instrumentStations(settings), settings.power));
    sim::Session bench(settings, board, sim::Transcript::capturing(), nullptr);
    // A wait for ever (TNONE) ends as a program's other thread would end it.
    const hostile::Watchdog watchdog(bench);
    // Frames one after the other, each behind a 16-bit length; the first makes a device to aim at.
    std::string_view input(reinterpret_cast<const char *>(data), size);
    sim::sharing::Writer open;
    open.u32(static_cast<std::uint32_t>(sim::Op::ibdev));
    open.status({});
    for (const long argument : {0L, 22L, 0L, 0L, 1L, 0L})
        open.i64(argument);
    const std::string first = open.bytes();
    for (std::string_view frame = first;;) {
        sim::sharing::Reader r(frame);
        sim::sharing::Writer w;
        if (!sim::sharing::serveCallFrame(bench, r, w).ok())
            break;
        if (input.size() < 2)
            break;
        const std::size_t length =
            static_cast<unsigned char>(input[0]) | static_cast<std::size_t>(static_cast<unsigned char>(input[1])) << 8;
        input.remove_prefix(2);
        frame = input.substr(0, length);
        input.remove_prefix(frame.size());
    }
    return 0;
}
