// SPDX-License-Identifier: MIT
#include "sim/sharing/link.h"

#include <windows.h>
// After windows.h, which it needs.
#include <ntsecapi.h>

#include <random>

#include "sim/common/windows_text.h"

namespace sim::sharing {
namespace {

HANDLE handleOf(Link link) { return reinterpret_cast<HANDLE>(link); }

}  // namespace

bool sendAll(Link link, const char *data, std::size_t size)
{
    while (size > 0) {
        DWORD sent = 0;
        const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
        if (WriteFile(handleOf(link), data, chunk, &sent, nullptr) == FALSE || sent == 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

std::size_t receiveSome(Link link, char *data, std::size_t size)
{
    DWORD got = 0;
    const DWORD wanted = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    if (ReadFile(handleOf(link), data, wanted, &got, nullptr) == FALSE)
        return 0;
    return got;
}

// A pipe carries no descriptors: the shared memory is Linux's (shared_memory.h).
std::size_t sendSomeWithDescriptor(Link link, const char *data, std::size_t size, int)
{
    return sendAll(link, data, size) ? size : 0;
}

std::size_t receiveSomeWithDescriptor(Link link, char *data, std::size_t size, int &fd)
{
    fd = -1;
    return receiveSome(link, data, size);
}

Ready awaitReadable(Link link, int milliseconds)
{
    // A read on a pipe waits by itself, and a Windows program is never forked in the middle of one.
    if (milliseconds < 0)
        return Ready::yes;
    // A pipe has nothing to wait on with a limit: look, yield a few times (an answer usually comes
    // within microseconds), then look each millisecond.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    for (int look = 0;; ++look) {
        DWORD available = 0;
        if (PeekNamedPipe(handleOf(link), nullptr, 0, nullptr, &available, nullptr) == FALSE || available > 0)
            return Ready::yes;  // something to read, or the peer is gone: the read says which
        if (GetTickCount64() >= deadline)
            return Ready::timedOut;
        if (look < 200)
            (void)SwitchToThread();
        else
            Sleep(1);
    }
}

// Named pipes have no limit per transfer; their server and programs are the user's own.
void boundTransfers(Link /*link*/, int /*milliseconds*/) {}

void closeLink(Link link)
{
    if (link != kNoLink)
        (void)CloseHandle(handleOf(link));
}

void flushLink(Link link) { (void)FlushFileBuffers(handleOf(link)); }

bool peerGone(Link link)
{
    DWORD available = 0;
    // Fails (ERROR_BROKEN_PIPE) once the program at the other end has closed its handle or ended.
    return PeekNamedPipe(handleOf(link), nullptr, 0, nullptr, &available, nullptr) == FALSE;
}

bool pinOf(Link link, Pin &pin)
{
    pin = {};
    return GetFileType(handleOf(link)) == FILE_TYPE_PIPE;
}

bool stillOurs(Link link, const Pin & /*pin*/) { return GetFileType(handleOf(link)) == FILE_TYPE_PIPE; }

long peerProcess(Link link)
{
    ULONG pid = 0;
    return GetNamedPipeClientProcessId(handleOf(link), &pid) != FALSE ? static_cast<long>(pid) : 0;
}

// A running program's file cannot be removed on Windows.
bool programReplaced() { return false; }

long processId() { return static_cast<long>(GetCurrentProcessId()); }

std::string programName()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        return "?";
    const wchar_t *name = path;
    for (const wchar_t *at = path; *at != L'\0'; ++at)
        if (*at == L'\\' || *at == L'/')
            name = at + 1;
    const std::string text = windows::narrow(name);
    return text.empty() ? "?" : text;
}

std::optional<unsigned> fileCreationMask() { return std::nullopt; }

std::uint64_t freshToken()
{
    std::uint64_t token = 0;
    while (token == 0) {
        if (RtlGenRandom(&token, sizeof token) == FALSE)
            token = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    }
    return token;
}

}  // namespace sim::sharing
