// SPDX-License-Identifier: MIT
// The shared bench's places on Windows: a named pipe per bench, reachable only by the user who
// made it (its security descriptor names the user alone, and it refuses clients over the
// network), and a lock file in %LOCALAPPDATA%\picoamp-bench that the server holds open, unshared,
// for its life: the system closes it, and deletes it, whenever the server ends. Wine does not
// enforce a pipe's first instance, so the file is the lock; the first instance is still asked for,
// which on Windows refuses a pipe another program made first.
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <thread>

#include "sim/common/windows_text.h"
#include "sim/sharing/bench_folder.h"
#include "sim/sharing/listener.h"
#include "sim/sharing/place.h"
#include "sim/sharing/serve.h"
#include "sim/sharing/server_process.h"

namespace sim::sharing {
namespace {

// Places are kept as UTF-8; a program's environment is in its code page (CP_ACP).
using windows::narrow;
using windows::reason;
using windows::wide;

HANDLE handleOf(Link link) { return reinterpret_cast<HANDLE>(link); }
Link linkOf(HANDLE handle) { return reinterpret_cast<Link>(handle); }

// The user a process runs as, as a SID's text ("S-1-5-21-..."); empty when it cannot be told.
std::wstring userOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token) == FALSE)
        return {};
    DWORD size = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::wstring sid;
    if (size > 0) {
        std::string buffer(size, '\0');
        if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != FALSE) {
            wchar_t *text = nullptr;
            if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &text) != FALSE) {
                sid = text;
                (void)LocalFree(text);
            }
        }
    }
    (void)CloseHandle(token);
    return sid;
}

const std::wstring &thisUser()
{
    static const std::wstring user = userOf(GetCurrentProcess());
    return user;
}

bool processIsUser(ULONG pid)
{
    if (pid == GetCurrentProcessId())
        return true;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return false;
    const std::wstring user = userOf(process);
    (void)CloseHandle(process);
    return !user.empty() && user == thisUser();
}

// A new instance of the bench's pipe for the next program; the first one also claims the name.
HANDLE pipeInstance(const std::wstring &address, bool first)
{
    // Only this user, and nobody over the network.
    const std::wstring sddl = L"D:P(A;;GA;;;" + thisUser() + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr) ==
        FALSE)
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE pipe = CreateNamedPipeW(address.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, 1 << 16, 1 << 16, 0, &attributes);
    const DWORD error = GetLastError();
    (void)LocalFree(descriptor);
    SetLastError(error);
    return pipe;
}

// Where a server that cannot start says why, for the program that started it.
std::string saidFile(const Place &place) { return place.folder + "\\bench-" + place.key + ".said"; }

// The whole name of the module this code is in: the driver DLL, or a server program.
std::wstring thisModule()
{
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&thisModule), &module) == FALSE)
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (size == 0)
            return {};
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

bool isDll(const std::string &path) { return path.size() > 4 && _stricmp(path.c_str() + path.size() - 4, ".dll") == 0; }

// rundll32.exe of this process's width, by its whole name in the system folder. A 32-bit process
// names the 32-bit system folder itself rather than rely on the redirection of System32, which the
// program may have switched off on this thread: the other width's rundll32 cannot load this DLL.
std::wstring rundll32()
{
    wchar_t folder[MAX_PATH + 1] = {};
    UINT size = 0;
#if !defined(_WIN64)
    size = GetSystemWow64DirectoryW(folder, MAX_PATH + 1);
    if (size > MAX_PATH)
        size = 0;
#endif
    if (size == 0)
        size = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (size == 0 || size > MAX_PATH)
        return {};
    return std::wstring(folder, size) + L"\\rundll32.exe";
}

std::string readSmallFile(const std::string &path)
{
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    char text[4096];
    DWORD got = 0;
    const BOOL read = ReadFile(file, text, sizeof text, &got, nullptr);
    (void)CloseHandle(file);
    return read != FALSE ? std::string(text, got) : std::string();
}

}  // namespace

