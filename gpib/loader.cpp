// Our language interface: the program's ibdev, ibclr... load the driver at the first call, find each
// operation by name, and copy the driver's status into ibsta, iberr and ibcnt after every call.
#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "gpib/driver_abi.h"
#include "gpib/gpib.h"

int ibsta = 0;
int iberr = 0;
int ibcnt = 0;

namespace {

using gpib::abi::Status;
using gpib::abi::Symbol;

enum class Op : std::size_t { ibdev, ibclr, ibwrt, ibrd, ibonl, count };

constexpr std::array<const char *, static_cast<std::size_t>(Op::count)> kOpNames = {
    "ibdev", "ibclr", "ibwrt", "ibrd", "ibonl"};

class Driver {
public:
    Driver()
    {
        if (library_.loadError() != 0) {
            tell(library_.loadReason());
            return;
        }
        std::string reason;
        statusError_ = status_.bind(library_, reason);
        if (statusError_ != 0)
            tell(reason);
    }

    // The operation, ready to call; nullptr with the system's error code when it cannot be called.
    // Without the driver's status no call is made at all: its outcome could not be reported.
    Symbol usable(Op op, int &error)
    {
        if (library_.loadError() != 0) {
            error = library_.loadError();
            return nullptr;
        }
        if (statusError_ != 0) {
            error = statusError_;
            return nullptr;
        }
        Entry &entry = ops_[static_cast<std::size_t>(op)];
        if (!entry.looked) {
            std::string reason;
            entry.symbol = library_.find(kOpNames[static_cast<std::size_t>(op)], entry.error, reason);
            entry.looked = true;
            if (entry.symbol == nullptr)
                tell(reason);
        }
        error = entry.error;
        return entry.symbol;
    }

    Status status() const { return status_.read(); }

private:
    // The console shows only what the program prints; why the driver could not be used goes to
    // stderr, once, so that "no driver" and "a broken driver" can be told apart.
    static void tell(const std::string &reason) { (void)std::fprintf(stderr, "picoamp: %s\n", reason.c_str()); }

    struct Entry {
        bool looked = false;
        Symbol symbol = nullptr;
        int error = 0;
    };

    gpib::abi::DriverLibrary library_;
    gpib::abi::StatusSource status_;
    int statusError_ = 0;
    std::array<Entry, static_cast<std::size_t>(Op::count)> ops_{};
};

// Loaded at the first GPIB call; the library stays loaded to the end of the process.
Driver &driver()
{
    static Driver instance;
    return instance;
}

void publish(const Status &status)
{
    ibsta = status.sta;
    iberr = status.err;
    ibcnt = status.cnt;
}

// Runs one operation through the driver; nothing when it could not be called, after publishing the
// EDVR failure that says so.
template <typename Call>
std::optional<int> invoke(Op op, Call call)
{
    Driver &d = driver();
    int error = 0;
    const Symbol symbol = d.usable(op, error);
    if (symbol == nullptr) {
        publish({ERR, EDVR, error});
        return std::nullopt;
    }
    const int result = call(symbol);
    publish(d.status());
    return result;
}

}  // namespace

int gpib::abi::StatusSource::bind(const DriverLibrary &library, std::string &reason)
{
    int error = 0;
    void **places[] = {&sta_, &err_, &cnt_};
    const char *names[] = {kStatusNames.sta, kStatusNames.err, kStatusNames.cnt};
    for (std::size_t k = 0; k < 3; ++k) {
        *places[k] = library.findData(names[k], error, reason);
        if (*places[k] == nullptr)
            return error;
    }
    return 0;
}

int ibdev(int board_index, int pad, int sad, int tmo, int eot, int eos)
{
    return invoke(Op::ibdev, [&](Symbol op) {
               return gpib::abi::callIbdev(op, board_index, pad, sad, tmo, eot, eos);
           }).value_or(-1);
}

int ibclr(int ud)
{
    return invoke(Op::ibclr, [&](Symbol op) { return gpib::abi::callIbclr(op, ud); }).value_or(ibsta);
}

int ibwrt(int ud, const void *buf, long count)
{
    return invoke(Op::ibwrt, [&](Symbol op) { return gpib::abi::callIbwrt(op, ud, buf, count); })
        .value_or(ibsta);
}

int ibrd(int ud, void *buf, long count)
{
    return invoke(Op::ibrd, [&](Symbol op) { return gpib::abi::callIbrd(op, ud, buf, count); })
        .value_or(ibsta);
}

int ibonl(int ud, int v)
{
    return invoke(Op::ibonl, [&](Symbol op) { return gpib::abi::callIbonl(op, ud, v); })
        .value_or(ibsta);
}
