// SPDX-License-Identifier: MIT
// picoamp-bench on Windows. A program looks for its GPIB driver beside itself and in the system
// folders, where a real driver lives, so the simulated one is never put beside a program for good:
// the program runs from a folder of this run's own in %TEMP% that holds a copy of it and of the
// simulated driver, and the folder is removed when it ends. The program's own folder goes first on
// PATH for its other DLLs. The shared bench's server runs from the driver's folder beside the
// launcher (PICOAMP_BENCH_SERVER tells the driver's copy), never from the temporary folder, which
// could not be removed while it runs.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "gpib/api/abi.h"
#include "sim/common/windows_text.h"
#include "tools/launcher/launch.h"

#ifndef PICOAMP_BENCH_LIBRARY_FOLDER
#error "the build defines PICOAMP_BENCH_LIBRARY_FOLDER: the driver's folder relative to this program's"
#endif

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Text is UTF-8 inside the launcher; the system's calls take UTF-16.
using sim::windows::narrow;
using sim::windows::reason;
using sim::windows::wide;

// A variable of this process as the system has it (the C library's copy knows nothing of those set
// here); empty when unset.
std::wstring systemVariable(const wchar_t *name)
{
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD size = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (size == 0)
            return {};
        if (size < value.size()) {
            value.resize(size);
            return value;
        }
        value.resize(size);
    }
}

bool isFile(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring fullPath(const std::wstring &path)
{
    std::wstring full(32768, L'\0');
    const DWORD size = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    full.resize(size < full.size() ? size : 0);
    return full;
}

// The program as cmd finds one: the name as given, then on PATH, then the same with .exe added.
std::wstring findProgram(const std::wstring &name)
{
    const std::wstring path = systemVariable(L"PATH");
    for (const std::wstring &each : {name, name + L".exe"}) {
        if (isFile(each))
            return fullPath(each);
        if (path.empty())
            continue;
        std::wstring found(32768, L'\0');
        const DWORD size =
            SearchPathW(path.c_str(), each.c_str(), nullptr, static_cast<DWORD>(found.size()), found.data(), nullptr);
        if (size > 0 && size < found.size() && isFile(found.substr(0, size)))
            return found.substr(0, size);
    }
    return {};
}

// The folder this program lies in.
fs::path ownFolder()
{
    std::wstring self(32768, L'\0');
    const DWORD size = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(size < self.size() ? size : 0);
    return fs::path(self).parent_path();
}

// The shared bench's server program of the bench's folder, which the simulated driver copied
// beside a program is told to start.
fs::path benchServer()
{
    return (ownFolder() / PICOAMP_BENCH_LIBRARY_FOLDER / L"picoamp-bench-server.exe").lexically_normal();
}

// A new folder of this run's own in %TEMP%, or why none can be made. A name another run holds, or
// one left behind, is passed over for the next.
sim::Result<fs::path> freshFolder()
{
    std::wstring temp(MAX_PATH + 1, L'\0');
    const DWORD size = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    if (size == 0 || size >= temp.size())
        return sim::failure("cannot find the folder for temporary files: " + reason(GetLastError()));
    temp.resize(size);
    const unsigned long long start = GetCurrentProcessId() * 10000ULL + GetTickCount() % 10000;
    for (unsigned long long k = 0; k < 100; ++k) {
        const fs::path candidate = fs::path(temp) / (L"picoamp-bench-" + std::to_wstring(start + k * 7919));
        if (CreateDirectoryW(candidate.c_str(), nullptr) != FALSE)
            return candidate;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS)
            return sim::failure("cannot make a folder of its own in " + narrow(temp) + ": " + reason(error));
    }
    return sim::failure("cannot make a folder of its own in " + narrow(temp) + ": every name tried is taken");
}

