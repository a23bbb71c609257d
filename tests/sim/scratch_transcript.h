// SPDX-License-Identifier: MIT
#pragma once
// Files of the scratch area for the tests of one process, and the transcript a test reads back.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/bus/transcript.h"
#include "test_paths.h"

namespace scratch_transcript {

inline std::string scratch(const std::string &name) { return std::string(paths::scratch) + "/" + name; }

inline std::vector<std::string> linesOf(const std::string &path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        if (line.rfind("    ", 0) != 0)
            lines.push_back(line);
    return lines;
}

inline std::shared_ptr<sim::Transcript> transcriptAt(const std::string &path)
{
    std::remove(path.c_str());
    return *sim::Transcript::open(path).value;
}

}  // namespace scratch_transcript
