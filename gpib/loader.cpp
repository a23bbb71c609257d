// Our language interface: the program's ibdev, ibclr... load the driver at the first call, find each
// operation by name, and copy the driver's status into ibsta, iberr and ibcnt after every call.
#include <array>
#include <cstddef>
#include <optional>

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
        if (library_.loadError() == 0)
            statusError_ = status_.bind(library_);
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
            entry.symbol = library_.find(kOpNames[static_cast<std::size_t>(op)], entry.error);
            entry.looked = true;
        }
        error = entry.error;
        return entry.symbol;
    }

    Status status() const { return status_.read(); }

private:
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

// Loaded at the first GPIB call, released at process exit.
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

int gpib::abi::StatusSource::bind(const DriverLibrary &library)
{
    int error = 0;
    sta_ = library.findData(kStatusNames.sta, error);
    err_ = library.findData(kStatusNames.err, error);
    cnt_ = library.findData(kStatusNames.cnt, error);
    return sta_ != nullptr && err_ != nullptr && cnt_ != nullptr ? 0 : error;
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
