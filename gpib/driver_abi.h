#pragma once
// What one platform's shim gives the loader: the driver library's name and loading, where the
// driver keeps its status, and the calling convention of its operations. Nothing else differs
// between platforms, so the loader above it is written once.

namespace gpib::abi {

// An exported function of the driver, not yet cast to its real type.
using Symbol = void (*)();

struct Status {
    int sta;
    int err;
    int cnt;
};

// The platform's GPIB driver library: loaded when constructed, released when destroyed.
class DriverLibrary {
public:
    DriverLibrary();
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary &) = delete;
    DriverLibrary &operator=(const DriverLibrary &) = delete;

    // 0 when the library is loaded, else the system's error code for why it is not.
    int loadError() const { return loadError_; }
    // The exported function of that name, or nullptr with the system's error code in error.
    Symbol find(const char *name, int &error) const;
    // The exported object of that name, or nullptr with the system's error code in error.
    void *findData(const char *name, int &error) const;

private:
    void *handle_ = nullptr;
    int loadError_ = 0;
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
    // 0 when everything it needs was found in the library, else the system's error code.
    int bind(const DriverLibrary &library);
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
