// SPDX-License-Identifier: MIT
#include "sim/device_files/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace sim {
namespace {

// Reads a YAML text in two passes, each with its own libyaml parser: check() walks the events and
// enforces the limits, and only if it succeeds does load() build the node tree and list the
// repeated keys. A pass that fails leaves its reason in error_ and errorLine_, which read() turns
// into the returned failure. YamlNode views hold plain pointers into the tree, so they must not
// outlive their YamlDocument. libyaml counts lines from 0, and the conversion here shifts them to
// count from 1.
int lineOf(const yaml_mark_t &mark)
{
    // One below the largest int, so that the + 1 cannot overflow.
    constexpr auto kLast = static_cast<std::size_t>(std::numeric_limits<int>::max() - 1);
    return static_cast<int>(std::min(mark.line, kLast)) + 1;
}

// A node without an anchor has a null pointer here and gets the empty name, which check() later
// reads as "no anchor".
std::string anchorName(const yaml_char_t *bytes)
{
    return bytes ? std::string(reinterpret_cast<const char *>(bytes)) : std::string();
}

// One parser over a text, freed however the reading ends.
class Parser {
public:
    // libyaml reads the caller's bytes in place, so the text must stay alive as long as the
    // parser.
    explicit Parser(std::string_view text) : text_(text), ready_(yaml_parser_initialize(&parser_) != 0)
    {
        if (ready_)
            yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    }
    ~Parser()
    {
        if (ready_)
            yaml_parser_delete(&parser_);
    }
    // A copy would delete the same libyaml parser a second time.
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    bool ready() const { return ready_; }
    yaml_parser_t *get() { return &parser_; }

    // The parser's reason for stopping, and its line.
    std::pair<int, std::string> failure() const
    {
        // Also covers a null problem, from which no string could be built below.
        if (!ready_ || parser_.error == YAML_MEMORY_ERROR || !parser_.problem)
            return {0, "not enough memory to read it"};
        std::string why = "YAML syntax error: " + std::string(parser_.problem);
        if (parser_.error == YAML_READER_ERROR) {
            // The reader counts bytes, not lines; up to its offset the text is still valid UTF-8.
            const std::size_t end = std::min(parser_.problem_offset, text_.size());
            const auto breaks = std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(end), '\n');
            return {static_cast<int>(std::min<std::ptrdiff_t>(breaks, std::numeric_limits<int>::max() - 1)) + 1, why};
        }
        if (parser_.context)
            why += ", " + std::string(parser_.context) + " that starts at line " +
                   std::to_string(lineOf(parser_.context_mark));
        return {lineOf(parser_.problem_mark), why};
    }

private:
    std::string_view text_;
    // Must stay declared before ready_: members are initialized in declaration order, and the
    // zeroing here would otherwise wipe the parser that ready_'s initializer has just set up.
    yaml_parser_t parser_{};
    bool ready_;
};

// Frees a libyaml event at the end of its scope, so every early return in check() releases the
// current one. held is set only once an event has been parsed.
struct Event {
    Event() = default;
    ~Event()
    {
        if (held)
            yaml_event_delete(&event);
    }
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    yaml_event_t event{};
    bool held = false;
};

// A list or map whose end has not come yet, and the nodes it holds so far.
struct OpenNode {
    // Starts at 1 for the list or map itself.
    std::size_t nodes = 1;
    std::string anchor;
};

struct Anchor {
    int line = 0;
    std::size_t nodes = 0;  // 0 while its node is still open
};

bool nullText(std::string_view text)
{
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

}  // namespace

bool YamlNode::isMap() const { return node_ && node_->type == YAML_MAPPING_NODE; }
bool YamlNode::isSequence() const { return node_ && node_->type == YAML_SEQUENCE_NODE; }

bool YamlNode::isNull() const
{
    if (!node_)
        return true;
    // Quotes make a difference: ~ is null, while "~" in quotes is a one-character text.
    if (node_->type != YAML_SCALAR_NODE || node_->data.scalar.style != YAML_PLAIN_SCALAR_STYLE)
        return false;
    return nullText(
        std::string_view(reinterpret_cast<const char *>(node_->data.scalar.value), node_->data.scalar.length));
}

bool YamlNode::isScalar() const { return node_ && node_->type == YAML_SCALAR_NODE && !isNull(); }
bool YamlNode::isPlain() const { return isScalar() && node_->data.scalar.style == YAML_PLAIN_SCALAR_STYLE; }

std::string YamlNode::scalar() const
{
    if (!isScalar())
        return {};
    // Built from the stored length, since a quoted scalar may contain a NUL through an escape.
    return std::string(reinterpret_cast<const char *>(node_->data.scalar.value), node_->data.scalar.length);
}

int YamlNode::line() const { return node_ ? lineOf(node_->start_mark) : 0; }

