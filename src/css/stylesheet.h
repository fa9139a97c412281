#pragma once

#include "css/atblock.h"
#include "css/block.h"
#include "css/import.h"
#include "css/rule.h"
#include "html/document.h"
#include "html/node.h"

#include <list>

// A parsed style sheet, and the inlining of its rules into the "style"
// attributes of an HTML document.
//
// The sheet starts empty; append() parses text into it, as often as needed
// (one piece per "style" element, say); a piece continues where the previous
// one stopped. Parsing never fails: "@import" statements before the first
// rule become imports, "@media", "@page", "@font-face" and other at-rules are
// kept as text, everything else starts a rule; tokens that fit nowhere are
// dropped or become part of a rule that selects nothing.
//
// inlinize() copies the declarations of the rules into every element that
// they select (see Element for the cascade); imports and at-rules are not
// used, and the document's "style" elements stay as they are. The sheet is
// not changed: one parsed sheet serves any number of documents, and
// inlinize() may run on several documents from several threads at once.
// Nothing of the sheet stays referenced by a document.
//
// Document and Node are the HTML tree's types (Html::Dom::Document,
// Html::Dom::Node). Owns its parts. Neither copyable nor movable.

namespace Quillmere::CSS {

template <typename Document, typename Node>
class Stylesheet : public Block {
public:
    Stylesheet() = default;

    // Always answers itself.
    Block* process(int token, char const* text, size_t length) override;

    // The imports (empty), the rules and the at-rules, each group in its
    // order, without separators. Rules whose every selector was dropped are
    // left out.
    std::string toString() const override;

    // Writes the matching declarations into every element of `document`.
    // Elements that no rule reaches are not touched. Each distinct "style"
    // text is read once per call and its reading shared, read only, by the
    // elements that carry it (Internal::Cascade); nothing of it outlives the
    // call. Throws only what the scanner throws for an element's own style
    // (out of memory).
    // REQUIRES: nothing else holds an inline style of the document's
    // elements open (Html::Dom::Element::css), whose write-back would
    // replace the result.
    void inlinize(Document& document) const;

    std::list<Import> const& imports() const { return _imports; }
    std::list<Rule<Node>> const& rules() const { return _rules; }
    std::list<AtBlock> const& atBlocks() const { return _atBlocks; }

private:
    std::list<Import> _imports;
    std::list<Rule<Node>> _rules;
    std::list<AtBlock> _atBlocks;
    Block* _current = nullptr;
};

extern template class Stylesheet<Html::Dom::Document, Html::Dom::Node>;

} // namespace Quillmere::CSS