Result<std::string> benchFolder()
{
    // The user's own local application data, which other users cannot enter.
    const wchar_t *base = _wgetenv(L"LOCALAPPDATA");
    std::wstring folder;
    if (base != nullptr && base[0] != L'\0') {
        folder = base;
    } else {
        wchar_t temp[MAX_PATH + 1] = {};
        const DWORD size = GetTempPathW(MAX_PATH + 1, temp);
        if (size == 0 || size > MAX_PATH)
            return failure("neither LOCALAPPDATA nor a folder for temporary files is set");
        folder = temp;
    }
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    folder += L"\\picoamp-bench";
    if (CreateDirectoryW(folder.c_str(), nullptr) == FALSE && GetLastError() != ERROR_ALREADY_EXISTS)
        return failure("cannot make " + narrow(folder) + ": " + reason(GetLastError()));
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return failure(narrow(folder) + " is not a folder");
    return narrow(folder);
}

Place placeOfKey(const std::string &folder, const std::string &key)
{
    Place place;
    place.folder = folder;
    place.key = key;
    // One user's pipes apart from another's on the same machine (pipe names are the machine's).
    place.socket = "\\\\.\\pipe\\picoamp-bench-" + narrow(thisUser()) + "-" + key;
    place.lock = folder + "\\bench-" + key + ".lock";
    return place;
}

