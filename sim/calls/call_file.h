// SPDX-License-Identifier: MIT
#pragma once
// The file an ibrdf or ibwrtf names, opened with the bench free (an open can wait, and another
// program's calls must not wait behind it) and only where a call can use it: a regular file, or a
// character device such as /dev/null or a terminal. A FIFO, a socket, a folder or a block device
// is refused (EARG): a FIFO's open or read can wait for ever, and a folder or a socket is no
// message. A file ibrdf creates gets the mode rules of the program that made the call, also where
// another process (the shared bench's server) opens it.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace sim {

struct FileCloser {
    void operator()(std::FILE *file) const { (void)std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct CallFile {
    File file;            // null when it could not be opened or was refused
    int error = 0;        // the system's reason it could not be opened
    std::string refusal;  // set when it was refused: why
};

// writing: for ibrdf (created when missing, emptied otherwise). mask: the file-creation mask of
// the program the call is made for, where that is not this process's.
CallFile openCallFile(const char *path, bool writing, std::optional<unsigned> mask);

}  // namespace sim
