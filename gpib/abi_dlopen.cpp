// The driver library on Linux: the open GPIB driver's libgpib.so.0, through the dynamic loader.
#include <dlfcn.h>

#include <cerrno>

#include "gpib/driver_abi.h"

namespace gpib::abi {
namespace {

constexpr const char kLibraryName[] = "libgpib.so.0";

// dlopen and dlsym do not promise to set errno; when they leave none, the thing was not found.
int systemErrorOr(int fallback) { return errno != 0 ? errno : fallback; }

// The dynamic loader's own words for its last failure.
std::string loaderReason()
{
    const char *text = dlerror();
    return text != nullptr ? text : "not found";
}

}  // namespace

DriverLibrary::DriverLibrary()
{
    errno = 0;
    // RTLD_LOCAL: the driver's own ibsta, ibdev... must never become visible to, or be taken for,
    // the program's names of the same spelling. RTLD_NOW: a broken driver fails here, not mid-run.
    handle_ = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        loadError_ = systemErrorOr(ENOENT);
        loadReason_ = loaderReason();
    }
}

void *DriverLibrary::findData(const char *name, int &error, std::string &reason) const
{
    errno = 0;
    (void)dlerror();
    void *address = dlsym(handle_, name);
    if (address == nullptr) {
        error = systemErrorOr(ENOENT);
        reason = loaderReason();
    }
    return address;
}

Symbol DriverLibrary::find(const char *name, int &error, std::string &reason) const
{
    return reinterpret_cast<Symbol>(findData(name, error, reason));
}

}  // namespace gpib::abi