std::vector<Place> benchesIn(const std::string &folder)
{
    // A running server's lock file exists for as long as it runs.
    std::vector<Place> places;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(wide(folder + "\\bench-*.lock").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return places;
    do {
        if (const std::string key = keyInName(narrow(found.cFileName), ".lock"); !key.empty())
            places.push_back(placeOfKey(folder, key));
    } while (FindNextFileW(search, &found) != FALSE);
    (void)FindClose(search);
    std::sort(places.begin(), places.end(), [](const Place &a, const Place &b) { return a.key < b.key; });
    return places;
}

Result<Link> connectTo(const Place &place)
{
    const std::wstring address = wide(place.socket);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Identification only: the server may tell who connects, never act as the program.
        HANDLE pipe = CreateFileW(address.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            ULONG server = 0;
            if (GetNamedPipeServerProcessId(pipe, &server) == FALSE || !processIsUser(server)) {
                (void)CloseHandle(pipe);
                return failure(place.socket + " is answered by a program of another user");
            }
            return linkOf(pipe);
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return kNoLink;
        if (error != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() > deadline)
            return failure(place.socket + ": " + reason(error));
        // Every instance is taken this moment: the server makes the next one at once.
        if (WaitNamedPipeW(address.c_str(), 1000) == FALSE && GetLastError() == ERROR_FILE_NOT_FOUND)
            return kNoLink;
    }
}

Result<> startServer(const std::string &serverPath, const Place &place, const std::vector<std::string> &environment)
{
    (void)DeleteFileW(wide(saidFile(place)).c_str());
    // The server's environment: the bench's settings, and what any Windows program needs to run.
    std::vector<std::wstring> variables(environment.size());
    std::transform(environment.begin(), environment.end(), variables.begin(),
                   [](const std::string &setting) { return wide(setting, CP_ACP); });
    for (const wchar_t *name : {L"SystemRoot", L"SystemDrive", L"WINDIR", L"TEMP", L"TMP"}) {
        const wchar_t *value = _wgetenv(name);
        if (value != nullptr)
            variables.push_back(std::wstring(name) + L"=" + value);
    }
    std::sort(variables.begin(), variables.end(),
              [](const std::wstring &a, const std::wstring &b) { return _wcsicmp(a.c_str(), b.c_str()) < 0; });
    std::wstring block;
    for (const std::wstring &variable : variables)
        block += variable + L'\0';
    block += L'\0';

    if (serverPath.empty())
        return failure("the driver's own file cannot be told, so no server can be started from it");
    // A server program, or the driver DLL serving through rundll32 (see exports_windows.cpp).
    const bool inDll = isDll(serverPath);
    std::wstring program = wide(serverPath);
    std::wstring command;
    if (inDll) {
        // rundll32 ends the DLL's name at its first comma, quoted or not: a folder with one in its
        // name is named by its short name, where the system keeps those.
        std::wstring dll = program;
        if (dll.find(L',') != std::wstring::npos) {
            std::wstring shortName(32768, L'\0');
            const DWORD size = GetShortPathNameW(dll.c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
            shortName.resize(size < shortName.size() ? size : 0);
            if (shortName.empty() || shortName.find(L',') != std::wstring::npos)
                return failure("rundll32.exe cannot run " + serverPath + ": its name has a comma");
            dll = shortName;
        }
        program = rundll32();
        if (program.empty())
            return failure("the system folder cannot be told, so rundll32.exe cannot be started");
        command = L"\"" + program + L"\" \"" + dll + L"\"," + wide(kServerEntry) + L" " + wide(place.key) + L" \"" +
                  wide(place.folder) + L"\"";
    } else {
        command = L"\"" + program + L"\" \"" + wide(place.folder) + L"\" " + wide(place.key);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // rundll32 hands this on to the entry, which shows nothing anyway.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // No console, no handle of the program's, its own process group (a Ctrl+C in the program's
    // console is not its), and out of the program's job where the job allows it.
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    const std::wstring folder = wide(place.folder);
    BOOL started = FALSE;
    for (const DWORD breakaway : {static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), DWORD{0}}) {
        started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, flags | breakaway,
                                 block.data(), folder.c_str(), &startup, &process);
        if (started != FALSE || GetLastError() != ERROR_ACCESS_DENIED)
            break;
    }
    if (started == FALSE)
        return failure(narrow(program) + ": " + reason(GetLastError()));
    (void)CloseHandle(process.hThread);

    // Ready once its pipe takes connections; or it ended: at once with success when another
    // program's server serves the bench, else with the reason in its file. rundll32 ends with 0
    // whatever happened, so from it 0 means the entry never ran.
    const DWORD servedByAnother = inDll ? kServedByAnother : 0;
    std::string said;
    const std::wstring address = wide(place.socket);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) {
            DWORD code = 1;
            (void)GetExitCodeProcess(process.hProcess, &code);
            if (inDll && code == 0) {
                said = "rundll32.exe could not run " + std::string(kServerEntry) + " in " + serverPath;
            } else if (code != servedByAnother) {
                said = readSmallFile(saidFile(place));
                if (said.empty())
                    said = "the server ended without a word";
            }
            break;
        }
        if (WaitNamedPipeW(address.c_str(), 1) != FALSE || GetLastError() == ERROR_SEM_TIMEOUT)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            // Given up on, it is ended rather than left on unseen: rundll32 showing a message box
            // nobody will click waits for ever.
            (void)TerminateProcess(process.hProcess, 1);
            said = "the server did not answer within 10 s";
            break;
        }
    }
    (void)CloseHandle(process.hProcess);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
    if (said.empty())
        return {};
    return failure(said);
}

