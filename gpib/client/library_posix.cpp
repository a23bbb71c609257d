// SPDX-License-Identifier: MIT
// Driver libraries on Linux, through the dynamic loader.
#include <dlfcn.h>

#include <cerrno>

#include "gpib/client/library.h"

namespace gpib {
namespace {

// dlopen and dlsym do not promise to set errno; when they leave none, the thing was not found. The
// reason is the loader's own, which names the file and what is wrong with it.
LoadFailure lastFailure()
{
    const char *text = dlerror();
    return {errno != 0 ? errno : ENOENT, text != nullptr ? text : "not found"};
}

}  // namespace

DriverLibrary::DriverLibrary(const char *name) : name_(name)
{
    errno = 0;
    // RTLD_LOCAL: the driver's own ibsta, ibdev... must never become visible to, or be taken for,
    // the program's names of the same spelling. RTLD_NOW: a broken driver fails here, not mid-run.
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        loadFailure_ = lastFailure();
}

void *DriverLibrary::find(const char *symbol, LoadFailure &failure) const
{
    errno = 0;
    (void)dlerror();
    void *address = dlsym(handle_, symbol);
    if (address == nullptr)
        failure = lastFailure();
    return address;
}

}  // namespace gpib
