// SPDX-License-Identifier: MIT
// The folder of benches where the runtime folder will not do: none, one others may enter, one too
// long for a socket's name. The folder made instead is the user's alone, found again through its
// record, replaced when it went or stopped being fit, and refused with how to mend it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/assembly/identity.h"
#include "sim/config/settings.h"
#include "sim/sharing/place.h"
#include "sim/sharing/wire.h"
#include "support/process.h"
#include "test_paths.h"
#include "sim/sharing/shared_bench.h"

namespace {

using namespace shared_bench;

// The folder of benches without a runtime folder fit for them: HOME is a folder of the test's own,
// longer than a socket's name may be. Every folder of benches made in /tmp goes with the test.
class FallbackFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/picoamp-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        scratch_ = folder;
        home_ = scratch_ / std::string(100, 'h');
        fs::create_directories(home_);
        fs::permissions(home_, fs::perms::owner_all, fs::perm_options::replace);
        for (const char *name : {"HOME", "XDG_RUNTIME_DIR"})
            if (const char *value = std::getenv(name))
                saved_[name] = value;
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override
    {
        (void)testing_support::run({paths::launcher, "stop"}, env(), "");
        made_.push_back(recorded());  // by the stop, if by nothing else
        for (const char *name : {"HOME", "XDG_RUNTIME_DIR"})
            if (saved_.count(name) != 0)
                ::setenv(name, saved_[name].c_str(), 1);
            else
                ::unsetenv(name);
        const std::string everyones = "/tmp/picoamp-bench-" + std::to_string(::geteuid());
        for (const std::string &folder : made_)
            if (folder.rfind("/tmp/picoamp-bench-", 0) == 0 && folder != everyones) {
                std::error_code gone;  // removed already, or spoilt into a file
                fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, gone);
                fs::remove_all(folder, gone);
            }
        fs::remove_all(scratch_);
    }

    // The folder of benches, kept to be removed.
    sim::Result<std::string> folder()
    {
        sim::Result<std::string> found = sim::sharing::benchFolder();
        if (found.ok())
            made_.push_back(*found.value);
        return found;
    }
    // The folder the record in HOME names; empty for none.
    std::string recorded() const
    {
        const fs::path records = home_ / ".picoamp-bench";
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(records, error))
            if (entry.is_symlink())
                return fs::read_symlink(entry.path()).string();
        return {};
    }
    // A folder of benches as it must be: the user's alone, where a bench's socket name fits, named
    // by the record, and not the one in /tmp any other user can make first.
    void expectSafe(const std::string &folder) const
    {
        EXPECT_NE(folder, "/tmp/picoamp-bench-" + std::to_string(::geteuid()));
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 077, 0U);
        EXPECT_LT(sim::sharing::placeOf(folder, "identity").socket.size(), sizeof sockaddr_un::sun_path);
        EXPECT_EQ(recorded(), folder);
    }
    // The environment of a program on the shared bench with this HOME and no runtime folder.
    Env env() const
    {
        return {{"HOME", home_.string()},
                {"XDG_RUNTIME_DIR", ""},
                {"GPIB_SIM_SHARED", "1"},
                {"LD_LIBRARY_PATH", paths::simDriverDir}};
    }

    fs::path scratch_;
    fs::path home_;
    std::map<std::string, std::string> saved_;
    std::vector<std::string> made_;
};

TEST_F(FallbackFolder, IsAFolderNoOtherUserCanTakeFirst)
{
    const fs::path open = scratch_ / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    const fs::path deep = scratch_ / std::string(90, 'x');
    fs::create_directories(deep);
    fs::permissions(deep, fs::perms::owner_all, fs::perm_options::replace);
    struct Case {
        const char *name;
        const char *runtime;  // XDG_RUNTIME_DIR, or none
    };
    const Case cases[] = {
        {"no runtime folder", nullptr},
        {"a runtime folder others may enter", open.c_str()},
        {"a runtime folder too long for a socket's name", deep.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime != nullptr)
            ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        const auto first = folder();
        ::unsetenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(first.ok()) << first.error;
        expectSafe(*first.value);
        // The next program finds the same folder.
        EXPECT_EQ(folder().value.value_or(""), *first.value);
    }
}

