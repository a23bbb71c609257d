// SPDX-License-Identifier: MIT
// The simulated driver shows the loader exactly the names of the driver ABI it stands in for: every
// operation of the table, the status functions and the ABI's status variables, and nothing else. On
// Linux each carries the real library's symbol version; on Windows the names are undecorated, as a
// program looks them up, and the DLL adds one name of its own: the entry through which rundll32 runs
// it as its bench's server.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include "gpib/api/operations.h"
#include "support/binaries.h"
#include "test_paths.h"

namespace {

using Names = std::set<std::string>;

Names with(Names names, const Names &more)
{
    names.insert(more.begin(), more.end());
    return names;
}

// The operations and status functions every ABI exports.
Names functions()
{
    Names names(std::begin(gpib::kOperationNames), std::end(gpib::kOperationNames));
    names.insert(std::begin(gpib::kStatusFunctionNames), std::end(gpib::kStatusFunctionNames));
    return names;
}

TEST(Exports, LinuxDriverExportsTheWholeApiUnderTheRealLibrarysVersion)
{
    Names versioned;
    for (const std::string &name : testing_support::elfExports(paths::nm, paths::simDriver))
        versioned.insert(name);
    Names expected = {"GPIB_DUMMY_VERSION"};
    for (const std::string &name : with(functions(), {"ibsta", "iberr", "ibcnt", "ibcntl"}))
        expected.insert(name + "@@GPIB_DUMMY_VERSION");
    EXPECT_EQ(versioned, expected);
    EXPECT_EQ(functions().size(), 81u) << "73 operations and 8 status functions";
}

struct WindowsDriver {
    const char *name;
    const char *objdump;
    std::string dll;
    Names names;
};

// Shown by its name: the test's name in ctest's list is then the same at every discovery.
void PrintTo(const WindowsDriver &driver, std::ostream *out) { *out << driver.name; }

class WindowsExports : public ::testing::TestWithParam<WindowsDriver> {};

TEST_P(WindowsExports, AreTheWholeApiUndecorated)
{
    const WindowsDriver &driver = GetParam();
    if (*driver.objdump == '\0' || !std::filesystem::exists(driver.dll))
        GTEST_SKIP() << "no " << driver.name << " Windows build here (MinGW-w64 not installed)";
    EXPECT_EQ(testing_support::peExports(driver.objdump, driver.dll), driver.names);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, WindowsExports,
    ::testing::Values(WindowsDriver{"gpib32", paths::objdump32, std::string(paths::windows32) + "/sim/gpib-32.dll",
                                    with(functions(),
                                         {"user_ibsta", "user_iberr", "user_ibcnt", "PicoampBenchServerW"})},
                      WindowsDriver{"ni4882", paths::objdump64, std::string(paths::windows64) + "/sim/ni4882.dll",
                                    with(functions(), {"PicoampBenchServerW"})}),
    [](const ::testing::TestParamInfo<WindowsDriver> &param) { return std::string(param.param.name); });

}  // namespace
