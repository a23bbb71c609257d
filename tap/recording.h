// SPDX-License-Identifier: MIT
#pragma once
// A bench file of what the real bench did in one program's session: one device per address the
// program talked to, with the messages it was sent and what it answered after each, in turn, and
// its serial poll bytes. The file is rewritten whole after each call that adds to it, and replaced
// at once (renamed into place), so a program killed midway leaves a file that loads, up to its last
// complete call.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/common/result.h"
#include "tap/watch.h"

namespace tap {

using sim::failure;
using sim::Result;

class Recording {
public:
    // Recording into path; driver and program are said in the file's first lines.
    Recording(std::string path, std::string driver, std::string program);

    // Adds what the call did; writes the file when that changed it. A failure to write is said on
    // stderr once; the program goes on.
    void note(const Seen &seen);

    // The file's text as it now stands.
    std::string text() const;

private:
    struct Dialogue {
        std::string message;
        // What each time the message came was answered: the replies read, each to its END. The
        // last may still be growing.
        std::vector<std::vector<std::string>> turns;
    };
    struct Device {
        std::vector<Dialogue> dialogues;
        std::size_t current = 0;  // the dialogue of the last message; dialogues.size(): none yet
        bool replyOpen = false;   // the last reply of the current turn has not yet seen its END
        std::vector<int> polls;
    };
    using Address = std::pair<int, int>;  // primary, secondary (0, or 0x60 + n)

    Result<> write() const;

    std::string path_;
    std::string header_;
    mutable std::mutex lock_;
    std::map<int, Address> descriptors_;
    std::map<Address, Device> devices_;
    bool failed_ = false;
};

}  // namespace tap
