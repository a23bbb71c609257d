// SPDX-License-Identifier: MIT
#pragma once
// The bus analyser's log: one line (with its notes) per call, appended whole, so that programs
// sharing one file never tear each other's lines.
#include <atomic>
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

    // Writes the line whole; the first failure is named on stderr once. Only ever into the file
    // that was opened: a program that closed the descriptor (as a daemon closes every one) and
    // opened a file of its own that got the same number never finds the line there; the path is
    // opened again and the line goes there.
    void write(std::string_view line);

private:
    // The file as opened: its descriptor, and what it is, to tell it from another file that comes
    // to hold the descriptor's number (transcript.cpp).
    struct File;
    Transcript(const File *file, std::string path, std::string reopened)
        : file_(file), path_(std::move(path)), reopened_(std::move(reopened))
    {}
    // The file to write into now: the one opened, or when its descriptor is no longer that file,
    // the path opened again; null when it cannot be.
    const File *current();
    void failed(const std::string &why);

    std::atomic<const File *> file_;  // null: capturing
    std::string path_;      // as it was named
    std::string reopened_;  // where it is opened again: the same, made absolute
    std::atomic<bool> failed_{false};
};

}  // namespace sim
