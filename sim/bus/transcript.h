// SPDX-License-Identifier: MIT
#pragma once
// The bus analyser's log: one line (with its notes) per call, appended whole, so that programs
// sharing one file never tear each other's lines.
#include <memory>
#include <string>
#include <string_view>

#include "sim/common/result.h"

namespace sim {

class Transcript {
public:
    // The file at path, appended to; a reason on failure. A FIFO nobody reads is refused rather
    // than waited on.
    static Result<std::shared_ptr<Transcript>> open(const std::string &path);
    // Lines kept for the calling thread instead of written: the shared bench's server hands each
    // call's line to the program that made it.
    static std::shared_ptr<Transcript> capturing();
    // The lines the calling thread wrote to a capturing transcript since it last asked.
    static std::string takeCaptured();
    ~Transcript();
    Transcript(const Transcript &) = delete;
    Transcript &operator=(const Transcript &) = delete;

    // Writes the line whole; the first failure is named on stderr once.
    void write(std::string_view line);

private:
    Transcript(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
    bool failed_ = false;
};

}  // namespace sim
