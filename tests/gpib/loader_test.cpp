// Our language interface against the simulated driver, in process: it loads the driver at the first
// call, passes every call through, and copies the driver's own status after each one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gpib/gpib.h"
#include "test_paths.h"

namespace {

TEST(Loader, CopiesTheDriversStatusAfterEveryCall)
{
    const int ud = ibdev(0, 22, 0, T10s, 1, 0);
    ASSERT_GE(ud, 0);
    EXPECT_EQ(ibsta, CMPL);

    ibwrt(ud, "R0X", 3);
    EXPECT_EQ(ibsta, CMPL);
    EXPECT_EQ(ibcnt, 3);

    char reply[101] = {};
    ibrd(ud, reply, 100);
    EXPECT_EQ(ibsta, END | CMPL);
    EXPECT_EQ(ibcnt, 17);
    EXPECT_EQ(std::string(reply).size(), 17u) << reply;

    // Failures are the driver's own, passed through unchanged: here a descriptor already freed.
    EXPECT_EQ(ibonl(ud, 0), CMPL);
    EXPECT_EQ(ibwrt(ud, "R0X", 3), ERR);
    EXPECT_EQ(iberr, EDVR);

    EXPECT_EQ(ibdev(1, 22, 0, T10s, 1, 0), -1);
    EXPECT_EQ(ibsta, ERR);
    EXPECT_EQ(iberr, ENEB);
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
    const std::string command = std::string("nm -D --defined-only ") + paths::picoamp;
    std::FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        symbols += line;
    ASSERT_EQ(pclose(pipe), 0) << command;
    for (const char *name : {"ibdev", "ibclr", "ibwrt", "ibrd", "ibonl", "ibsta", "iberr", "ibcnt"})
        EXPECT_EQ(symbols.find(std::string(" ") + name + "\n"), std::string::npos) << name << " in\n" << symbols;
}

}  // namespace