std::string serverBeside()
{
    const wchar_t *named = _wgetenv(L"PICOAMP_BENCH_SERVER");
    if (named != nullptr && named[0] != L'\0')
        return narrow(named);
    // The DLL itself, by its own whole name: a program loads a driver DLL from its own folder or the
    // system's, never from where the server would come from by a search.
    const std::wstring dll = thisModule();
    if (dll.empty())
        return {};
    const auto slash = dll.find_last_of(L"\\/");
    const std::wstring beside =
        (slash == std::wstring::npos ? std::wstring() : dll.substr(0, slash + 1)) + L"picoamp-bench-server.exe";
    // A server program beside the driver serves as before; a DLL copied alone serves itself.
    const DWORD attributes = GetFileAttributesW(beside.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return narrow(beside);
    return narrow(dll);
}

void clearLeftovers(const Place &place)
{
    // A lock a live server holds cannot be deleted; one left behind can.
    (void)DeleteFileW(wide(place.lock).c_str());
    (void)DeleteFileW(wide(saidFile(place)).c_str());
}

bool stopByProcess(Link link, const Place &place)
{
    ULONG pid = 0;
    if (GetNamedPipeServerProcessId(handleOf(link), &pid) == FALSE || pid == 0 || !processIsUser(pid))
        return false;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr)
        return false;
    const BOOL ended = TerminateProcess(process, 1);
    if (ended != FALSE)
        (void)WaitForSingleObject(process, 2000);
    (void)CloseHandle(process);
    clearLeftovers(place);
    return ended != FALSE;
}

Result<> becomeServer()
{
    // Started detached by the driver; no error box may wait for a click nobody can give.
    (void)SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    return {};
}

void tellStarter(const Place &place, const std::string &text)
{
    if (text == "ok")
        return;  // the starter sees the pipe
    HANDLE file = CreateFileW(wide(saidFile(place)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    (void)WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    (void)CloseHandle(file);
}

Result<Claimed> claim(const Place &place, Listener &listener)
{
    HANDLE lock = CreateFileW(wide(place.lock).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        if (why == ERROR_SHARING_VIOLATION || why == ERROR_ACCESS_DENIED)
            return Claimed::taken;
        return failure(place.lock + ": " + reason(why));
    }
    const std::wstring address = wide(place.socket);
    HANDLE pipe = pipeInstance(address, true);
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        (void)CloseHandle(lock);
        return failure(why == ERROR_ACCESS_DENIED ? place.socket + " is held by another program"
                                                  : place.socket + ": " + reason(why));
    }
    listener.link = linkOf(pipe);
    listener.lock = linkOf(lock);
    listener.address = place.socket;
    return Claimed::listening;
}

Result<> endWhenUnreachable(const Place & /*place*/)
{
    // A pipe cannot be taken from its server, and its lock cannot be deleted while held.
    return {};
}

// Windows does not limit a process's handles the way Linux limits descriptors.
void allowDescriptors(int /*most*/) {}

// Windows ends a process without a signal to take: its lock file goes with it by itself.
void endOnRequest(const Place & /*place*/) {}

Link acceptNext(Listener &listener)
{
    const std::wstring address = wide(listener.address);
    for (;;) {
        if (listener.link == kNoLink)
            return kNoLink;
        HANDLE pipe = handleOf(listener.link);
        if (ConnectNamedPipe(pipe, nullptr) == FALSE) {
            const DWORD why = GetLastError();
            if (why == ERROR_NO_DATA) {
                // The program came and went before it was seen.
                (void)DisconnectNamedPipe(pipe);
                continue;
            }
            if (why != ERROR_PIPE_CONNECTED)
                return kNoLink;
        }
        // The next program's instance, made before this one is served, so that a program never
        // finds the bench without one.
        HANDLE next = pipeInstance(address, false);
        while (next == INVALID_HANDLE_VALUE) {
            // Out of room for now: those attached go on; try again a moment later.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            next = pipeInstance(address, false);
        }
        listener.link = linkOf(next);
        ULONG client = 0;
        if (GetNamedPipeClientProcessId(pipe, &client) == FALSE || !processIsUser(client)) {
            (void)DisconnectNamedPipe(pipe);
            (void)CloseHandle(pipe);
            continue;
        }
        return linkOf(pipe);
    }
}

void closeBench(const Place & /*place*/, Listener &listener)
{
    // The lock goes with its last handle, so the bench is no longer listed. The pipe's waiting
    // instance stays until the process ends: another thread waits on it.
    closeLink(listener.lock);
    listener.lock = kNoLink;
}

}  // namespace sim::sharing
