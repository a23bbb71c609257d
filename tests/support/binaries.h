// SPDX-License-Identifier: MIT
#pragma once
// What a built library or program shows the system loader: the names it exports and the DLLs it
// imports, read with the toolchain's own nm and objdump.
#include <set>
#include <string>

namespace testing_support {

// Names a Linux shared library exports (nm -D --defined-only).
std::set<std::string> elfExports(const std::string &nm, const std::string &library);
// Names a Windows DLL exports, as a program looking them up would see them (objdump -p).
std::set<std::string> peExports(const std::string &objdump, const std::string &dll);
// DLLs a Windows program or DLL imports at load time (objdump -p).
std::set<std::string> peImports(const std::string &objdump, const std::string &binary);

}  // namespace testing_support
