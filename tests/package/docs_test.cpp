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

// Source files and folders named in prose: the README, the guides, and the comments of the tree's
// own sources and build files. A name with a folder ("sim/calls/io.cpp", "tap/") must be there,
// from the top of the tree or from the naming file's folder; a file's name alone ("io.cpp") must be
// the name of a file somewhere in the tree. Names with a placeholder (KEY, NAME, *, <...>) and the
// build's outputs are no source's.
struct NamedPath {
    int line;
    std::string name;
};

bool pathCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' || c == '/';
}

std::vector<NamedPath> pathsNamedIn(const std::string &text, const std::set<std::string> &tops)
{
    std::vector<NamedPath> named;
    int line = 1;
    for (std::size_t at = 0; at < text.size();) {
        if (!pathCharacter(text[at])) {
            line += text[at] == '\n' ? 1 : 0;
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && pathCharacter(text[end]))
            ++end;
        const char before = at > 0 ? text[at - 1] : ' ';
        const char after = end < text.size() ? text[end] : ' ';
        std::string word = text.substr(at, end - at);
        at = end;
        while (!word.empty() && (word.back() == '.' || word.back() == '-'))
            word.pop_back();
        // Part of a longer name: a placeholder, an address, a variable's value, an option.
        if (std::string("*<>{}$%@:=~").find(before) != std::string::npos ||
            std::string("*<>{}$%@").find(after) != std::string::npos || word.find("..") != std::string::npos ||
            word.rfind("-", 0) == 0 || word.rfind("./", 0) == 0)
            continue;
        const std::size_t slash = word.find('/');
        const bool folder = slash != std::string::npos && slash > 0 && tops.count(word.substr(0, slash)) != 0;
        const std::string extension = fs::path(word).extension().string();
        // A file's name alone: only the tree's own kinds of source (a header's may be the system's;
        // a script's or a bench file's, a user's example).
        const bool file = slash == std::string::npos && (extension == ".cpp" || extension == ".inc") &&
                          word.size() > extension.size();
        // A placeholder in capitals: docs/man/PAGE.scd.
        bool placeholder = false;
        for (const auto &part : fs::path(word)) {
            const std::string stem = part.stem().string();
            placeholder = placeholder || (stem.size() >= 3 && std::all_of(stem.begin(), stem.end(), [](char c) {
                                              return std::isupper(static_cast<unsigned char>(c)) != 0;
                                          }));
        }
        if (placeholder)
            continue;
        if (folder || file)
            named.push_back({line, word});
    }
    return named;
}

// The comments of a source or build file, with blank lines where the code is: the line numbers stay.
std::string commentsOf(const fs::path &file)
{
    const std::string text = testing_support::readFile(file.string());
    const std::string extension = file.extension().string();
    const bool hashes = extension == ".py" || extension == ".cmake" || extension == ".sh" ||
                        file.filename() == "CMakeLists.txt" || file.parent_path().filename() == ".ci";
    std::string comments;
    std::istringstream lines(text);
    std::string line;
    bool block = false;
    while (std::getline(lines, line)) {
        std::string kept;
        if (hashes) {
            const std::size_t hash = line.find('#');
            if (hash != std::string::npos && line.find_first_not_of(" \t") == hash)
                kept = line.substr(hash);
        } else {
            // A marker after a quote is inside a string (or after one): not a comment's.
            const std::size_t quote = line.find('"');
            const std::size_t slashes = line.find("//");
            const std::size_t opens = line.find("/*");
            if (block || (opens != std::string::npos && quote > opens)) {
                kept = line;
                block = line.find("*/") == std::string::npos;
            } else if (slashes != std::string::npos && quote > slashes) {
                kept = line.substr(slashes + 2);
            }
        }
        comments += kept + "\n";
    }
    return comments;
}

struct Tree {
    fs::path root;
    std::set<std::string> tops;      // the top-level folders
    std::set<std::string> fileNames; // every file's name
};

