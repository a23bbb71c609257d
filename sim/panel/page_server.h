// SPDX-License-Identifier: MIT
#pragma once
// The bench's front panel page, served over HTTP on the loopback address at a port the system
// picks, to a browser that has its secret (access.h). The page gets the bench as a stream of
// events (server-sent events), each made from a look at the bench (panel_state.h) that one thread
// takes while the bench changes, at most twenty times a second: the bench's calls never wait for a
// browser, and a page that is slow to read only falls behind.
#include <functional>
#include <memory>
#include <string>

#include "sim/bus/board.h"
#include "sim/sharing/server.h"

namespace sim::panel {

// The most event streams served at once (pages open); one more is refused, so that keys and
// downloads always find a thread.
inline constexpr int kMostStreams = 4;

// Serves the page of the bench on board; log writes a line in the bench's log; each key pressed on
// the page is pressed through whileOn. Or why it cannot.
Result<std::unique_ptr<sharing::Onlooker>> servePage(std::shared_ptr<Board> board,
                                                     std::function<void(const std::string &)> log,
                                                     sharing::WhileOn whileOn);

// The page itself: HTML, style and script in one document, built from web/ by
// cmake/embed_page.cmake.
extern const char kPage[];

}  // namespace sim::panel
