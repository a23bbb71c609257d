// SPDX-License-Identifier: MIT
// docs/architecture.md says which rooms of the tree each room includes from, so that a newcomer can
// read one part knowing only those below it. An include added without a look at that table would
// quietly make two parts depend on each other; here the table is held to the tree, and the tree to
// having no cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Rooms = std::map<std::string, std::set<std::string>>;

std::string textOf(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The rooms of the tree's top level that are one room each.
bool topLevel(const std::string &room)
{
    return room == "console" || room == "tap" || room == "rpc" || room == "lan";
}

// The room a path of the tree lies in: sim/bus/bus.h is in sim/bus, console/console.h in console,
// tap/api.cpp in tap, rpc/xdr.h in rpc.
std::string roomOf(const std::string &path)
{
    const auto first = path.find('/');
    if (first == std::string::npos)
        return {};
    const std::string top = path.substr(0, first);
    if (topLevel(top))
        return top;
    const auto second = path.find('/', first + 1);
    return second == std::string::npos ? std::string() : path.substr(0, second);
}

// Each room of the code's folders with the other rooms its files include from.
Rooms includesOfTheTree(const fs::path &source)
{
    Rooms rooms;
    for (const char *top : {"gpib", "console", "lan", "rpc", "sim", "tap", "tools"})
        for (const auto &entry : fs::recursive_directory_iterator(source / top)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp" && extension != ".inc"))
                continue;
            const std::string room = roomOf(fs::relative(entry.path(), source).generic_string());
            if (room.empty())
                continue;
            std::istringstream lines(textOf(entry.path()));
            for (std::string line; std::getline(lines, line);) {
                const std::string directive = "#include \"";
                if (line.rfind(directive, 0) != 0)
                    continue;
                const std::string included = roomOf(line.substr(directive.size(), line.rfind('"') - directive.size()));
                rooms[room];
                if (!included.empty() && included != room)
                    rooms[room].insert(included);
            }
        }
    return rooms;
}

// The code spans of a table cell: "`bus`, `config` (and `x`)" gives bus, config and x.
std::vector<std::string> spansOf(const std::string &cell)
{
    std::vector<std::string> spans;
    for (std::size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open + 1)) {
        const std::size_t close = cell.find('`', open + 1);
        if (close == std::string::npos)
            break;
        spans.push_back(cell.substr(open + 1, close - open - 1));
        open = close;
    }
    return spans;
}

// The rooms table of docs/architecture.md: a room of sim/ may name its neighbours without "sim/".
Rooms includesOfTheTable(const std::string &document)
{
    Rooms rooms;
    const auto section = document.find("## The rooms and what they depend on");
    if (section == std::string::npos)
        return rooms;
    std::istringstream lines(document.substr(section));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("## ", 0) != 0) {
        if (line.rfind("| `", 0) != 0)
            continue;
        std::vector<std::string> cells;
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');)
            cells.push_back(cell);
        if (cells.size() < 3)
            continue;
        for (const std::string &room : spansOf(cells[0])) {
            rooms[room];
            for (const std::string &used : spansOf(cells[2]))
                rooms[room].insert(used.find('/') == std::string::npos && !topLevel(used) ? "sim/" + used : used);
        }
    }
    return rooms;
}

// The rooms on a cycle of includes, as "a -> b -> a"; empty when there is none.
std::string cycleIn(const Rooms &rooms)
{
    std::map<std::string, int> state;  // 1 on the current path, 2 done
    std::vector<std::string> path;
    std::string found;
    std::function<void(const std::string &)> visit = [&](const std::string &room) {
        state[room] = 1;
        path.push_back(room);
        const auto uses = rooms.find(room);
        if (uses != rooms.end())
            for (const std::string &used : uses->second) {
                if (!found.empty())
                    break;
                if (state[used] == 1) {
                    for (auto k = std::find(path.begin(), path.end(), used); k != path.end(); ++k)
                        found += *k + " -> ";
                    found += used;
                } else if (state[used] == 0) {
                    visit(used);
                }
            }
        path.pop_back();
        state[room] = 2;
    };
    for (const auto &[room, uses] : rooms)
        if (found.empty() && state[room] == 0)
            visit(room);
    return found;
}

TEST(Rooms, TheCycleFinderNamesTheRoomsOnACycleAndNoneOnAChain)
{
    EXPECT_EQ(cycleIn({{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}), "");
    EXPECT_EQ(cycleIn({{"a", {"b"}}, {"b", {"c"}}, {"c", {"b"}}}), "b -> c -> b");
    EXPECT_EQ(
        includesOfTheTable("## The rooms and what they depend on\n\n| Room | x | y |\n|---|---|---|\n"
                           "| `sim/bus` | b | `common`, `gpib/api` |\n"
                           "| `tools/a`, `tools/b` | t | `sim/bus` (and `gpib/api`) |\n## Next\n| `x` | | `y` |\n"),
        (Rooms{{"sim/bus", {"sim/common", "gpib/api"}},
               {"tools/a", {"sim/bus", "gpib/api"}},
               {"tools/b", {"sim/bus", "gpib/api"}}}));
}

TEST(Rooms, TheArchitectureTableSaysWhatEachRoomIncludesAndTheRoomsFormNoCycle)
{
    const fs::path source = PICOAMP_SOURCE_DIR;
    const Rooms tree = includesOfTheTree(source);
    const Rooms table = includesOfTheTable(textOf(source / "docs" / "architecture.md"));
    ASSERT_FALSE(table.empty()) << "docs/architecture.md has no table of the rooms";
    for (const auto &[room, uses] : tree) {
        const auto said = table.find(room);
        if (said == table.end()) {
            ADD_FAILURE() << room << " is missing from the rooms table of docs/architecture.md";
            continue;
        }
        EXPECT_EQ(said->second, uses) << "what docs/architecture.md says " << room << " includes from";
    }
    for (const auto &[room, uses] : table)
        EXPECT_TRUE(tree.count(room) == 1) << room << " is in the rooms table but not in the tree";
    EXPECT_EQ(cycleIn(tree), "") << "rooms that include from each other";
}

}  // namespace