Tree treeAt(const fs::path &root)
{
    Tree tree{root, {}, {}};
    for (const auto &entry : fs::directory_iterator(root))
        if (entry.is_directory() && entry.path().filename() != ".git" &&
            entry.path().filename().string().rfind("build", 0) != 0)
            tree.tops.insert(entry.path().filename().string());
    for (const std::string &top : tree.tops)
        for (const auto &entry : fs::recursive_directory_iterator(root / top))
            if (entry.is_regular_file())
                tree.fileNames.insert(entry.path().filename().string());
    for (const auto &entry : fs::directory_iterator(root))
        if (entry.is_regular_file())
            tree.fileNames.insert(entry.path().filename().string());
    return tree;
}

std::vector<std::string> missingPaths(const Tree &tree, const fs::path &file, const std::string &text)
{
    std::vector<std::string> missing;
    for (const NamedPath &named : pathsNamedIn(text, tree.tops)) {
        std::error_code error;
        const bool found = named.name.find('/') == std::string::npos
                               ? tree.fileNames.count(named.name) != 0
                               : fs::exists(tree.root / named.name, error) ||
                                     fs::exists(file.parent_path() / named.name, error);
        if (!found)
            missing.push_back(std::to_string(named.line) + ": " + named.name);
    }
    return missing;
}

TEST(DocumentPaths, TheCheckerFindsEachKindOfMissingSourceAndNoGoodOne)
{
    const fs::path tree = fs::path(paths::scratch) / "docs-paths";
    fs::remove_all(tree);
    fs::create_directories(tree / "sim" / "calls");
    fs::create_directories(tree / "docs");
    std::ofstream(tree / "sim" / "calls" / "io.cpp") << "// io\n";
    std::ofstream(tree / "sim" / "calls" / "calls.h")
        << "// The calls: io.cpp, sim/calls/io.cpp and sim/calls/, but not calls_io.cpp\n"
           "int x; // nor sim/calls/board.cpp.\n"
           "const char *y = \"sim/calls/strings.cpp is code, not a comment\";\n"
           "/* in a block: sim/gone.h\n   and on: sim/nothing/ */\n"
           "// sim/KEY.sock, windows.h, measure.py\n";
    std::ofstream(tree / "docs" / "guide.md")
        << "`sim/calls/io.cpp` and `build/sim/libgpib.so.0` (an output), bench-KEY.sock,\n"
           "sim/calls/*.cpp, `sim/<room>/x.cpp`, https://example.org/sim/x.cpp, and sim/calls/missing.cpp.\n";
    const Tree at = treeAt(tree);
    EXPECT_EQ(missingPaths(at, tree / "sim" / "calls" / "calls.h", commentsOf(tree / "sim" / "calls" / "calls.h")),
              (std::vector<std::string>{"1: calls_io.cpp", "2: sim/calls/board.cpp", "4: sim/gone.h", "5: sim/nothing/"}));
    EXPECT_EQ(missingPaths(at, tree / "docs" / "guide.md", testing_support::readFile((tree / "docs" / "guide.md").string())),
              (std::vector<std::string>{"2: sim/calls/missing.cpp"}));
}

TEST(DocumentPaths, EverySourceNamedInTheDocsAndCommentsIsThere)
{
    const Tree tree = treeAt(PICOAMP_SOURCE_DIR);
    std::vector<fs::path> documents = {tree.root / "README.md"};
    for (const auto &entry : fs::recursive_directory_iterator(tree.root / "docs"))
        if (entry.path().extension() == ".md" || entry.path().extension() == ".scd")
            documents.push_back(entry.path());
    for (const fs::path &document : documents)
        for (const std::string &missing : missingPaths(tree, document, testing_support::readFile(document.string())))
            ADD_FAILURE() << fs::relative(document, tree.root).string() << ":" << missing << ": names no file of the tree";
    const std::set<std::string> sources = {".cpp", ".h", ".inc", ".py", ".cmake", ".sh", ".c"};
    for (const std::string &top : tree.tops)
        for (const auto &entry : fs::recursive_directory_iterator(tree.root / top)) {
            const fs::path &file = entry.path();
            if (!entry.is_regular_file() ||
                (sources.count(file.extension().string()) == 0 && file.filename() != "CMakeLists.txt" &&
                 file.parent_path().filename() != ".ci"))
                continue;
            for (const std::string &missing : missingPaths(tree, file, commentsOf(file)))
                ADD_FAILURE() << fs::relative(file, tree.root).string() << ":" << missing
                              << ": a comment names no file of the tree";
        }
}

}  // namespace
