// SPDX-License-Identifier: MIT
// The shared bench's server under fuzzing: any bytes as the frames of a program's calls, decoded
// and made on a driver of the server's, as a connection's thread makes them. No frame may crash
// the server, read or write past what it sent, allocate without bound or hang it: a frame that
// does not add up ends the connection (here: the input) and nothing else. The first byte chooses
// the channel: the socket's frames, or the connection's shared memory, where the program also
// writes the request's length, any length, and the request count.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "sim/assembly/stations.h"
#include "sim/bus/board.h"
#include "sim/entry/process_driver.h"
#include "sim/sharing/server.h"
#include "sim/sharing/shared_memory.h"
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
    const bool throughMemory = sim::sharing::kSharedMemory && !input.empty() && (input[0] & 1) != 0;
    if (!input.empty())
        input.remove_prefix(1);
    if (throughMemory) {
        static sim::sharing::SharedMemory memory = std::move(*sim::sharing::SharedMemory::make().value);
        // Each request as a program writes it: its bytes, then a length of its choice (four bytes
        // of the input) and one more request counted.
        const auto write = [](std::string_view bytes, std::uint32_t length) {
            std::memcpy(memory.requestArea(), bytes.data(), std::min(bytes.size(), sim::sharing::kSharedArea));
            memory.header().requestSize.store(length);
            memory.header().requests.fetch_add(1);
        };
        std::string call = std::string(1, static_cast<char>(sim::sharing::Request::call)) + first;
        write(call, static_cast<std::uint32_t>(call.size()));
        while (memory.requestCame(false) && sim::sharing::serveSharedRequest(bench, memory).ok() && input.size() >= 6) {
            std::uint32_t length = 0;
            for (std::size_t k = 0; k < 4; ++k)
                length |= static_cast<std::uint32_t>(static_cast<unsigned char>(input[k])) << (8 * k);
            const std::size_t carried =
                static_cast<unsigned char>(input[4]) | static_cast<std::size_t>(static_cast<unsigned char>(input[5])) << 8;
            input.remove_prefix(6);
            const std::string_view bytes = input.substr(0, carried);
            input.remove_prefix(bytes.size());
            // A length within what was written is the usual one; any other is the program's to choose.
            write(bytes, length);
        }
        return 0;
    }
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
