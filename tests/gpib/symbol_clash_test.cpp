// SPDX-License-Identifier: MIT
// This host exports its own ibdev, ibsta... (built with exported symbols on purpose). The simulated
// driver it loads must keep calling its own functions and keep its own status, never the host's.
// Its exported status variables follow the ordinary rules for data, as the real library's do: the
// host's definitions take their place, which is why the program itself exports none of these names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "gpib/api/codes.h"
#include "test_paths.h"

namespace {
int trapsSprung = 0;
}

extern "C" {
int ibsta = 0x7777;
int iberr = 77;
int ibcnt = 777;
int ibdev(int, int, int, int, int, int) { return ++trapsSprung, 999; }
int ibclr(int) { return ++trapsSprung; }
int ibwrt(int, const void *, long) { return ++trapsSprung; }
int ibrd(int, void *, long) { return ++trapsSprung; }
int ibonl(int, int) { return ++trapsSprung; }
int ThreadIbsta() { return ++trapsSprung; }
int ThreadIberr() { return ++trapsSprung; }
int ThreadIbcnt() { return ++trapsSprung; }
}

namespace {

template <typename Fn>
Fn find(void *library, const char *name)
{
    return reinterpret_cast<Fn>(dlsym(library, name));
}

TEST(SimulatedDriver, UsesItsOwnNamesInAHostThatExportsTheSame)
{
    void *library = dlopen(paths::simDriver, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto dev = find<int (*)(int, int, int, int, int, int)>(library, "ibdev");
    const auto wrt = find<int (*)(int, const void *, long)>(library, "ibwrt");
    const auto sta = find<int (*)()>(library, "ThreadIbsta");
    const auto cnt = find<int (*)()>(library, "ThreadIbcnt");
    ASSERT_TRUE(dev && wrt && sta && cnt);

    const int ud = dev(0, 22, 0, T10s, 1, 0);
    EXPECT_EQ(ud, 16);
    EXPECT_EQ(wrt(ud, "C2X", 3), END | CMPL);
    EXPECT_EQ(sta(), END | CMPL);
    EXPECT_EQ(cnt(), 3);

    EXPECT_EQ(trapsSprung, 0);
    EXPECT_EQ(ibsta, END | CMPL) << "the exported status variables are the host's";
    dlclose(library);
}

}  // namespace
