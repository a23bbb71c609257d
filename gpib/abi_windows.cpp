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

// The system's message for an error code, on one line, after what it concerns.
std::string systemReason(const std::string &what, int error)
{
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.empty())
        message = "system error " + std::to_string(error);
    return what + ": " + message;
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
    if (handle_ == nullptr) {
        loadError_ = lastErrorOr(ERROR_MOD_NOT_FOUND);
        loadReason_ = systemReason(kLibraryName, loadError_);
    }
}

Symbol DriverLibrary::find(const char *name, int &error, std::string &reason) const
{
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (address == nullptr) {
        error = lastErrorOr(ERROR_PROC_NOT_FOUND);
        reason = systemReason(std::string(kLibraryName) + ": " + name, error);
    }
    return reinterpret_cast<Symbol>(address);
}

void *DriverLibrary::findData(const char *name, int &error, std::string &reason) const
{
    return reinterpret_cast<void *>(find(name, error, reason));
}

}  // namespace gpib::abi
