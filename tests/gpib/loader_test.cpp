// SPDX-License-Identifier: MIT
// Our language interface against the simulated driver, in process: it loads the driver at the first
// call, passes every call through, and copies the driver's own status after each one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "gpib/api/gpib.h"
#include "support/binaries.h"
#include "test_paths.h"

namespace {

TEST(Loader, CopiesTheDriversStatusAfterEveryCall)
{
    const int ud = ibdev(0, 22, 0, T10s, 1, 0);
    ASSERT_GE(ud, 0);
    EXPECT_EQ(ibsta, CMPL);

    ibwrt(ud, "R0X", 3);
    EXPECT_EQ(ibsta, END | CMPL);  // the write ended with END
    EXPECT_EQ(ibcnt, 3);

    char reply[101] = {};
    ibrd(ud, reply, 100);
    EXPECT_EQ(ibsta, END | CMPL);
    EXPECT_EQ(ibcnt, 18);
    EXPECT_EQ(std::string(reply).size(), 18u) << reply;

    // Failures are the driver's own, passed through unchanged: here a descriptor already freed, which
    // the open driver's library calls an invalid argument (keeping END from the last read).
    EXPECT_EQ(ibonl(ud, 0), END | CMPL);  // the last I/O ended with END
    EXPECT_EQ(ibwrt(ud, "R0X", 3), ERR | END | CMPL);
    EXPECT_EQ(iberr, EARG);

    EXPECT_EQ(ibdev(1, 22, 0, T10s, 1, 0), -1);
    EXPECT_EQ(ibsta, ERR);
    EXPECT_EQ(iberr, EDVR);
}

TEST(Loader, KeepsTheDriversNamesOutOfTheProcessNamespace)
{
    ibdev(0, 22, 0, T10s, 1, 0);
    ASSERT_EQ(ibsta, CMPL) << "the driver was not loaded";
    // Loaded RTLD_LOCAL: nothing loaded later can bind to the driver's ibsta, ibdev...
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "ThreadIbsta"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "ibonl"), nullptr);
}

// A driver binds its own references first to whatever the executable exports; the program must export
// none of the GPIB names, or a real driver's ibsta could silently become the program's.
TEST(Program, ExportsNoGpibNames)
{
    const std::set<std::string> exported = testing_support::elfExports(paths::nm, paths::picoamp);
    for (const char *name : {"ibdev", "ibclr", "ibwrt", "ibrd", "ibonl", "ibsta", "iberr", "ibcnt"})
        EXPECT_EQ(exported.count(name), 0u) << name;
}

// On Windows the driver is loaded at the first GPIB call, never linked: a PC without it still
// starts the program and gets the EDVR report. And the .exe is one file: no runtime DLLs beside it.
TEST(Program, WindowsBuildsImportOnlyTheSystemsOwnDlls)
{
    const std::set<std::string> system = {"KERNEL32.dll", "msvcrt.dll"};
    const struct {
        const char *objdump;
        std::string program;
    } builds[] = {{paths::objdump32, std::string(paths::windows32) + "/picoamp.exe"},
                  {paths::objdump64, std::string(paths::windows64) + "/picoamp.exe"}};
    int checked = 0;
    for (const auto &build : builds) {
        if (*build.objdump == '\0' || !std::filesystem::exists(build.program))
            continue;
        ++checked;
        for (const std::string &dll : testing_support::peImports(build.objdump, build.program))
            EXPECT_EQ(system.count(dll), 1u) << build.program << " imports " << dll;
    }
    if (checked == 0)
        GTEST_SKIP() << "no Windows build here (MinGW-w64 not installed)";
}

}  // namespace
