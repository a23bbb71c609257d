// SPDX-License-Identifier: MIT
// What an install puts on a machine (and so what each package holds), and the installed launcher
// putting programs on the installed bench.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/config/setting_table.h"
#include "sim/config/settings.h"
#include "support/process.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;

// The files under folder, relative to it.
std::set<std::string> filesUnder(const fs::path &folder)
{
    std::set<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.insert(fs::relative(entry.path(), folder).string());
    return files;
}

// Installs one component of this build (or all, for an empty one) into a fresh folder.
fs::path install(const std::string &component, const std::string &name)
{
    const fs::path prefix = fs::path(paths::scratch) / name;
    fs::remove_all(prefix);
    std::vector<std::string> argv = {paths::cmake, "--install", paths::buildDir, "--prefix", prefix.string()};
    if (!component.empty())
        argv.insert(argv.end(), {"--component", component});
    const Outcome outcome = testing_support::run(argv, {}, "");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    return prefix;
}

// The simulated driver is installed only in the bench's private folder, which no loader searches,
// and only with the bench.
TEST(Install, EachPackageHoldsItsOwnFilesAndTheDriverOnlyInItsPrivateFolder)
{
    const std::string bench = std::string(PICOAMP_BENCH_LIBDIR) + "/libgpib.so.0";
    // The shared bench's server lies beside the driver, where the driver looks for it.
    const std::string server = std::string(PICOAMP_BENCH_LIBDIR) + "/picoamp-bench-server";
    // The tap that record and trace put in front of the real driver, in a folder of its own.
    const std::string tap = std::string(PICOAMP_BENCH_LIBDIR) + "/tap/libgpib.so.0";
    // The driver for LAN/GPIB gateways, in a private folder of its own and a package of its own.
    const std::string lan = std::string(PICOAMP_LAN_LIBDIR) + "/libgpib.so.0";
    ASSERT_EQ(fs::path(bench).parent_path().filename(), "picoamp-bench");
    const std::map<std::string, std::set<std::string>> components = {
        {"program",
         {"bin/picoamp", "share/doc/picoamp/README.md", "share/doc/picoamp/copyright", "share/doc/picoamp/changelog.gz",
          "share/man/man1/picoamp.1.gz"}},
        {"bench",
         {"bin/picoamp-bench", bench, server, tap, "share/doc/picoamp-bench/copyright",
          "share/doc/picoamp-bench/changelog.gz", "share/man/man1/picoamp-bench.1.gz"}},
        {"lan",
         {lan, "share/doc/picoamp-lan/copyright", "share/doc/picoamp-lan/changelog.gz",
          "share/man/man7/picoamp-lan.7.gz"}},
    };
    std::set<std::string> all;
    for (const auto &[component, files] : components) {
        EXPECT_EQ(filesUnder(install(component, "install-" + component)), files) << component;
        all.insert(files.begin(), files.end());
    }
    EXPECT_EQ(filesUnder(install("", "install-all")), all);
}

// The complete run as the console shows it with a 1 MOhm resistor under test.
const std::string kCompleteRun = "Probiha nulovani pikoampermetru\n"
                                 "Press any key to continue . . . \n"
                                 "Vchar je V0.300XPress any key to continue . . . \n"
                                 "Returned string:  NDCA+3.00000E-07\r\n\n"
                                 "Ichar je +3.00000E-07\n";

struct LauncherCase {
    const char *name;
    std::vector<std::string> arguments;  // after the launcher; "@" stands for the install prefix
    std::map<std::string, std::string> env;
    std::string out;
    std::string errStart;  // what stderr starts with
    int exitCode;
};

const std::string kShowSetting = "printf '%s|%s|%s' \"$GPIB_SIM_FAIL\" \"$1\" \"$LD_LIBRARY_PATH\"";
const std::string kUnknown = "picoamp-bench: unknown setting 'GPIB_SIM_RESISTENCE'; the bench knows GPIB_SIM_ADDRESS ";

