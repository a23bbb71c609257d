// SPDX-License-Identifier: MIT
#include "tap/real_driver.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tap {
namespace {

constexpr std::size_t kOperations = static_cast<std::size_t>(Op::count);

// The name of the real driver's k-th function: the operations, then the status functions.
const char *nameOf(std::size_t k)
{
    return k < kOperations ? gpib::kOperationNames[k] : gpib::kStatusFunctionNames[k - kOperations];
}

constexpr std::size_t indexOf(StatusFunction status) { return kOperations + static_cast<std::size_t>(status); }

void say(const std::string &why) { (void)std::fprintf(stderr, "picoamp-bench tap: %s\n", why.c_str()); }

// What a file that is there but is no regular file is, in words; empty for a regular file or one
// that is not there (the loader then says why it cannot load it).
std::string notARegularFile(const char *path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    switch (fs::status(path, error).type()) {
    case fs::file_type::regular:
    case fs::file_type::not_found:
    case fs::file_type::none:
        return {};
    case fs::file_type::directory:
        return "a folder";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::character:
    case fs::file_type::block:
        return "a device";
    case fs::file_type::socket:
        return "a socket";
    default:
        return "a special file";
    }
}

}  // namespace

RealDriver::RealDriver()
{
    const char *path = std::getenv("PICOAMP_TAP_DRIVER");
    if (path == nullptr || *path == '\0') {
        unusable_ = "no real driver was named (PICOAMP_TAP_DRIVER): every call fails";
    } else if (!std::filesystem::path(path).is_absolute()) {
        // Never searched for: a name alone could find the tap itself, or a driver nobody meant.
        unusable_ = std::string("the real driver must be named by its full path, not '") + path + "'";
    } else if (const std::string kind = notARegularFile(path); !kind.empty()) {
        // Never handed to the loader: a FIFO would hang it for ever, a device feed it what it gives.
        unusable_ = std::string("the real driver ") + path + " is not a regular file but " + kind;
    } else {
        library_ = std::make_unique<gpib::DriverLibrary>(path);
        if (!library_->loaded()) {
            unusable_ = std::string("the real driver ") + path + " cannot be loaded: " + library_->loadFailure().reason;
        } else {
            for (std::size_t k = 0; k < kFunctions; ++k) {
                gpib::LoadFailure failure;
                functions_[k] = library_->find(nameOf(k), failure);
            }
            // The tap loading itself would call itself for ever.
            if (functions_[static_cast<std::size_t>(Op::ibdev)] == ownEntry())
                unusable_ = std::string(path) + " is the tap itself, not the real driver";
        }
    }
    if (!unusable_.empty())
        say(unusable_);
}

void *RealDriver::function(std::size_t k)
{
    if (!unusable_.empty())
        return nullptr;
    if (functions_[k] == nullptr && !missingSaid_[k].exchange(true))
        say(std::string("the real driver has no ") + nameOf(k));
    return functions_[k];
}

void *RealDriver::function(Op op) { return function(static_cast<std::size_t>(op)); }

void *RealDriver::function(StatusFunction status) { return function(indexOf(status)); }

gpib::Status RealDriver::threadStatus()
{
    using IntFunction = int(GPIB_CALLCONV *)();
    using LongFunction = long(GPIB_CALLCONV *)();
    gpib::Status status;
    if (auto *sta = reinterpret_cast<IntFunction>(functions_[indexOf(StatusFunction::ThreadIbsta)]))
        status.sta = sta();
    if (auto *err = reinterpret_cast<IntFunction>(functions_[indexOf(StatusFunction::ThreadIberr)]))
        status.err = err();
    if (auto *cntl = reinterpret_cast<LongFunction>(functions_[indexOf(StatusFunction::ThreadIbcntl)]))
        status.cnt = cntl();
    else if (auto *cnt = reinterpret_cast<IntFunction>(functions_[indexOf(StatusFunction::ThreadIbcnt)]))
        status.cnt = cnt();
    return status;
}

void *RealDriver::variable(const char *name) const
{
    // Must come first: library_ is still null when the path was refused.
    if (!unusable_.empty())
        return nullptr;
    gpib::LoadFailure failure;
    return library_->find(name, failure);
}

RealDriver &realDriver()
{
    static RealDriver instance;
    return instance;
}

}  // namespace tap
