// SPDX-License-Identifier: MIT
// The driver DLL as the server of its user's shared bench: a program with nothing but the DLL beside
// it starts the bench as "rundll32.exe <this DLL>,PicoampBenchServer KEY "FOLDER"" (see startServer),
// so that the DLL alone is enough to share a bench.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "sim/common/windows_text.h"
#include "sim/sharing/serve.h"
#include "sim/sharing/server_process.h"

namespace {

// KEY "FOLDER": the key has no space; the folder is the rest, its quotes taken off (a Windows path
// holds no quote). Taking the rest whole leaves no quoting rule to agree on with rundll32.
bool parse(const wchar_t *line, std::string &key, std::string &folder)
{
    const std::wstring text = line != nullptr ? line : L"";
    const auto space = text.find(L' ');
    if (space == std::wstring::npos || space == 0)
        return false;
    std::wstring rest = text.substr(space + 1);
    while (!rest.empty() && (rest.front() == L' ' || rest.front() == L'"'))
        rest.erase(rest.begin());
    while (!rest.empty() && (rest.back() == L' ' || rest.back() == L'"'))
        rest.pop_back();
    if (rest.empty())
        return false;
    key = sim::windows::narrow(text.substr(0, space));
    folder = sim::windows::narrow(rest);
    return true;
}

// rundll32's window belongs to the thread that calls the entry, which serves from then on and reads
// no messages: a program that sends every window a message and waits would wait on it for ever.
// user32 is rundll32's, already loaded: the driver itself imports nothing of it, so a program that
// loads the driver gets no new dependency.
void closeWindow(HWND window)
{
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (window == nullptr || user32 == nullptr)
        return;
    using Destroy = BOOL(WINAPI *)(HWND);
    const FARPROC found = GetProcAddress(user32, "DestroyWindow");
    if (found != nullptr)
        (void)reinterpret_cast<Destroy>(reinterpret_cast<void *>(found))(window);
}

}  // namespace

extern "C" {

// Never returns to rundll32, which ends with 0 whatever happened: the process ends with what the
// starter reads (see kServedByAnother), and after serving, as the server program does.
void CALLBACK PicoampBenchServerW(HWND window, HINSTANCE /*instance*/, LPWSTR line, int /*show*/)
{
    closeWindow(window);
    unsigned code = 1;
    try {
        std::string key;
        std::string folder;
        if (parse(line, key, folder))
            code = sim::sharing::serveBench(folder, key) == 0 ? sim::sharing::kServedByAnother : 1U;
    } catch (...) {
        code = 1;  // nothing may reach rundll32; the starter says the server ended without a word
    }
    std::_Exit(static_cast<int>(code));
}
}
