// SPDX-License-Identifier: MIT
#include "tap/watch.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "sim/bus/transcript.h"
#include "tap/recording.h"

namespace tap {
namespace {

#ifdef _WIN32
// The program's name as the system has it, for the recording's heading.
std::string programName()
{
    char name[MAX_PATH + 1] = {};
    // The call returns the buffer size when the path was cut short, so a result of MAX_PATH counts
    // as failure just as 0 does.
    const DWORD size = GetModuleFileNameA(nullptr, name, MAX_PATH);
    return size == 0 || size >= MAX_PATH ? "a program" : std::string(name, size);
}

// Lines to stderr, each written whole.
void toStandardError(const std::string &line) { (void)_write(2, line.data(), static_cast<unsigned>(line.size())); }
#else
std::string programName()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string name;
    // Arguments in this file are separated by NUL bytes, so reading up to the first one yields
    // argv[0] alone. Where the file cannot be opened, name stays empty and the fallback is used.
    std::getline(file, name, '\0');
    return name.empty() ? "a program" : name;
}

void toStandardError(const std::string &line)
{
    // write may take only part of the line, so the loop resumes at the first unsent byte. An
    // interrupted call is retried; any other failure drops the rest of the line.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(2, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}
#endif

struct Watchers {
    std::unique_ptr<Recording> recording;
    std::shared_ptr<sim::Transcript> trace;
    bool traceToStandardError = false;

    // Threads by their first call, for the trace: shown once a second thread calls.
    std::mutex threadsLock;
    // A thread's number is its index here plus one, so entries are only ever appended.
    std::vector<std::thread::id> threads;

    Watchers()
    {
        const char *driver = std::getenv("PICOAMP_TAP_DRIVER");
        if (const char *file = std::getenv("PICOAMP_TAP_RECORD"); file != nullptr && *file != '\0')
            recording = std::make_unique<Recording>(file, driver != nullptr ? driver : "(none)", programName());
        if (const char *file = std::getenv("PICOAMP_TAP_TRACE"); file != nullptr && *file != '\0') {
            if (std::string(file) == "-") {
                traceToStandardError = true;
            } else if (auto opened = sim::Transcript::open(file); opened.ok()) {
                trace = *opened.value;
            } else {
                toStandardError("picoamp-bench tap: the trace cannot be written: " + opened.error + "\n");
            }
        }
    }

    // Search and append share one lock, so two new threads cannot take the same number. In process
    // 4242 the first thread's lines begin "[4242] "; once a second has called, they begin "[4242
    // thread 1] " and "[4242 thread 2] ".
    std::string who()
    {
        const std::lock_guard<std::mutex> guard(threadsLock);
        const std::thread::id self = std::this_thread::get_id();
        std::size_t k = 0;
        while (k < threads.size() && threads[k] != self)
            ++k;
        if (k == threads.size())
            threads.push_back(self);
        const std::string pid = std::to_string(processId());
        return threads.size() > 1 ? "[" + pid + " thread " + std::to_string(k + 1) + "] " : "[" + pid + "] ";
    }
};

Watchers &watchers()
{
    static Watchers instance;
    return instance;
}

}  // namespace

bool watching()
{
    // Decided at the first call and kept, so later changes to the environment have no effect. It
    // stays true even if the trace could not be opened; note then finds no trace to write.
    static const bool any = [] {
        for (const char *name : {"PICOAMP_TAP_RECORD", "PICOAMP_TAP_TRACE"})
            if (const char *value = std::getenv(name); value != nullptr && *value != '\0')
                return true;
        return false;
    }();
    return any;
}

void note(const Seen &seen)
{
    try {
        Watchers &w = watchers();
        if (w.recording)
            w.recording->note(seen);
        if (w.trace || w.traceToStandardError) {
            char numbers[96];
            (void)std::snprintf(numbers, sizeof numbers, " | ibsta 0x%x iberr %d ibcnt %ld\n",
                                static_cast<unsigned>(seen.status.sta), seen.status.err, seen.status.cnt);
            std::string line = w.who() + gpib::nameOf(seen.op) + "(" + seen.arguments + ")";
            if (!seen.result.empty())
                line += " -> " + seen.result;
            line += numbers;
            if (w.trace)
                w.trace->write(line);
            else
                toStandardError(line);
        }
    } catch (...) {
        // Out of memory: this call goes unwatched; the program's call already went through.
    }
}

}  // namespace tap
