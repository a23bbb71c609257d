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

// This process, as the trace names it.
int processId();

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
    // What one time the message came was answered: the replies read, each to its END.
    using Turn = std::vector<std::string>;
    // Equal turns one after the other, counted: a program that asks the same thing a million times
    // is a million turns, and one run.
    struct Run {
        Turn turn;
        std::size_t times = 1;
    };
    struct Dialogue {
        std::string message;
        std::vector<Run> runs;  // the turns that are over
        Turn open;              // the turn under way, since the message last came
        bool isOpen = false;
        bool read = false;  // the program read after the message, if only to time out
    };
    struct Device {
        std::vector<Dialogue> dialogues;
        std::size_t current = 0;  // the dialogue of the last message; dialogues.size(): none yet
        bool replyOpen = false;   // the last reply of the current turn has not yet seen its END
        std::vector<int> polls;
    };

    // A turn after the runs before it: one more of the last run when it is the same.
    static void addTurn(std::vector<Run> &runs, Turn turn);
    // The dialogue's turns as the file gives them: after the last of them, the replay repeats it,
    // so repeats at the end are left out.
    static std::vector<Run> turnsOf(const Dialogue &dialogue);
    using Address = std::pair<int, int>;  // primary, secondary (0, or 0x60 + n)

    // Writes the file when its text changed.
    Result<> write();

    std::string path_;
    std::string header_;
    mutable std::mutex lock_;
    std::map<int, Address> descriptors_;
    std::map<Address, Device> devices_;
    bool failed_ = false;
    std::string written_;  // the text last written
};

}  // namespace tap
