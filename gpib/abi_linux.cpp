// The open GPIB driver's ABI on Linux: libgpib.so.0, plain C calls, status from ThreadIbsta & co.
#include <dlfcn.h>

#include <cerrno>

#include "gpib/driver_abi.h"

namespace gpib::abi {
namespace {

constexpr const char kLibraryName[] = "libgpib.so.0";

// dlopen and dlsym do not promise to set errno; when they leave none, the thing was not found.
int systemErrorOr(int fallback) { return errno != 0 ? errno : fallback; }

template <typename Fn>
Fn as(Symbol symbol) { return reinterpret_cast<Fn>(symbol); }

}  // namespace

DriverLibrary::DriverLibrary()
{
    errno = 0;
    // RTLD_LOCAL: the driver's own ibsta, ibdev... must never become visible to, or be taken for,
    // the program's names of the same spelling. RTLD_NOW: a broken driver fails here, not mid-run.
    handle_ = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        loadError_ = systemErrorOr(ENOENT);
}

DriverLibrary::~DriverLibrary()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

void *DriverLibrary::findData(const char *name, int &error) const
{
    errno = 0;
    void *address = dlsym(handle_, name);
    if (address == nullptr)
        error = systemErrorOr(ENOENT);
    return address;
}

Symbol DriverLibrary::find(const char *name, int &error) const
{
    return reinterpret_cast<Symbol>(findData(name, error));
}

int StatusSource::bind(const DriverLibrary &library)
{
    int error = 0;
    sta_ = library.find("ThreadIbsta", error);
    err_ = library.find("ThreadIberr", error);
    cnt_ = library.find("ThreadIbcnt", error);
    return sta_ != nullptr && err_ != nullptr && cnt_ != nullptr ? 0 : error;
}

Status StatusSource::read() const
{
    using StatusFn = int (*)();
    return {as<StatusFn>(sta_)(), as<StatusFn>(err_)(), as<StatusFn>(cnt_)()};
}

int callIbdev(Symbol op, int board_index, int pad, int sad, int tmo, int eot, int eos)
{
    return as<int (*)(int, int, int, int, int, int)>(op)(board_index, pad, sad, tmo, eot, eos);
}
int callIbclr(Symbol op, int ud) { return as<int (*)(int)>(op)(ud); }
int callIbwrt(Symbol op, int ud, const void *buf, long count)
{
    return as<int (*)(int, const void *, long)>(op)(ud, buf, count);
}
int callIbrd(Symbol op, int ud, void *buf, long count)
{
    return as<int (*)(int, void *, long)>(op)(ud, buf, count);
}
int callIbonl(Symbol op, int ud, int v) { return as<int (*)(int, int)>(op)(ud, v); }

}  // namespace gpib::abi
