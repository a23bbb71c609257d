// SPDX-License-Identifier: MIT
#pragma once
// Text between the simulator, which keeps it as UTF-8, and Windows' own calls, which take UTF-16
// (or, for what a program's C library reads, its code page: CP_ACP).
#include <windows.h>

#include <string>

namespace sim::windows {

std::wstring wide(const std::string &text, UINT codePage = CP_UTF8);
std::string narrow(const std::wstring &text, UINT codePage = CP_UTF8);

// The system's words for an error code, without the closing period and line break; "error N" when
// it has none.
std::string reason(DWORD error);

}  // namespace sim::windows
