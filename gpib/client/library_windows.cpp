// SPDX-License-Identifier: MIT
// Driver libraries on Windows: only from the program's own folder and the system folders, never from
// the current folder or PATH, so a stray DLL of the driver's name can never run in its place.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "gpib/client/library.h"

namespace gpib {
namespace {

// The system's error code, or fallback when it left none, with the system's message for it on one
// line after what it concerns.
LoadFailure lastFailure(const std::string &what, DWORD fallback)
{
    DWORD code = GetLastError();
    if (code == 0)
        code = fallback;
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.empty())
        message = "system error " + std::to_string(code);
    return {static_cast<int>(code), what + ": " + message};
}

// The same search by hand, for a Windows 7 that lacks the search flags (its loader then refuses them
// as an invalid parameter): the program's folder first, then the system folder, each by full path.
HMODULE loadFromTrustedFolders(const char *name)
{
    char folder[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, folder, MAX_PATH);
    const std::string program(folder, length < MAX_PATH ? length : 0);
    if (const auto slash = program.find_last_of("\\/"); slash != std::string::npos) {
        const std::string path = program.substr(0, slash + 1);
        if (HMODULE module = LoadLibraryExA((path + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
            return module;
    }
    const UINT systemLength = GetSystemDirectoryA(folder, MAX_PATH);
    if (systemLength == 0 || systemLength >= MAX_PATH)
        return nullptr;
    return LoadLibraryExA((std::string(folder, systemLength) + "\\" + name).c_str(), nullptr,
                          LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

DriverLibrary::DriverLibrary(const char *name) : name_(name)
{
    HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER)
        module = loadFromTrustedFolders(name);
    handle_ = module;
    if (handle_ == nullptr)
        loadFailure_ = lastFailure(name, ERROR_MOD_NOT_FOUND);
}

void *DriverLibrary::find(const char *symbol, LoadFailure &failure) const
{
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), symbol);
    if (address == nullptr)
        failure = lastFailure(std::string(name_) + ": " + symbol, ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<void *>(address);
}

}  // namespace gpib
