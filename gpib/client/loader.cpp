// SPDX-License-Identifier: MIT
// Our language interface: every operation of the table loads the driver at the first GPIB call,
// finds its own function in it by name at its first use, calls it with the ABI's calling convention,
// and copies the driver's status into ibsta, iberr, ibcnt and ibcntl.
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>

#include "gpib/api/gpib.h"
#include "gpib/client/library.h"

int ibsta = 0;
int iberr = 0;
int ibcnt = 0;
long ibcntl = 0;

namespace {

using gpib::abi::StatusBinding;

constexpr StatusBinding kStatusBinding = GPIB_ABI_STATUS_BINDING;

// The operations by their place in the table.
enum Op : std::size_t {
#define GPIB_OP_NUMBER(name, ...) op_##name,
    GPIB_OPERATIONS(GPIB_OP_NUMBER, GPIB_OP_NUMBER, GPIB_OP_NUMBER, GPIB_OP_NUMBER)
#undef GPIB_OP_NUMBER
        kOperationCount
};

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
    void *lookUp(Op op, int &error)
    {
        if (unusableError_ != 0) {
            error = unusableError_;
            return nullptr;
        }
        Function &function = functions_[op];
        if (!function.lookedUp) {
            gpib::LoadFailure failure;
            function.address = library_.find(gpib::kOperationNames[op], failure);
            function.error = failure.code;
            function.lookedUp = true;
            if (function.address == nullptr)
                tell(failure);
        }
        error = function.error;
        return function.address;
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
    std::array<Function, kOperationCount> functions_{};
};

// Loaded at the first GPIB call; the library stays loaded to the end of the process.
LoadedDriver &loadedDriver()
{
    static LoadedDriver instance;
    return instance;
}

// Calls operation op in the driver with the arguments it is given, whose types are those of the
// operation's parameters; when the driver cannot be called, publishes the EDVR failure and returns
// what the operation returns on failure.
template <typename Result>
struct Invoke {
    Op op;
    std::conditional_t<std::is_void_v<Result>, int, Result> onFailure{};  // unused for a routine

    template <typename... Args>
    Result operator()(Args... args) const
    {
        LoadedDriver &d = loadedDriver();
        int error = 0;
        void *address = d.lookUp(op, error);
        if (address == nullptr) {
            publish({ERR, EDVR, error});
            if constexpr (!std::is_void_v<Result>)
                return onFailure;
            else
                return;
        }
        const auto function = reinterpret_cast<Result(GPIB_CALLCONV *)(Args...)>(address);
        if constexpr (std::is_void_v<Result>) {
            function(args...);
            publish(d.status());
        } else {
            const Result result = function(args...);
            publish(d.status());
            return result;
        }
    }
};

}  // namespace

#include "gpib/client/loader_operations.inc"
