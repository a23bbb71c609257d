// SPDX-License-Identifier: MIT
// The README and the guides under docs/ point at each other and at files of the tree: every such link
// must reach a file that is there, and a link to a heading must reach a heading of that name, or a
// reader following it lands nowhere after the next move of a file or a renamed section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

// The text with fenced code blocks and code spans blanked out, newlines kept so that offsets still
// give line numbers: a link or heading shown as code ("# 1. build" in a shell example) is none.
std::string withoutCode(const std::string &text)
{
    std::string prose = text;
    bool fenced = false;
    std::size_t start = 0;
    while (start < prose.size()) {
        std::size_t end = prose.find('\n', start);
        if (end == std::string::npos)
            end = prose.size();
        const std::string line = prose.substr(start, end - start);
        const std::size_t indent = line.find_first_not_of(' ');
        const bool fence = indent != std::string::npos && line.compare(indent, 3, "```") == 0;
        if (fence || fenced)
            std::replace_if(
                prose.begin() + static_cast<std::ptrdiff_t>(start), prose.begin() + static_cast<std::ptrdiff_t>(end),
                [](char c) { return c != '\n'; }, ' ');
        if (fence)
            fenced = !fenced;
        start = end + 1;
    }
    // A code span may run over a line end inside its paragraph. (Searched by hand: GCC 12's
    // std::regex warns in the sanitizer build.)
    std::size_t open = prose.find('`');
    while (open != std::string::npos) {
        const std::size_t close = prose.find('`', open + 1);
        if (close == std::string::npos)
            break;
        for (std::size_t k = open; k <= close; ++k)
            if (prose[k] != '\n')
                prose[k] = ' ';
        open = prose.find('`', close + 1);
    }
    return prose;
}

// A line's heading text: one to six #, then spaces or tabs, then the title, whose closing spaces,
// tabs and #s are dropped; nothing when the line is no heading.
std::optional<std::string> headingTitle(const std::string &line)
{
    const std::size_t hashes = line.find_first_not_of('#');
    if (hashes == 0 || hashes == std::string::npos || hashes > 6 || (line[hashes] != ' ' && line[hashes] != '\t'))
        return std::nullopt;
    const std::size_t from = line.find_first_not_of(" \t", hashes);
    if (from == std::string::npos)
        return std::string();
    const std::size_t to = line.find_last_not_of(" \t#");
    return to == std::string::npos || to < from ? std::string() : line.substr(from, to - from + 1);
}

// Whether a link's target names a scheme ("https:", "mailto:"): a web or mail address.
bool hasScheme(const std::string &target)
{
    if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0])))
        return false;
    for (const char c : target) {
        if (c == ':')
            return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-')
            return false;
    }
    return false;
}

// The anchors a Markdown file's headings get on GitHub: lower case, punctuation dropped, spaces as
// hyphens, and a repeated one numbered. A line in a fenced code block ("# 1. build" in a shell
// example) is no heading.
std::set<std::string> anchorsOf(const std::string &text)
{
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    std::istringstream lines(text);
    bool fenced = false;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent != std::string::npos && line.compare(indent, 3, "```") == 0)
            fenced = !fenced;
        const std::optional<std::string> title = headingTitle(line);
        if (fenced || !title)
            continue;
        std::string slug;
        for (unsigned char c : *title) {
            if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)
                slug += static_cast<char>(std::tolower(c));
            else if (c == ' ')
                slug += '-';
        }
        const int repeat = seen[slug]++;
        anchors.insert(repeat == 0 ? slug : slug + "-" + std::to_string(repeat));
    }
    return anchors;
}

// Every relative link of the Markdown file at path that reaches no file, or no heading of its target,
// as "line: target".
std::vector<std::string> brokenLinks(const fs::path &path)
{
    const std::string text = testing_support::readFile(path.string());
    const std::string prose = withoutCode(text);
    std::vector<std::string> broken;
    for (std::size_t at = prose.find("]("); at != std::string::npos; at = prose.find("](", at + 1)) {
        // ](target) with no space in target
        const std::size_t end = prose.find(')', at + 2);
        if (end == std::string::npos || end == at + 2)
            continue;
        const std::string target = prose.substr(at + 2, end - at - 2);
        if (target.find_first_of(" \t\n\r\f\v") != std::string::npos)
            continue;
        if (hasScheme(target))
            continue;  // a web address or mail address: not a file of this tree
        const std::size_t hash = target.find('#');
        const std::string file = target.substr(0, hash);
        const fs::path reached = file.empty() ? path : path.parent_path() / file;
        bool found = fs::exists(reached);
        if (found && hash != std::string::npos && reached.extension() == ".md")
            found = anchorsOf(testing_support::readFile(reached.string())).count(target.substr(hash + 1)) != 0;
        if (!found) {
            const auto line = std::count(prose.begin(), prose.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
            broken.push_back(std::to_string(line) + ": " + target);
        }
    }
    return broken;
}

// The checker itself on a small tree of its own: it must tell a good link from each kind of bad one,
// or the test of the real documents below would pass on anything.
TEST(DocumentLinks, TheCheckerFindsEachKindOfBrokenLinkAndNoGoodOne)
{
    const fs::path tree = fs::path(paths::scratch) / "docs-links";
    fs::remove_all(tree);
    fs::create_directories(tree / "docs");
    std::ofstream(tree / "docs" / "guide.md") << "# The guide\n\n## Try it out\n\n## Try it out\n";
    std::ofstream(tree / "LICENSE") << "MIT\n";
    std::ofstream(tree / "README.md")
        << "# Read me\n\n"
           "[guide](docs/guide.md), [licence](LICENSE), [top](#read-me),\n"
           "[a heading](docs/guide.md#try-it-out), [its twin](docs/guide.md#try-it-out-1),\n"
           "[over a line\nend](docs/guide.md), [web](https://example.org/x.md),\n"
           "[gone](docs/missing.md), [no heading](docs/guide.md#nowhere), [self](#nowhere)\n"
           "`[as code](docs/missing.md)`\n"
           "```\n[in a block](docs/missing.md)\n# not a heading\n```\n"
           "[not a heading either](#not-a-heading)\n";
    EXPECT_EQ(brokenLinks(tree / "README.md"),
              (std::vector<std::string>{"7: docs/missing.md", "7: docs/guide.md#nowhere", "7: #nowhere",
                                        "13: #not-a-heading"}));
}

TEST(DocumentLinks, EveryRelativeLinkInTheReadmeAndTheGuidesReachesAFileOfTheTree)
{
    const fs::path source = PICOAMP_SOURCE_DIR;
    std::vector<fs::path> documents = {source / "README.md"};
    for (const auto &entry : fs::directory_iterator(source / "docs"))
        if (entry.path().extension() == ".md")
            documents.push_back(entry.path());
    for (const fs::path &document : documents)
        for (const std::string &broken : brokenLinks(document))
            ADD_FAILURE() << fs::relative(document, source).string() << ":" << broken
                          << ": a link that reaches nothing";
}

}  // namespace
