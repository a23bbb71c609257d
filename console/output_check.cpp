// SPDX-License-Identifier: MIT
#include "console/output_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A run whose reading never reached the console is not a success, whatever it did on the bus.
extern "C" void checkOutput()
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0)
        return;
    const char *reason = !flushed && errno != 0 ? std::strerror(errno) : "a write failed";
    (void)std::fprintf(stderr, "picoamp: the console text could not be written to standard output: %s\n", reason);
    std::_Exit(1);
}

}  // namespace

void console::checkStandardOutputAtExit() { (void)std::atexit(checkOutput); }