// The record names a folder in /tmp, which may go (/tmp emptied at boot) or stop being fit: the next
// program makes a new one rather than use that one or refuse.
TEST_F(FallbackFolder, AFolderGoneOrNoLongerFitIsReplaced)
{
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> spoil;
    };
    const Case cases[] = {
        {"gone", [](const fs::path &folder) { fs::remove(folder); }},
        {"opened to others",
         [](const fs::path &folder) {
             fs::permissions(folder, fs::perms::owner_all | fs::perms::others_all, fs::perm_options::replace);
         }},
        {"replaced by a file",
         [](const fs::path &folder) {
             fs::remove(folder);
             std::ofstream(folder) << "";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = folder();
        ASSERT_TRUE(first.ok()) << first.error;
        // Only a folder of this test's own is spoilt.
        ASSERT_NE(*first.value, "/tmp/picoamp-bench-" + std::to_string(::geteuid()));
        c.spoil(*first.value);
        const auto second = folder();
        ASSERT_TRUE(second.ok()) << second.error;
        EXPECT_NE(*second.value, *first.value);
        expectSafe(*second.value);
        fs::remove(*first.value);
    }
}

// A place others may write to is refused, saying how to mend it, rather than used.
TEST_F(FallbackFolder, AnUnfitPlaceIsRefusedWithHowToMendIt)
{
    const fs::path records = home_ / ".picoamp-bench";
    struct Case {
        const char *name;
        std::function<void()> spoil;
        const char *said;
    };
    const Case cases[] = {
        {"a home others may write in",
         [&] { fs::permissions(home_, fs::perms::owner_all | fs::perms::others_all, fs::perm_options::replace); },
         "may be written by other users (mode 707; chmod go-w "},
        {"a folder of records others may enter",
         [&] {
             fs::create_directory(records);
             fs::permissions(records, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                             fs::perm_options::replace);
         },
         "may be entered by other users (mode 750; chmod 700 "},
        {"a file where the folder of records goes", [&] { std::ofstream(records) << ""; },
         "is not a folder (move it out of the way"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        const auto refused = folder();
        EXPECT_FALSE(refused.ok());
        EXPECT_NE(refused.error.find(c.said), std::string::npos) << refused.error;
        fs::permissions(home_, fs::perms::owner_all, fs::perm_options::replace);
        fs::remove(records);
    }
}

// The programs and the launcher find the bench there, through the record, and stop it.
TEST_F(FallbackFolder, ProgramsAndTheLauncherMeetOnTheBenchThere)
{
    const Outcome first = testing_support::run({paths::shareClient, "w:C0XO1XV1.000X"}, env(), "");
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const Outcome second = testing_support::run({paths::shareClient, "r"}, env(), "");
    EXPECT_NE(replyIn(second.out).find("+1.00400E-09"), std::string::npos) << second.out << second.err;
    const std::string benches = recorded();
    ASSERT_NE(benches, "");
    made_.push_back(benches);
    const auto sockets = [&] {
        std::size_t found = 0;
        for (const auto &entry : fs::directory_iterator(benches))
            found += entry.path().extension() == ".sock" ? 1 : 0;
        return found;
    };
    EXPECT_EQ(sockets(), 1U);
    const Outcome status = testing_support::run({paths::launcher, "status"}, env(), "");
    EXPECT_NE(status.out.find("operate at +1.000 V"), std::string::npos) << status.out << status.err;
    const Outcome stopped = testing_support::run({paths::launcher, "stop"}, env(), "");
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_EQ(sockets(), 0U);
}

}  // namespace
