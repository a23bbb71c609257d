// SPDX-License-Identifier: MIT
#pragma once
// A file the user names for the bench (a bench file, a device file it takes devices from), read
// whole only when it is an ordinary file of a size such a file has. A FIFO would block the reader
// for ever and a device or a wrong path to a disk image would fill its memory, inside a program
// that only wanted to open a GPIB device: they are refused before a byte is read.
#include <cstdint>
#include <string>

#include "sim/common/result.h"

namespace sim {

// Far beyond any hand-written device file.
inline constexpr std::uintmax_t kMaxDeviceFileSize = 4u << 20;

// The file's bytes, or "PATH: why not" (no such file, not a regular file, larger than the limit).
Result<std::string> readDeviceFileText(const std::string &path);

// A file's name made whole where this program stands, for a process that stands elsewhere (the
// bench's server); the name as given when it is empty or where the program stands cannot be told.
std::string wholePath(const std::string &path);
// The same, its "." and ".." taken out: the spelling of a name that must not depend on how the
// user wrote it (a line of the bench's identity).
std::string normalWholePath(const std::string &path);

}  // namespace sim
