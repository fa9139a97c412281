#pragma once

#include "css/atblock.h"
#include "css/block.h"
#include "css/import.h"
#include "css/rule.h"
#include "html/document.h"
#include "html/node.h"

#include <list>
#include <memory>
#include <mutex>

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
// used, and the document's "style" elements stay as they are. The rules are
// filed for the elements they may select once, by the first inlinize()
// after the last change, and that filing serves every later one. One
// parsed sheet serves any number of documents, and inlinize() may run on
// several documents from several threads at once. Nothing of the sheet
// stays referenced by a document.
//
// Document and Node are the HTML tree's types (Html::Dom::Document,
// Html::Dom::Node). Owns its parts. Neither copyable nor movable.

namespace Quillmere::CSS {

namespace Internal {

// The rules of a sheet filed by what they demand of an element (see the
// source).
template <typename Node>
class RuleIndex;

// The filing of a sheet's rules, made by its first inlinize() after a
// change and shared by the runs that use it, with the lock that guards its
// making. A sheet moved elsewhere leaves its filing behind: the next
// inlinize() makes it anew.
template <typename Node>
struct Filing {
    std::mutex lock;
    std::shared_ptr<RuleIndex<Node> const> index;

    Filing() = default;
    Filing(Filing&&) noexcept {}
    Filing& operator=(Filing&&) noexcept
    {
        index.reset();
        return *this;
    }
};

} // namespace Internal

template <typename Document, typename Node>
class Stylesheet : public Block {
public:
    Stylesheet() = default;

    // Always answers itself. Drops the filing of the rules, which the next
    // inlinize() makes anew.
    Block* process(int token, char const* text, size_t length) override;

    // The imports (empty), the rules and the at-rules, each group in its
    // order, without separators. Rules whose every selector was dropped are
    // left out.
    std::string toString() const override;

    // Writes the matching declarations into every element of `document`.
    // Elements that no rule reaches are not touched. Each distinct "style"
    // text is read once per call and its reading shared, read only, by the
    // elements that carry it, and the text written for each distinct pair of
    // selecting rules and own style is composed once and written again for
    // the elements of the same pair (Internal::Cascade). The texts composed
    // by a call that went through are kept with the filing of the rules, up
    // to a budget, for later calls to write again; the readings are not.
    // Throws only what the scanner throws for an element's own style (out
    // of memory).
    // REQUIRES: nothing else holds an inline style of the document's
    // elements open (Html::Dom::Element::css), whose write-back would
    // replace the result.
    void inlinize(Document& document) const;

    std::list<Import> const& imports() const { return _imports; }
    std::list<Rule<Node>> const& rules() const { return _rules; }
    std::list<AtBlock> const& atBlocks() const { return _atBlocks; }

private:
    // The filing of the rules, made here when there is none yet.
    std::shared_ptr<Internal::RuleIndex<Node> const> filedRules() const;

    std::list<Import> _imports;
    std::list<Rule<Node>> _rules;
    std::list<AtBlock> _atBlocks;
    Block* _current = nullptr;
    mutable Internal::Filing<Node> _filing;
};

extern template class Stylesheet<Html::Dom::Document, Html::Dom::Node>;

} // namespace Quillmere::CSS
