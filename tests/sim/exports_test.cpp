// The simulated driver shows the loader exactly the names of the driver ABI it stands in for:
// everything else stays inside it, and the names are undecorated, as a program looks them up.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/binaries.h"
#include "test_paths.h"

namespace {

using Names = std::set<std::string>;

const Names kOperations = {"ibdev", "ibclr", "ibwrt", "ibrd", "ibonl"};

// Taking the first set by value leaves kOperations untouched for its other users; a name present
// in both sets is kept once.
Names with(Names names, const Names &more)
{
    names.insert(more.begin(), more.end());
    return names;
}

TEST(Exports, LinuxDriverExportsTheOperationsAndThreadStatus)
{
    // Whole sets are compared, so an extra exported symbol fails the test just as a missing one
    // does, while order does not matter.
    EXPECT_EQ(testing_support::elfExports(paths::nm, paths::simDriver),
              with(kOperations, {"ThreadIbsta", "ThreadIberr", "ThreadIbcnt"}));
}

struct WindowsDriver {
    const char *name;
    // Empty when there is no tool to read the DLL with, but never null, since the test
    // dereferences it.
    const char *objdump;
    std::string dll;
    Names names;
};

class WindowsExports : public ::testing::TestWithParam<WindowsDriver> {};

TEST_P(WindowsExports, AreTheDriversEightNamesUndecorated)
{
    const WindowsDriver &driver = GetParam();
    // GTEST_SKIP returns from the test body, so peExports runs only with a tool named and the DLL
    // on disk.
    if (*driver.objdump == '\0' || !std::filesystem::exists(driver.dll))
        GTEST_SKIP() << "no " << driver.name << " Windows build here (MinGW-w64 not installed)";
    EXPECT_EQ(testing_support::peExports(driver.objdump, driver.dll), driver.names);
}

// The last argument names each case, giving
// Sim/WindowsExports.AreTheDriversEightNamesUndecorated/gpib32; GoogleTest needs these suffixes
// unique and free of punctuation such as the hyphen in gpib-32.
INSTANTIATE_TEST_SUITE_P(
    Sim, WindowsExports,
    ::testing::Values(WindowsDriver{"gpib32", paths::objdump32, std::string(paths::windows32) + "/sim/gpib-32.dll",
                                    with(kOperations, {"user_ibsta", "user_iberr", "user_ibcnt"})},
                      WindowsDriver{"ni4882", paths::objdump64, std::string(paths::windows64) + "/sim/ni4882.dll",
                                    with(kOperations, {"ThreadIbsta", "ThreadIberr", "ThreadIbcnt"})}),
    [](const ::testing::TestParamInfo<WindowsDriver> &param) { return std::string(param.param.name); });

}  // namespace
