// SPDX-License-Identifier: MIT
// The file a switched-off bench keeps its state in, which is read only when it is whole, this
// bench's, of this format and the user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/sharing/kept_state.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

// Keeps a bench's state with keepState and reads it back with readState, then spoils the file in
// one way after another and expects a refusal that says why. The fixture gives each test an empty
// folder and a place derived from that folder and kIdentity; the helpers work on the one path
// stateOf gives for that place. The spoiling test takes a good file's text first, since its cases
// are made from that text.
class KeptStateFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder for each test: ctest runs the tests of one fixture at once.
        folder_ = std::filesystem::path(paths::scratch) /
                  (std::string("kept-state-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        place_ = sim::sharing::placeOf(folder_.string(), kIdentity);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string file() const { return sim::sharing::stateOf(place_); }
    std::string text() const { return testing_support::readFile(file()); }
    void rewrite(const std::string &text) const
    {
        // Removed first so that the text goes into a new file, not through a link left at this
        // path.
        std::filesystem::remove(file());
        std::ofstream(file(), std::ios::binary) << text;
        // Set to 0600 whatever the umask, so that a case about the content is not refused for its
        // mode.
        std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
    }

    static constexpr const char *kIdentity = "address=22\nresistance=1e+06\n";
    static constexpr const char *kState = "ren 1\nstations 0\n";
    std::filesystem::path folder_;
    sim::sharing::Place place_;
};

TEST_F(KeptStateFile, IsTheUsersOwnAndReadBackWhole)
{
    ASSERT_EQ(sim::sharing::keepState(place_, kIdentity, kState).error, "");
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto kept = sim::sharing::readState(place_, kIdentity);
    ASSERT_TRUE(kept.ok()) << kept.error;
    // Two layers: ok() says the reading was not refused, and the optional inside says whether a
    // state was there.
    ASSERT_TRUE(kept.value->has_value()) << "none kept";
    EXPECT_EQ((*kept.value)->state, kState);
    EXPECT_EQ((*kept.value)->identity, kIdentity);
    ASSERT_EQ(sim::sharing::keptIn(folder_.string()).size(), 1u);
    EXPECT_EQ(sim::sharing::keptIn(folder_.string())[0].key, place_.key);
}

TEST_F(KeptStateFile, OneThatCannotBeTrustedIsNeverRead)
{
    ASSERT_EQ(sim::sharing::keepState(place_, kIdentity, kState).error, "");
    const std::string good = text();
    struct Case {
        const char *what;
        std::function<void()> spoil;
        const char *problem;
    };
    // Returns a step that runs later, in the loop, so it holds copies of the strings. The text to
    // replace must occur in the good file: otherwise find gives npos and replace throws.
    const auto edited = [this, good](const std::string &from, const std::string &to) {
        return [this, good, from, to] {
            std::string spoilt = good;
            spoilt.replace(spoilt.find(from), from.size(), to);
            rewrite(spoilt);
        };
    };
    const std::vector<Case> cases = {
        {"a byte of the state changed", edited("stations 0", "stations 1"), "damaged"},
        {"cut short", [this, good] { rewrite(good.substr(0, good.size() - 3)); }, "damaged"},
        {"of another version", edited("picoamp-bench state 1", "picoamp-bench state 2"), "another version's format (2"},
        {"of another bench",
         [this] {
             // A whole file, written under its own identity and moved to this bench's path, so
             // only the identity is wrong.
             sim::sharing::Place other = sim::sharing::placeOf(folder_.string(), "address=9\n");
             ASSERT_EQ(sim::sharing::keepState(other, "address=9\n", kState).error, "");
             std::filesystem::rename(sim::sharing::stateOf(other), file());
         },
         "the state of another bench"},
        {"no bench's state at all", [this] { rewrite("ren 1\n"); }, "no bench's state"},
        {"readable by others",
         [this, good] {
             // Good text at mode 0600, then others_read added: 0604, with nothing else amiss.
             rewrite(good);
             std::filesystem::permissions(file(), std::filesystem::perms::others_read,
                                          std::filesystem::perm_options::add);
         },
         "other users may read or write it"},
        {"a link to a good one",
         [this, good] {
             rewrite(good);
             std::filesystem::rename(file(), folder_ / "elsewhere");
             std::filesystem::create_symlink(folder_ / "elsewhere", file());
         },
         "it is a link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what stands at the path, such as the good file before the first case; a missing
        // file is no error here.
        std::filesystem::remove(file());
        c.spoil();
        const auto kept = sim::sharing::readState(place_, kIdentity);
        EXPECT_FALSE(kept.ok());
        EXPECT_NE(kept.error.find(c.problem), std::string::npos) << kept.error;
        sim::sharing::setStateAside(place_);
        // symlink_status looks at the link itself, so the link case is judged by the link and not
        // by its target.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file())));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file() + ".bad")));
    }
}

}  // namespace
