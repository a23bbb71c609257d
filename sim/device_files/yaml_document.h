// SPDX-License-Identifier: MIT
#pragma once
// The first YAML document of a text, read with libyaml, and read-only views of its nodes with the
// line each starts on. A text is refused whole, with the line and the reason, when it is no YAML or
// when it is built to exhaust whoever reads it: nesting, anchors and aliases are bounded before the
// document is built, since libyaml itself slows down quadratically with nesting and anchor count,
// and aliases make a small file stand for an enormous tree.
//
// A key written twice in one map is taken as Python's YAML reader takes it, which is what device
// files are written against: the last value wins, in the place of the first. The document lists
// each such key, for its reader to say so.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/common/result.h"

// libyaml's own types, declared here so that only yaml_document.cpp sees its header.
struct yaml_document_s;
struct yaml_node_s;

namespace sim {

class YamlNode {
public:
    // No node: what a map gives for a key it lacks, and the root of a text without a document.
    YamlNode() = default;

    explicit operator bool() const { return node_ != nullptr; }
    bool isMap() const;
    bool isSequence() const;
    bool isNull() const;         // no node, nothing written, or ~ / null / Null / NULL without quotes
    bool isScalar() const;       // a value written as text, not null
    bool isPlain() const;        // a scalar without quotes, whose type (number or text) its text decides
    std::string scalar() const;  // a scalar's text; empty for anything else
    int line() const;            // from 1; 0 for no node

    // The value of a map's key of that text (the last written, where it is written twice); no node
    // for a key the map lacks, and for anything but a map.
    YamlNode operator[](std::string_view key) const;

    struct Entry;
    // A map's, each key once, in the order of the keys' first appearance, with the key and value
    // last written for it; none for anything else.
    std::vector<Entry> entries() const;
    std::vector<YamlNode> items() const;  // a list's; none for anything else

private:
    friend class YamlDocument;
    YamlNode(const yaml_document_s *document, const yaml_node_s *node) : document_(document), node_(node) {}
    YamlNode at(int index) const;

    const yaml_document_s *document_ = nullptr;
    const yaml_node_s *node_ = nullptr;
};

struct YamlNode::Entry {
    YamlNode key;
    YamlNode value;
};

class YamlDocument {
public:
    // The text's first document (a text may hold more; the rest is not read), or why the text is
    // refused: "name:LINE: why", or "name: why" where no line applies.
    static Result<std::unique_ptr<YamlDocument>> read(std::string_view text, const std::string &name);

    // The document's top node; no node for a text without one (empty, or only comments).
    YamlNode root() const;

    // Keys written more than once in one map, by line: the key, the line of each later writing,
    // the line of its first.
    struct Duplicate {
        std::string key;
        int line = 0;
        int firstLine = 0;
    };
    const std::vector<Duplicate> &duplicates() const { return duplicates_; }

    // Beyond what any hand-written device file holds, far below what makes reading it slow.
    static constexpr std::size_t kMaxDepth = 64;
    static constexpr std::size_t kMaxAnchors = 1000;
    static constexpr std::size_t kMaxAliases = 10000;
    static constexpr std::size_t kMaxNodes = 1000000;  // each alias counted with all it stands for

private:
    explicit YamlDocument(std::string_view text);

    struct Free {
        void operator()(yaml_document_s *document) const;
    };
    bool check(std::string_view text);
    void load(std::string_view text);
    void findDuplicates();

    std::unique_ptr<yaml_document_s, Free> document_;
    std::vector<Duplicate> duplicates_;
    std::string error_;
    int errorLine_ = 0;
};

}  // namespace sim
