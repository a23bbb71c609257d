// The driver library on Windows: gpib-32.dll for 32-bit programs, ni4882.dll for 64-bit ones.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "gpib/driver_abi.h"

namespace gpib::abi {
namespace {

#ifdef _WIN64
constexpr const char kLibraryName[] = "ni4882.dll";
#else
constexpr const char kLibraryName[] = "gpib-32.dll";
#endif

int lastErrorOr(int fallback)
{
    const DWORD error = GetLastError();
    return error != 0 ? static_cast<int>(error) : fallback;
}

// The same search by hand, for a Windows 7 that lacks the search flags (its loader then refuses them
// as an invalid parameter): the program's folder first, then the system folder, each by full path.
HMODULE loadFromTrustedFolders()
{
    char folder[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, folder, MAX_PATH);
    const std::string program(folder, length < MAX_PATH ? length : 0);
    if (const auto slash = program.find_last_of("\\/"); slash != std::string::npos) {
        const std::string path = program.substr(0, slash + 1);
        if (HMODULE module = LoadLibraryExA((path + kLibraryName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
            return module;
    }
    const UINT systemLength = GetSystemDirectoryA(folder, MAX_PATH);
    if (systemLength == 0 || systemLength >= MAX_PATH)
        return nullptr;
    return LoadLibraryExA((std::string(folder, systemLength) + "\\" + kLibraryName).c_str(), nullptr,
                          LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

DriverLibrary::DriverLibrary()
{
    // Only the program's own folder and the system folders: a DLL of that name left in the current
    // folder or somewhere on PATH must never be run in place of the driver.
    HMODULE module = LoadLibraryExA(kLibraryName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER)
        module = loadFromTrustedFolders();
    handle_ = module;
    if (handle_ == nullptr)
        loadError_ = lastErrorOr(ERROR_MOD_NOT_FOUND);
}

DriverLibrary::~DriverLibrary()
{
    if (handle_ != nullptr)
        FreeLibrary(static_cast<HMODULE>(handle_));
}

Symbol DriverLibrary::find(const char *name, int &error) const
{
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (address == nullptr)
        error = lastErrorOr(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<Symbol>(address);
}

void *DriverLibrary::findData(const char *name, int &error) const
{
    return reinterpret_cast<void *>(find(name, error));
}

}  // namespace gpib::abi
