// SPDX-License-Identifier: MIT
// Our language interface: every operation of the table loads the driver at the first GPIB call,
// finds its own function in it by name at its first use, calls it with the ABI's calling convention
// (gpib/client/call_through.h), and copies the driver's status into ibsta, iberr, ibcnt and ibcntl.
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>

#include "gpib/api/gpib.h"
#include "gpib/client/call_through.h"
#include "gpib/client/library.h"

int ibsta = 0;
int iberr = 0;
int ibcnt = 0;
long ibcntl = 0;

namespace {

using gpib::abi::StatusBinding;

constexpr StatusBinding kStatusBinding = GPIB_ABI_STATUS_BINDING;

using gpib::Op;
using gpib::Status;

void publish(const Status &status)
{
    ibsta = status.sta;
    iberr = status.err;
    ibcnt = static_cast<int>(status.cnt);
    ibcntl = status.cnt;
}

// The console shows only what the program prints; why the driver cannot be used goes to stderr,
// once, so that "no driver" and "a broken driver" can be told apart.
void tell(const gpib::LoadFailure &failure) { (void)std::fprintf(stderr, "picoamp: %s\n", failure.reason.c_str()); }

// The driver library with the places where it publishes its status. Without those no call is made
// at all: its outcome could not be reported truly.
class LoadedDriver {
public:
    LoadedDriver() : library_(GPIB_ABI_LIBRARY)
    {
        if (!library_.loaded()) {
            unusable(library_.loadFailure());
            return;
        }
        const char *names[] = {kStatusBinding.sta, kStatusBinding.err, kStatusBinding.cnt};
        for (std::size_t k = 0; k < status_.size(); ++k) {
            gpib::LoadFailure failure;
            status_[k] = library_.find(names[k], failure);
            if (status_[k] == nullptr) {
                unusable(failure);
                return;
            }
        }
    }

    // The driver's function for op, looked up at its first use; nullptr with the system's error code
    // when it cannot be called.
    void *function(Op op, int &error)
    {
        if (unusableError_ != 0) {
            error = unusableError_;
            return nullptr;
        }
        Function &function = functions_[static_cast<std::size_t>(op)];
        if (!function.lookedUp) {
            gpib::LoadFailure failure;
            function.address = library_.find(gpib::nameOf(op), failure);
            function.error = failure.code;
            function.lookedUp = true;
            if (function.address == nullptr)
                tell(failure);
        }
        error = function.error;
        return function.address;
    }

    // What the program is told of a call: the driver's status after it, or the EDVR failure of a
    // call that could not be made.
    int before() const { return 0; }
    template <typename Failed, typename... Args>
    void uncalled(Op /*op*/, int error, Failed /*failed*/, Args... /*args*/) const
    {
        publish({ERR, EDVR, error});
    }
    template <typename Returned, typename... Args>
    void called(Op /*op*/, int /*before*/, Returned /*result*/, Args... /*args*/) const
    {
        publish(status());
    }

    Status status() const
    {
        if (kStatusBinding.kind == StatusBinding::functions) {
            using StatusFunction = int(GPIB_CALLCONV *)();
            return {reinterpret_cast<StatusFunction>(status_[0])(), reinterpret_cast<StatusFunction>(status_[1])(),
                    reinterpret_cast<StatusFunction>(status_[2])()};
        }
        return {valueAt(status_[0]), valueAt(status_[1]), valueAt(status_[2])};
    }

private:
    struct Function {
        bool lookedUp = false;
        void *address = nullptr;
        int error = 0;
    };

    static int valueAt(void *place) { return *static_cast<const volatile int *>(place); }

    void unusable(const gpib::LoadFailure &failure)
    {
        unusableError_ = failure.code;
        tell(failure);
    }

    gpib::DriverLibrary library_;
    std::array<void *, 3> status_{};
    int unusableError_ = 0;
    std::array<Function, static_cast<std::size_t>(Op::count)> functions_{};
};

// Loaded at the first GPIB call; the library stays loaded to the end of the process.
LoadedDriver &loadedDriver()
{
    static LoadedDriver instance;
    return instance;
}

}  // namespace

// Every operation of the table calls the driver's function of the same name.
#define GPIB_CALL_DRIVER(result, name, parameters, arguments, ...)                                  \
    result name parameters                                                                          \
    {                                                                                               \
        return gpib::callThrough<result>(loadedDriver(), Op::name, GPIB_UNPARENTHESISED arguments); \
    }
GPIB_OPERATIONS(GPIB_CALL_DRIVER)
#undef GPIB_CALL_DRIVER
