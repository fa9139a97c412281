#pragma once

#include "html/document.h"

#include <optional>
#include <string>
#include <string_view>

// Carries the attribute edits of a parsed fragment back into the text it was
// parsed from, so that a fragment whose links were rewritten differs from
// that text in those values alone. Writing the tree instead would give the
// text as libxml2 repaired it: elements that a conditional comment leaves
// open for a later one closed, the prefix of VML names ("v:rect") gone, every
// attribute requoted, text at the top wrapped in a paragraph, and a newline
// after the last node.
//
// What is carried over: an attribute value set (written in the quotes the
// text had, with "&" and that quote as references), a value dropped (the
// bare name stays), an attribute removed (with the blanks before it), and an
// attribute added (written after the last one of its tag). Anything else
// (nodes added, removed or moved, text or names changed) cannot be, nor can
// an edit of an element whose tag is not found in the text: the caller then
// writes the tree. The result is checked before it is given: parsed again as
// a fragment it gives exactly the edited tree.
//
// Holds nothing; safe from several threads as long as each uses its own
// documents.

namespace Quillmere::Html::Dom {

class SourcePatch {
public:
    // The text `source` with the attribute edits of `edited` applied: source
    // itself when `edited` does not differ from `original`, nullopt when an
    // edit cannot be carried over (see above).
    // REQUIRES: original is the parse of source as Document(source.data(),
    // source.size(), "utf-8", false), or a copy of it, left as it was;
    // edited is the same parse, edited since. Throws what that constructor
    // throws.
    static std::optional<std::string> apply(std::string_view source, Document const& original,
                                            Document const& edited);

    // The same, with a fresh parse of `source` as the original.
    static std::optional<std::string> apply(std::string_view source, Document const& edited);
};

} // namespace Quillmere::Html::Dom