// The run's folder, removed with everything in it when it goes.
class RunFolder {
public:
    explicit RunFolder(fs::path folder) : folder_(std::move(folder)) {}
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;
    // A file of the program's can stay held for a moment after it ends (a virus scanner reading it
    // too): the removal is tried again for a while.
    ~RunFolder()
    {
        if (folder_.empty())
            return;
        std::error_code error;
        for (int k = 0; k < 50; ++k) {
            fs::remove_all(folder_, error);
            if (!error)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        complain("cannot remove " + narrow(folder_.wstring()) + ": " + error.message());
    }

    const fs::path &path() const { return folder_; }

private:
    fs::path folder_;
};

// One argument of a command line, written so that the program's C runtime (or CommandLineToArgvW)
// reads it back as it was: in quotes when it has a space, a tab or a quote in it or is empty, each
// quote escaped by a backslash, and the backslashes before a quote, or before the closing one,
// doubled.
std::wstring quoted(const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L'"';
}

// The launcher outlives a Ctrl+C or Ctrl+Break, so that it removes the folder: the program, on the
// same console, gets it too, and the launcher waits for it to end. One that comes before the
// program runs stops the run.
std::atomic<bool> broken{false};
BOOL WINAPI outlastBreaks(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    broken = true;
    return TRUE;
}

// Runs the copy with the arguments given and waits for it; its exit status, or why it cannot run.
int runCopy(const fs::path &copy, const std::vector<std::string> &program)
{
    std::wstring commandLine = L"\"" + copy.wstring() + L"\"";
    for (std::size_t k = 1; k < program.size(); ++k)
        commandLine += L" " + quoted(wide(program[k]));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The standard handles are the launcher's, inherited.
    if (CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process) == FALSE) {
        complain("cannot run '" + program[0] + "': " + reason(GetLastError()));
        return kCannotRun;
    }
    (void)CloseHandle(process.hThread);
    DWORD status = kLauncherFailed;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        GetExitCodeProcess(process.hProcess, &status) == FALSE) {
        complain("cannot wait for '" + program[0] + "': " + reason(GetLastError()));
        status = kLauncherFailed;
    }
    (void)CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

}  // namespace

std::vector<std::string> arguments(int argc, char **argv)
{
    // The command line as typed: main's arguments are in the code page, which not every name fits.
    int count = 0;
    wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr)
        return {argv + 1, argv + argc};
    std::vector<std::string> given;
    for (int k = 1; k < count; ++k)
        given.push_back(narrow(words[k]));
    (void)LocalFree(words);
    return given;
}

sim::Result<> setVariable(const std::string &name, const std::string &value)
{
    if (SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str()) == FALSE)
        return sim::failure(reason(GetLastError()));
    return {};
}

const char *variable(const char *name)
{
    // A program's C library reads its variables in the code page. Each answer is kept, as getenv's are.
    static std::list<std::string> answers;
    const std::wstring key = wide(name);
    if (GetEnvironmentVariableW(key.c_str(), nullptr, 0) == 0)
        return nullptr;
    answers.push_back(narrow(systemVariable(key.c_str()), CP_ACP));
    return answers.back().c_str();
}

sim::Result<std::string> realDriver()
{
    // The vendor's library as it installs it: in the system folder of the program's width, the
    // launcher's own. Never from the program's folder, where the tap itself will lie.
    wchar_t folder[MAX_PATH + 1] = {};
#if defined(_WIN64)
    const UINT size = GetSystemDirectoryW(folder, MAX_PATH + 1);
#else
    UINT size = GetSystemWow64DirectoryW(folder, MAX_PATH + 1);
    if (size == 0 && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED)  // a 32-bit Windows
        size = GetSystemDirectoryW(folder, MAX_PATH + 1);
#endif
    if (size == 0 || size > MAX_PATH)
        return sim::failure("the system folder cannot be told: " + reason(GetLastError()));
    const fs::path driver = fs::path(folder) / GPIB_ABI_LIBRARY;
    if (!isFile(driver.wstring()))
        return sim::failure("no real GPIB driver (" + narrow(driver.wstring()) +
                            ") is installed here; name one with --driver LIBRARY");
    return narrow(driver.wstring());
}

