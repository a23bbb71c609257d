// SPDX-License-Identifier: MIT
// A Windows program that says what it was given, for the launcher's tests: each argument between
// < and >, as UTF-8; then where it runs from, the files beside it, the first folder on its PATH and
// PICOAMP_BENCH_SERVER, one per line. Its exit status is the count of its arguments, so that the
// launcher's own can be told from it.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const std::wstring &text)
{
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        (void)WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                                  nullptr);
    return result;
}

std::wstring variable(const wchar_t *name)
{
    std::wstring value(32768, L'\0');
    const DWORD size = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(size < value.size() ? size : 0);
    return value;
}

}  // namespace

int main()
{
    std::string said;
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int k = 1; k < count; ++k)
        said += "<" + utf8(words[k]) + ">\n";
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    said += "self " + utf8(self) + "\n";
    const std::wstring folder = self.substr(0, self.find_last_of(L'\\'));
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                said += "beside " + utf8(found.cFileName) + "\n";
        } while (FindNextFileW(search, &found) != FALSE);
        (void)FindClose(search);
    }
    const std::wstring path = variable(L"PATH");
    said += "path " + utf8(path.substr(0, path.find(L';'))) + "\n";
    said += "server " + utf8(variable(L"PICOAMP_BENCH_SERVER")) + "\n";
    DWORD written = 0;
    (void)WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), said.data(), static_cast<DWORD>(said.size()), &written, nullptr);
    return count - 1;
}