const LauncherCase kLauncherCases[] = {
    {"complete_run", {"GPIB_SIM_RESISTANCE=1e6", "--", "@/bin/picoamp"}, {}, kCompleteRun, "", 0},
    // A value with '=' and ',' arrives whole, the program's arguments untouched, the driver's folder
    // first on the library path and the caller's after it.
    {"settings_arguments_and_library_path",
     {"GPIB_SIM_FAIL=ibwrt#4=6/4100,ibonl#1=2", "--", "sh", "-c", kShowSetting, "sh", "two  words"},
     {{"LD_LIBRARY_PATH", "/callers/own"}},
     "ibwrt#4=6/4100,ibonl#1=2|two  words|@/" PICOAMP_BENCH_LIBDIR ":/callers/own",
     "",
     0},
    {"setting_from_the_environment", {"--", "@/bin/picoamp"}, {{"GPIB_SIM_RESISTANCE", "1e6"}}, kCompleteRun, "", 0},
    // The installed tap, in front of a driver named by its path (here the installed simulated one).
    {"trace_through_the_installed_tap",
     {"trace", "--driver", "@/" PICOAMP_BENCH_LIBDIR "/libgpib.so.0", "--", "@/bin/picoamp"},
     {{"GPIB_SIM_RESISTANCE", "1e6"}},
     kCompleteRun,
     "[",
     0},
    {"unknown_setting", {"GPIB_SIM_RESISTENCE=1e6", "--", "@/bin/picoamp"}, {}, "", kUnknown, 125},
    {"value_the_driver_refuses",
     {"GPIB_SIM_RESISTANCE=-1", "--", "@/bin/picoamp"},
     {},
     "",
     "picoamp-bench: GPIB_SIM_RESISTANCE: '-1' is not a number of ohms above 0\n",
     125},
    {"not_a_setting",
     {"RESISTANCE", "--", "@/bin/picoamp"},
     {},
     "",
     "picoamp-bench: 'RESISTANCE' is not SETTING=VALUE",
     125},
    {"no_program", {"GPIB_SIM_SEED=1", "--"}, {}, "", "picoamp-bench: no program to run after --\n", 125},
    {"no_separator", {"GPIB_SIM_SEED=1"}, {}, "", "picoamp-bench: no program to run after --\n", 125},
    {"program_not_found",
     {"--", "@/bin/no-such-program"},
     {},
     "",
     "picoamp-bench: cannot run '@/bin/no-such-program'",
     127},
    {"program_not_runnable", {"--", "@/share/doc/picoamp/README.md"}, {}, "", "picoamp-bench: cannot run", 126},
    {"version", {"--version"}, {}, "picoamp-bench 0.1.0\n", "", 0},
};

std::string atPrefix(std::string text, const std::string &prefix)
{
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + prefix.size()))
        text.replace(at, 1, prefix);
    return text;
}

class InstalledLauncher : public ::testing::TestWithParam<LauncherCase> {
protected:
    // A tree of this process's own: ctest runs each case in a process of its own, two at once.
    static void SetUpTestSuite() { prefix_ = install("", "install-launcher-" + std::to_string(::getpid())).string(); }
    static void TearDownTestSuite() { fs::remove_all(prefix_); }

    static Outcome launch(const std::string &prefix, const LauncherCase &c)
    {
        std::vector<std::string> argv = {prefix + "/bin/picoamp-bench"};
        for (const std::string &argument : c.arguments)
            argv.push_back(atPrefix(argument, prefix));
        return testing_support::run(argv, c.env, "\n\n");
    }

    static inline std::string prefix_;
};

TEST_P(InstalledLauncher, RunsTheProgramOnTheBenchOrRefuses)
{
    const LauncherCase &c = GetParam();
    const Outcome outcome = launch(prefix_, c);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.out, atPrefix(c.out, prefix_));
    const std::string errStart = atPrefix(c.errStart, prefix_);
    EXPECT_EQ(outcome.err.substr(0, errStart.size()), errStart);
    if (errStart.empty()) {
        EXPECT_EQ(outcome.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InstalledLauncher, ::testing::ValuesIn(kLauncherCases),
                         [](const auto &param) { return std::string(param.param.name); });

// An installed tree moved as a whole (a tarball unpacked elsewhere) still finds its driver.
TEST(MovedInstall, FindsItsDriver)
{
    const fs::path from = install("", "install-before-move");
    const fs::path to = fs::path(paths::scratch) / "install-moved";
    fs::remove_all(to);
    fs::rename(from, to);
    const LauncherCase &complete = kLauncherCases[0];
    std::vector<std::string> argv = {(to / "bin/picoamp-bench").string(), "GPIB_SIM_RESISTANCE=1e6", "--",
                                     (to / "bin/picoamp").string()};
    const Outcome outcome = testing_support::run(argv, {}, "\n\n");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, complete.out);
}

