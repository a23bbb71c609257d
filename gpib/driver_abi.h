#pragma once
// What one platform's shim gives the loader: the driver library's name and loading, where the
// driver keeps its status, and the calling convention of its operations. Nothing else differs
// between platforms, so the loader above it is written once.

#include <string>

namespace gpib::abi {

// An exported function of the driver, not yet cast to its real type.
using Symbol = void (*)();

struct Status {
    int sta;
    int err;
    int cnt;
};

// The platform's GPIB driver library, loaded when constructed and kept for the life of the process,
// as every language interface of this API does: a driver may hold on to memory or threads of its own
// until the process ends, and unloading it under them gains nothing.
//
// A failure leaves the system's error code in error and the system's own words for it in reason.
class DriverLibrary {
public:
    DriverLibrary();
    DriverLibrary(const DriverLibrary &) = delete;
    DriverLibrary &operator=(const DriverLibrary &) = delete;

    // 0 when the library is loaded, else the system's error code for why it is not.
    int loadError() const { return loadError_; }
    const std::string &loadReason() const { return loadReason_; }
    // The exported function of that name, or nullptr.
    Symbol find(const char *name, int &error, std::string &reason) const;
    // The exported object of that name, or nullptr.
    void *findData(const char *name, int &error, std::string &reason) const;

private:
    void *handle_ = nullptr;
    int loadError_ = 0;
    std::string loadReason_;
};

// The names under which this ABI's driver exports its status: ibsta's, iberr's and ibcnt's.
struct StatusNames {
    const char *sta;
    const char *err;
    const char *cnt;
};
extern const StatusNames kStatusNames;

// Where the driver publishes the status of its last call: three functions or three ints, by ABI.
class StatusSource {
public:
    // 0 when everything it needs was found in the library, else the system's error code (and its words
    // in reason).
    int bind(const DriverLibrary &library, std::string &reason);
    Status read() const;

private:
    void *sta_ = nullptr;
    void *err_ = nullptr;
    void *cnt_ = nullptr;
};

// Calls an operation found in the driver, with the platform's argument types and calling convention.
int callIbdev(Symbol op, int board_index, int pad, int sad, int tmo, int eot, int eos);
int callIbclr(Symbol op, int ud);
int callIbwrt(Symbol op, int ud, const void *buf, long count);
int callIbrd(Symbol op, int ud, void *buf, long count);
int callIbonl(Symbol op, int ud, int v);

}  // namespace gpib::abi