// libyaml links nodes by their position in one array, counted from 1. An index outside it, 0
// included, gives no node.
YamlNode YamlNode::at(int index) const
{
    const auto count = document_->nodes.top - document_->nodes.start;
    if (index < 1 || index > count)
        return {};
    return {document_, document_->nodes.start + (index - 1)};
}

YamlNode YamlNode::operator[](std::string_view key) const
{
    YamlNode found;
    if (!isMap())
        return found;
    // Runs to the end without stopping at a match, so that the last writing of a key wins.
    for (const yaml_node_pair_t *pair = node_->data.mapping.pairs.start; pair != node_->data.mapping.pairs.top;
         ++pair) {
        const YamlNode candidate = at(pair->key);
        if (candidate.isScalar() && candidate.scalar() == key)
            found = at(pair->value);
    }
    return found;
}

std::vector<YamlNode::Entry> YamlNode::entries() const
{
    std::vector<Entry> entries;
    if (!isMap())
        return entries;
    // Indexes stay valid while the vector grows, since entries are replaced but not removed. For
    // a: 1, b: 2, a: 3 the second a overwrites entry 0, and the result is a: 3, b: 2.
    std::map<std::string, std::size_t> seen;  // a key's text, its entry
    for (const yaml_node_pair_t *pair = node_->data.mapping.pairs.start; pair != node_->data.mapping.pairs.top;
         ++pair) {
        Entry entry{at(pair->key), at(pair->value)};
        if (entry.key.isScalar()) {
            const auto [earlier, first] = seen.emplace(entry.key.scalar(), entries.size());
            if (!first) {
                entries[earlier->second] = entry;
                continue;
            }
        }
        // Null, list and map keys are not compared with one another, so each of their pairs is
        // kept.
        entries.push_back(entry);
    }
    return entries;
}

std::vector<YamlNode> YamlNode::items() const
{
    std::vector<YamlNode> items;
    if (isSequence())
        for (const yaml_node_item_t *item = node_->data.sequence.items.start; item != node_->data.sequence.items.top;
             ++item)
            items.push_back(at(*item));
    return items;
}

void YamlDocument::Free::operator()(yaml_document_s *document) const
{
    // This frees the nodes but not the struct itself, which load() allocates with new semantics;
    // hence the delete after it.
    yaml_document_delete(document);
    delete document;
}

YamlDocument::YamlDocument(std::string_view text)
{
    if (check(text))
        load(text);
}

Result<std::unique_ptr<YamlDocument>> YamlDocument::read(std::string_view text, const std::string &name)
{
    std::unique_ptr<YamlDocument> document(new YamlDocument(text));
    if (!document->error_.empty())
        return failure(name + (document->errorLine_ > 0 ? ":" + std::to_string(document->errorLine_) : std::string()) +
                       ": " + document->error_);
    return document;
}

YamlNode YamlDocument::root() const
{
    if (!document_ || document_->nodes.start == document_->nodes.top)
        return {};
    // The root is the first node libyaml stores.
    return {document_.get(), document_->nodes.start};
}

