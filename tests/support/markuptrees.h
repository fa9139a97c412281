#pragma once

// The trees the daemon's two HTML parsers build of a text, counted: for the
// tests and the fuzz target that hold the markup reader's counts against
// them. Gumbo's as the editor reads it (the text as the content of a div,
// its root not counted), libxml2's as a fragment read as UTF-8; each given
// the scan's verdict without limits, so that it builds whatever the text
// makes (markup the editor's parser cannot build at all builds nothing).

#include "html/document.h"
#include "html/markupreader.h"
#include "html/nesting.h"
#include "myhtml/fragment.h"
#include "myhtml/record.h"

#include <limits>
#include <string>
#include <vector>

namespace TestSupport::MarkupTrees {

struct Tree {
    size_t elements = 0;
    size_t nodes = 0;
};

inline Tree gumbo(std::string const& text)
{
    using Quillmere::Html::Nesting;
    using Quillmere::MyHTML::Internal::Kind;
    size_t constexpr none = std::numeric_limits<size_t>::max();
    Nesting::Verdict const verdict = Nesting::judge(text, none, none, Nesting::Reading::Utf8, none, Nesting::editor);
    Tree tree;
    if (!verdict.passed()) return tree;
    Quillmere::MyHTML::Fragment fragment(text, verdict);
    auto const& state = fragment.tree().state();
    for (size_t i = 1; i < state.count; ++i) {
        auto const& record = state.records[i];
        ++tree.nodes;
        if (record.kind != Kind::Element) continue;
        tree.nodes += record.attributeCount;
        ++tree.elements;
    }
    return tree;
}

inline Tree libxml2(std::string const& text)
{
    using Quillmere::Html::Nesting;
    size_t constexpr none = std::numeric_limits<size_t>::max();
    Nesting::Verdict const verdict =
        Nesting::judge(text, none, none, Nesting::Reading::Utf8, none, Nesting::libxml2Fragment);
    Quillmere::Html::Dom::Document document(text.data(), text.size(), "utf-8", false, verdict);
    Tree tree;
    if (document.doc() == nullptr) return tree;
    std::vector<xmlNode*> pending;
    for (xmlNode* child = document.doc()->children; child != nullptr; child = child->next) pending.push_back(child);
    while (!pending.empty()) {
        xmlNode* node = pending.back();
        pending.pop_back();
        ++tree.nodes;
        if (node->type != XML_ELEMENT_NODE) continue;
        ++tree.elements;
        for (xmlAttr const* attribute = node->properties; attribute != nullptr; attribute = attribute->next)
            ++tree.nodes;
        for (xmlNode* child = node->children; child != nullptr; child = child->next) pending.push_back(child);
    }
    return tree;
}

inline Tree built(std::string const& text, Quillmere::Html::MarkupReader::Parser parser)
{
    return parser == Quillmere::Html::MarkupReader::Parser::editor ? gumbo(text) : libxml2(text);
}

} // namespace TestSupport::MarkupTrees
