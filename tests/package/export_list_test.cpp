// SPDX-License-Identifier: MIT
// The export list follows the operations table: a driver built from a copy of the table exports
// exactly its rows, ignores rows quoted in comments, and exports a row added later after an
// incremental build, without a new configuration asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/binaries.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

// Keeps the relative path below root, so the copies sit in the same layout as in the source tree.
// The parent folders are made first because copy_file creates none.
void copyInto(const fs::path &root, const std::string &relative, const fs::path &from)
{
    fs::create_directories((root / relative).parent_path());
    fs::copy_file(from, root / relative, fs::copy_options::overwrite_existing);
}

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the time is set; a later close could write again and move the time back.
void writeFile(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
    // Later than anything the build has seen, on file systems with coarse times too.
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(2));
}

// Inserts behind the first match only. The text starts a new line only if the searched line
// includes its own newline, as the table's opening line does below.
void insertAfter(const fs::path &path, const std::string &line, const std::string &text)
{
    std::string contents = testing_support::readFile(path.string());
    const auto at = contents.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    contents.insert(at + line.size(), text);
    writeFile(path, contents);
}

// Returns void because ASSERT_EQ needs it; a failure ends this helper and marks the test failed.
void build(const std::vector<std::string> &argv)
{
    const auto outcome = testing_support::run(argv, {}, "");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
}

TEST(ExportList, FollowsTheTableRowsAcrossAnIncrementalBuild)
{
    const std::string source = PICOAMP_SOURCE_DIR;
    const fs::path root = fs::path(paths::scratch) / "exports-fixture";
    fs::remove_all(root);
    for (const char *file : {"CMakeLists.txt", "stub_driver.cpp"})
        copyInto(root, file, source + "/tests/package/exports_fixture/" + file);
    // The table is edited below, so the test works on copies and leaves the source tree as it was.
    for (const char *file :
         {"cmake/GpibExports.cmake", "gpib/api/operations.h", "gpib/api/abi.h", "gpib/api/abi/linux_gpib.h"})
        copyInto(root, file, source + "/" + file);

    const fs::path table = root / "gpib/api/operations.h";
    const std::string tableStart = "#define GPIB_OPERATIONS(OPERATION) \\\n";
    // Rows in comments are not rows.
    std::string contents = testing_support::readFile(table.string());
    // The quoted rows go in front of the #define: inside the macro, the trailing backslash would
    // join the rows after a // comment to that comment.
    const auto start = contents.find(tableStart);
    ASSERT_NE(start, std::string::npos);
    contents.insert(
        start,
        "//    OPERATION(int, ibinlinecomment, (int ud), (ud), none)\n/*\n    OPERATION(int, ibblockcomment, (int ud), (ud), none) \\\n*/\n");
    writeFile(table, contents);

    const fs::path tree = root / "build";
    // The only configure step; the second build below runs with --build alone.
    build({paths::cmake, "-S", root.string(), "-B", tree.string(), "-DCMAKE_CXX_COMPILER=" PICOAMP_CXX_COMPILER});
    build({paths::cmake, "--build", tree.string()});
    const std::string library = (tree / "libgpib.so.0").string();
    std::set<std::string> exported = testing_support::elfExports(paths::nm, library);
    EXPECT_EQ(exported.count("ibwrt@@GPIB_DUMMY_VERSION"), 1u);
    EXPECT_EQ(exported.count("ThreadIbsta@@GPIB_DUMMY_VERSION"), 1u);
    EXPECT_EQ(exported.count("ibcntl@@GPIB_DUMMY_VERSION"), 1u);
    for (const char *quoted : {"ibinlinecomment", "ibblockcomment"})
        EXPECT_EQ(exported.count(std::string(quoted) + "@@GPIB_DUMMY_VERSION"), 0u) << quoted;
    // Absent now, so finding it later proves that the second build added it.
    EXPECT_EQ(exported.count("ibnewop@@GPIB_DUMMY_VERSION"), 0u);

    // The new row becomes the table's first and ends in a backslash, so the macro continues into
    // the old rows.
    insertAfter(table, tableStart, "    OPERATION(int, ibnewop, (int ud), (ud), none) \\\n");
    build({paths::cmake, "--build", tree.string()});
    exported = testing_support::elfExports(paths::nm, library);
    EXPECT_EQ(exported.count("ibnewop@@GPIB_DUMMY_VERSION"), 1u);
    EXPECT_EQ(exported.count("ibwrt@@GPIB_DUMMY_VERSION"), 1u);
}

}  // namespace