// Walks the first document's events before libyaml builds it: how deep it nests, how many anchors
// and aliases it has, and how many nodes it stands for with every alias expanded. Each alias's node
// is already complete where it is named, so its size is known.
bool YamlDocument::check(std::string_view text)
{
    Parser parser(text);
    std::vector<OpenNode> open;
    std::map<std::string, Anchor> anchors;
    std::size_t aliases = 0;
    std::size_t total = 0;
    // Returns false so that a caller can record the error and leave in one statement.
    const auto fail = [this](int line, std::string why) {
        errorLine_ = line;
        error_ = std::move(why);
        return false;
    };
    // A complete node of that many nodes (more than one: an alias) in the node still open;
    // false when the document grows too large with it.
    const auto add = [&](std::size_t nodes) {
        // total grows for the whole document, while the innermost open node collects only its own
        // size, which a later alias to it will need.
        total += nodes;
        if (!open.empty())
            open.back().nodes += nodes;
        return total <= kMaxNodes;
    };
    const auto name = [&](const yaml_char_t *anchor, const yaml_mark_t &mark, std::size_t nodes) {
        if (!anchor)
            return true;
        // A scalar is registered with its final size of 1, a list or map with 0 until its end
        // event arrives. Refusing a second definition keeps one size for each name.
        const auto [found, added] = anchors.emplace(anchorName(anchor), Anchor{lineOf(mark), nodes});
        if (!added)
            return fail(lineOf(mark), "anchor &" + found->first + " is defined twice (first at line " +
                                          std::to_string(found->second.line) + ")");
        if (anchors.size() > kMaxAnchors)
            return fail(lineOf(mark),
                        "more than " + std::to_string(kMaxAnchors) + " anchors (&name), more than a device file has");
        return true;
    };
    const std::string tooLarge =
        "more than " + std::to_string(kMaxNodes) + " values with every alias expanded, more than a device file holds";
    if (!parser.ready())
        return fail(0, parser.failure().second);
    // The stream and document start events fall through to the default case; the first document
    // end, or the end of a stream without documents, finishes the walk.
    for (;;) {
        Event event;
        if (!yaml_parser_parse(parser.get(), &event.event)) {
            const auto [line, why] = parser.failure();
            return fail(line, why);
        }
        event.held = true;
        const yaml_event_t &e = event.event;
        const int line = lineOf(e.start_mark);
        switch (e.type) {
        case YAML_DOCUMENT_END_EVENT:
        case YAML_STREAM_END_EVENT: return true;
        case YAML_SCALAR_EVENT:
            if (!name(e.data.scalar.anchor, e.start_mark, 1))
                return false;
            if (!add(1))
                return fail(line, tooLarge);
            break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            // Tested before the push, so 64 levels may be open and the 65th is refused. Scalars
            // add no level.
            if (open.size() >= kMaxDepth)
                return fail(line, "nested more than " + std::to_string(kMaxDepth) +
                                      " levels deep, more than a device file is");
            const yaml_char_t *anchor =
                e.type == YAML_SEQUENCE_START_EVENT ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
            if (!name(anchor, e.start_mark, 0))
                return false;
            // Counted without add(), which would also credit the enclosing node. That node
            // receives the whole size, this 1 included, when the list or map closes, and would
            // count it twice.
            if (++total > kMaxNodes)
                return fail(line, tooLarge);
            open.push_back({1, anchorName(anchor)});
            break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
            if (open.empty())
                break;
            // In [a, [b, c]] the inner list closes with 3 nodes and hands them to the outer one,
            // which ends at 1 + 1 + 3 = 5, the same as the total.
            const OpenNode done = open.back();
            open.pop_back();
            // The size is now above 0, which is what allows aliases to this anchor from here on.
            if (!done.anchor.empty())
                anchors[done.anchor].nodes = done.nodes;
            // Its nodes are in the total already, counted as they came.
            if (!open.empty())
                open.back().nodes += done.nodes;
            break;
        }
        case YAML_ALIAS_EVENT: {
            const std::string alias = anchorName(e.data.alias.anchor);
            const auto found = anchors.find(alias);
            if (found == anchors.end())
                return fail(line, "alias *" + alias + " names no anchor &" + alias + " before it");
            // For &a [*a] the list is still open at the alias, so its size is 0. Without this test
            // the alias would add nothing and the cycle would pass unnoticed.
            if (found->second.nodes == 0)
                return fail(line, "alias *" + alias + " inside the node of its own anchor (line " +
                                      std::to_string(found->second.line) + "): a value that contains itself");
            if (++aliases > kMaxAliases)
                return fail(line, "more than " + std::to_string(kMaxAliases) +
                                      " aliases (*name), more than a device file has");
            // An alias costs the full size of its node, so nesting multiplies: with &a [1, 2] at 3
            // nodes, &b [*a, *a] counts 1 + 3 + 3 = 7, and each *b adds 7 more.
            if (!add(found->second.nodes))
                return fail(line, tooLarge);
            break;
        }
        default: break;
        }
    }
}

void YamlDocument::load(std::string_view text)
{
    // A fresh parser, because the one in check() has already consumed its input.
    Parser parser(text);
    auto document = std::make_unique<yaml_document_t>();
    // A failed load has freed what it had built; only a loaded document has nodes to free.
    if (!parser.ready() || !yaml_parser_load(parser.get(), document.get())) {
        const auto [line, why] = parser.failure();
        errorLine_ = line;
        error_ = why;
        return;
    }
    // Ownership moves to the deleter that also frees the nodes. This must precede
    // findDuplicates(), which reads document_.
    document_.reset(document.release());
    findDuplicates();
}

// Every map of the document once: a map an alias names again is the same node.
void YamlDocument::findDuplicates()
{
    // The node array is flat, so nested maps are reached without recursion.
    for (const yaml_node_t *node = document_->nodes.start; node != document_->nodes.top; ++node) {
        if (node->type != YAML_MAPPING_NODE)
            continue;
        const YamlNode map(document_.get(), node);
        std::map<std::string, int> seen;  // a key's text, the line of its first writing
        for (const yaml_node_pair_t *pair = node->data.mapping.pairs.start; pair != node->data.mapping.pairs.top;
             ++pair) {
            const YamlNode key = map.at(pair->key);
            // Skips the same keys that entries() leaves uncompared.
            if (!key.isScalar())
                continue;
            const auto [earlier, first] = seen.emplace(key.scalar(), key.line());
            if (!first)
                duplicates_.push_back({earlier->first, key.line(), earlier->second});
        }
    }
    std::stable_sort(duplicates_.begin(), duplicates_.end(),
                     [](const Duplicate &a, const Duplicate &b) { return a.line < b.line; });
}

}  // namespace sim
