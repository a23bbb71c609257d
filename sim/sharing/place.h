// SPDX-License-Identifier: MIT
#pragma once
// Where a user's shared benches live and how a program reaches one. Each bench has a lock its
// server holds while it lives, in a folder of the user's (sim/sharing/bench_folder.h), and an
// address its server answers on: a socket in that folder on Linux, a named pipe on Windows. A
// bench is named by its identity (the settings that make it, see benchIdentity), so programs with
// other settings reach another bench.
#include <string>
#include <string_view>

namespace sim::sharing {

struct Place {
    std::string folder;
    std::string key;     // the identity's hash, in hex: the bench's name
    std::string socket;  // where its server answers: folder/bench-KEY.sock, or \\.\pipe\picoamp-bench-USER-KEY
    std::string lock;    // folder/bench-KEY.lock
};

// The bench of this identity in that folder.
Place placeOf(const std::string &folder, const std::string &identity);
std::string keyOf(const std::string &identity);
// FNV-1a, 64 bits, as 16 hex digits: a bench's key from its identity, the sum of its kept state.
std::string fnvHex(std::string_view bytes);
// The bench of this key in that folder.
Place placeOfKey(const std::string &folder, const std::string &key);
// The key in a file name of a bench's, bench-KEY followed by suffix; empty when it is no such name.
std::string keyInName(const std::string &name, const std::string &suffix);

}  // namespace sim::sharing