int run(const std::vector<std::string> &program, Library library, Waiting waiting)
{
    const std::wstring found = findProgram(wide(program[0]));
    if (found.empty()) {
        complain("cannot find '" + program[0] + "'");
        return kNotFound;
    }
    // The DLLs copied beside the program: the simulated driver's, or the tap's.
    const fs::path libraries =
        (ownFolder() / (library == Library::tap ? PICOAMP_TAP_LIBRARY_FOLDER : PICOAMP_BENCH_LIBRARY_FOLDER))
            .lexically_normal();
    if (!isFile((libraries / GPIB_ABI_LIBRARY).wstring())) {
        complain(std::string(library == Library::tap ? "the tap " : "the simulated driver ") +
                 narrow((libraries / GPIB_ABI_LIBRARY).wstring()) + " is missing");
        return kLauncherFailed;
    }

    (void)SetConsoleCtrlHandler(outlastBreaks, TRUE);
    const sim::Result<fs::path> made = freshFolder();
    if (!made.ok()) {
        complain(made.error);
        return kLauncherFailed;
    }
    const RunFolder work(*made.value);
    // The program and every DLL of the bench's folder, the driver among them.
    const fs::path programFile(found);
    const fs::path copy = work.path() / programFile.filename();
    std::error_code error;
    if (fs::copy_file(programFile, copy, error))
        for (fs::directory_iterator each(libraries, error), end; !error && each != end; each.increment(error)) {
            const std::wstring extension = each->path().extension().wstring();
            if (CompareStringOrdinal(extension.c_str(), -1, L".dll", -1, TRUE) == CSTR_EQUAL)
                fs::copy_file(each->path(), work.path() / each->path().filename(), error);
        }
    if (error) {
        complain("cannot copy the program and the simulated driver to " + narrow(work.path().wstring()) + ": " +
                 error.message());
        return kLauncherFailed;
    }

    const std::wstring path = systemVariable(L"PATH");
    const std::wstring programFolder = programFile.parent_path().wstring();
    for (const auto &[name, value] :
         {std::pair<const wchar_t *, std::wstring>{L"PATH", path.empty() ? programFolder : programFolder + L";" + path},
          {L"PICOAMP_BENCH_SERVER", benchServer().wstring()}})
        if (SetEnvironmentVariableW(name, value.c_str()) == FALSE) {
            complain("cannot set " + narrow(name) + ": " + reason(GetLastError()));
            return kLauncherFailed;
        }
    // record: a folder of the run's own, apart from the program's, where the tap says that the
    // recording could not be written.
    std::optional<RunFolder> outcome;
    if (waiting == Waiting::forTheRecording) {
        const sim::Result<fs::path> madeForOutcome = freshFolder();
        if (!madeForOutcome.ok()) {
            complain(madeForOutcome.error);
            return kLauncherFailed;
        }
        outcome.emplace(*madeForOutcome.value);
        if (SetEnvironmentVariableW(wide(kRecordFailedFolderVariable).c_str(), outcome->path().c_str()) == FALSE) {
            complain(std::string("cannot set ") + kRecordFailedFolderVariable + ": " + reason(GetLastError()));
            return kLauncherFailed;
        }
    }
    // A Ctrl+C while the folder was made ends the run here, as it would have ended the program.
    if (broken)
        return static_cast<int>(STATUS_CONTROL_C_EXIT);
    const int status = runCopy(copy, program);
    std::error_code looked;
    if (outcome && status != static_cast<int>(STATUS_CONTROL_C_EXIT) &&
        fs::exists(outcome->path() / kRecordFailedMarker, looked)) {
        const std::string file = narrow(systemVariable(L"PICOAMP_TAP_RECORD"));
        complain("the recording " + file + " could not be written (the tap said why above)");
        return kLauncherFailed;
    }
    return status;
}

sim::Result<std::string> serverProgram()
{
    const fs::path server = benchServer();
    if (!isFile(server.wstring()))
        return sim::failure("the bench's server " + narrow(server.wstring()) + " is missing");
    return narrow(server.wstring());
}

sim::Result<> openInBrowser(const std::string &address)
{
    const std::wstring wide = sim::windows::wide(address);
    const auto opened = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (opened <= 32)
        return sim::failure("cannot open the browser");
    return {};
}

}  // namespace launcher