// A roff page as plain lines: the requests dropped (an empty line for a paragraph or a heading), the
// font changes and escapes undone.
std::string plainText(const std::string &roff)
{
    std::string text;
    std::size_t from = 0;
    while (from < roff.size()) {
        std::size_t end = roff.find('\n', from);
        if (end == std::string::npos)
            end = roff.size();
        const std::string line = roff.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line[0] == '.') {
            // A paragraph or a heading parts what comes before from what follows.
            if (line.rfind(".P", 0) == 0 || line.rfind(".S", 0) == 0)
                text += '\n';
            continue;
        }
        for (std::size_t k = 0; k < line.size(); ++k) {
            if (line[k] != '\\' || k + 1 == line.size()) {
                text += line[k];
            } else if (line[k + 1] == 'f' && k + 2 < line.size()) {
                k += 2;  // \fB \fI \fR
            } else if (line[k + 1] == '&') {
                k += 1;
            } else {
                text += line[k + 1];  // \\ \- \e and the like
                k += 1;
            }
        }
        text += '\n';
    }
    return text;
}

std::string generatedPage(const std::string &page)
{
    return testing_support::readFile(std::string(paths::buildDir) + "/docs/man/" + page);
}

// Every setting the driver reads is one its users can find: in picoamp-bench(1) with its default and
// in the settings document.
TEST(Settings, EveryOneTheDriverReadsIsDocumented)
{
    std::set<std::string> names;
    (void)sim::readSettings([&names](const char *name) -> const char * {
        names.insert(name);
        return nullptr;
    });
    ASSERT_FALSE(names.empty());
    const std::string source = PICOAMP_SOURCE_DIR;
    const std::string manual = plainText(generatedPage("picoamp-bench.1"));
    const std::string settingsDocument = testing_support::readFile(source + "/docs/settings.md");
    std::map<std::string, std::string> defaults;
    for (const sim::Setting &setting : sim::settingTable())
        defaults[setting.name] = setting.byDefault;
    for (const std::string &name : names) {
        ASSERT_EQ(defaults.count(name), 1u) << name << " is read but not in the table";
        // The setting's own entry: from its name on a line of its own to the next empty line.
        const auto at = manual.find("\n" + name + "\n");
        ASSERT_NE(at, std::string::npos) << name << " is not in picoamp-bench(1)";
        const std::string entry = manual.substr(at, manual.find("\n\n", at + 1) - at);
        EXPECT_NE(entry.find("Default: " + defaults[name] + "."), std::string::npos) << entry;
        EXPECT_NE(settingsDocument.find("`" + name + "`"), std::string::npos) << name;
    }
}

// The settings document's table is the one the table in the code makes.
TEST(Settings, DocumentHoldsTheTableTheCodeMakes)
{
    const std::string document = testing_support::readFile(std::string(PICOAMP_SOURCE_DIR) + "/docs/settings.md");
    EXPECT_NE(document.find(sim::settingsAsMarkdown()), std::string::npos)
        << "docs/settings.md: put this table in place of its own (build/tools/launcher/picoamp-settings-doc "
           "markdown FILE writes it):\n"
        << sim::settingsAsMarkdown();
}

// The pages as the build makes them from scdoc pass the checkers a distribution runs on them.
TEST(Manual, GeneratedPagesPassMandocsLint)
{
    if (::access("/usr/bin/mandoc", X_OK) != 0)
        GTEST_SKIP() << "no mandoc";
    for (const char *page : {"picoamp.1", "picoamp-bench.1", "picoamp-lan.7"}) {
        const std::string path = std::string(paths::buildDir) + "/docs/man/" + page;
        const Outcome outcome = testing_support::run({"/usr/bin/mandoc", "-T", "lint", "-W", "warning", path}, {}, "");
        EXPECT_EQ(outcome.exitCode, 0) << page;
        EXPECT_EQ(outcome.out + outcome.err, "") << page;
    }
}

}  // namespace
