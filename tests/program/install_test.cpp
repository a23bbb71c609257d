// What an install (and so every package) puts on a lab PC: the program and its README, never a
// simulated driver that the system loader could take for the real one.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/process.h"
#include "test_paths.h"

namespace {

TEST(Install, PutsTheProgramAndReadmeAndNoDriver)
{
    const std::filesystem::path prefix = std::filesystem::path(paths::scratch) / "install";
    std::filesystem::remove_all(prefix);

    const auto outcome = testing_support::run({paths::cmake, "--install", paths::buildDir, "--prefix", prefix.string()}, {}, "");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;

    std::set<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(prefix))
        if (entry.is_regular_file())
            files.insert(std::filesystem::relative(entry.path(), prefix).string());
    EXPECT_EQ(files, (std::set<std::string>{"bin/picoamp", "share/doc/picoamp/README.md"}));
}

}  // namespace
