// SPDX-License-Identifier: MIT
#pragma once
// Loading a driver library by name and finding what it exports, on this operating system: the only
// part of the language interface that differs between Linux and Windows.
#include <string>

namespace gpib {

// Why something could not be loaded or found: the system's error code and its own words for it.
struct LoadFailure {
    int code = 0;
    std::string reason;
};

// The driver library, loaded when constructed and kept for the life of the process, as every
// language interface of this API does: a driver may keep memory or threads of its own until the
// process ends, and unloading it under them gains nothing.
class DriverLibrary {
public:
    explicit DriverLibrary(const char *name);
    DriverLibrary(const DriverLibrary &) = delete;
    DriverLibrary &operator=(const DriverLibrary &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const LoadFailure &loadFailure() const { return loadFailure_; }
    // The address of the exported function or object of that name, or nullptr and why.
    void *find(const char *symbol, LoadFailure &failure) const;

private:
    [[maybe_unused]] const char *name_;  // for the system's messages where they do not name the file
    void *handle_ = nullptr;
    LoadFailure loadFailure_;
};

}  // namespace gpib
