#pragma once

#include "html/nesting.h"
#include "html/node.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// An HTML document over libxml2: parsed from text or made empty, walked and
// edited through the node handles, and written back as text.
//
// A Document either owns its tree (it parsed or made it, and frees it when
// destroyed) or borrows it (a view from Node::document(), which never frees
// anything). Moving passes ownership on and leaves the source empty; a
// Document is never copied, so exactly one object frees a tree.
//
// Writing (html(), write(), content()) reads the tree and never changes it.
// The text is written by the library's own writer (html/writer.h), as
// libxml2's HTML serialiser writes it but where an HTML5 parser would read
// that text otherwise: raw text only where HTML5 reads it raw, never ending
// its element early, a comment whose text would end it early when written
// between "<!--" and "-->" as Comment::escape makes it, and characters
// outside ASCII in UTF-8 where HTML decodes no references. In every text,
// comment, attribute value and identifier of the document type, each
// maximal subpart of a byte sequence that is no UTF-8 is written as U+FFFD.
//
// REQUIRES: libxml2 was initialised (XML::available()) before the first tree
// is made. Thread safety: one document is used by one thread at a time.

namespace Quillmere::Filter {
class Result;
}

namespace Quillmere::Html::Dom {

class Document : public Node {
public:
    // Parses HTML text in the encoding `encoding` (callers pass "utf-8"; a
    // name libxml2 does not know, or null, leaves the choice to the parser,
    // and a known one wins over a charset named by a meta element).
    // `full` parses a whole document (html, head and body are implied where
    // missing), false a fragment (nothing implied; several top-level nodes
    // stay side by side). Malformed markup never
    // fails: libxml2 repairs it silently. Nothing is loaded from outside and
    // no default document type is added. Null data or size 0 gives a new
    // empty document with libxml2's default document type node. Throws
    // std::runtime_error "HTML context could not be constructed" when
    // libxml2 cannot make its parser (also for text of 2 GiB or more).
    // Before it reads a byte, the text is scanned as libxml2 will read it in
    // this mode (Nesting::admit, which also charges the request's budget):
    // text the scan refuses throws Nesting::Refused with its problem
    // ("nested too deeply: more than 1000 levels", ...), and a request
    // budget passed throws Toolbox::Budget::Exceeded; no tree is built then.
    // The scan follows the parsers `judged` too (by default no other): with
    // Nesting::allParsers the text is refused as every parser here would
    // refuse it (markup the editor's parser cannot build included), and
    // charged as the one that builds the most; as the service reads all HTML.
    Document(char const* data, size_t size, char const* encoding, bool full, Nesting::Parsers judged = 0);

    // The same for text already scanned: `verdict` is Nesting::judge()'s on
    // these very bytes read as `encoding` says, for this mode's parser
    // (Nesting::libxml2Document or libxml2Fragment) at least, taken instead
    // of a second scan. Throws as above, and std::logic_error for a verdict
    // on anything else.
    Document(char const* data, size_t size, char const* encoding, bool full, Nesting::Verdict const& verdict);

    // A new empty HTML document with the given URI and public identifier of
    // its document type (either may be null).
    Document(char const* uri, char const* publicId);

    // An owner of `document`, a tree that nothing else frees (a copy made
    // with XML::copyDoc, for instance); null gives an empty object.
    static Document adopt(xmlDoc* document) { return Document(document, false); }

    // The same for a copy of a tree parsed from text: `verdict` is the
    // verdict of that text (verdict() of the document copied), kept for
    // whoever parses that text again (SourcePatch). Null keeps none.
    static Document adopt(xmlDoc* document, Nesting::Verdict const* verdict);

    // A view of `document` that never frees it.
    static Document view(xmlDoc* document) { return Document(document, true); }

    Document(Document const&) = delete;
    Document& operator=(Document const&) = delete;

    // Takes over the tree (and its ownership) of `other`, which is left empty.
    Document(Document&& other) noexcept;
    Document& operator=(Document&& other) noexcept;

    // Frees the tree when this object owns it (XML::releaseDoc: a tree in
    // an arena is left to the arena's reset, unwalked).
    ~Document() override;

    // The libxml2 document; null for an empty object.
    xmlDoc* doc() const { return reinterpret_cast<xmlDoc*>(_node); }

    // True for a view that never frees the tree.
    bool borrowed() const { return _borrowed; }

    // The scan's verdict on the text the tree was parsed from (or that of
    // the tree copied, see adopt()); null for a tree made otherwise. A parse
    // of the same text may take it, and Nesting::carry() makes one of it for
    // an edited text that builds the same tree.
    Nesting::Verdict const* verdict() const { return _verdict ? &*_verdict : nullptr; }

    // The whole document as HTML text (document type included when the tree
    // has one), as libxml2's HTML serialiser writes it
    // (htmlDocContentDumpFormatOutput); `format` is its formatting flag.
    // Characters outside ASCII in text and attribute values come out as
    // named references of HTML 4 where one exists, else as decimal
    // references; elsewhere (raw text, comments, names) in UTF-8. Empty for
    // an empty object.
    // Throws only std::bad_alloc.
    std::string html(bool format) const;

    // The same text written into `result` (appended with `stable` false, in
    // blocks of 16 KiB) instead of a string of its own, so that a caller may
    // encode or keep it as it comes. Each block counts against the current
    // request's answer and looks at its budget (toolbox/budget.h), so that
    // the writing stops with Budget::Exceeded once the budget is passed.
    // Nothing is written for an empty object. Passes what `result` throws;
    // what was written stays written, and nothing is ever said on standard
    // error. REQUIRES: result is not null.
    void write(bool format, Filter::Result* result) const;

    // Every top-level node except document types, written one after the
    // other as libxml2's HTML serialiser writes them
    // (htmlNodeDumpFormatOutput), in UTF-8: the text form of a parsed
    // fragment, its leading or trailing text and comments included.
    std::string content() const;

    // True when the tree holds nothing but document type nodes (or there is
    // no tree).
    bool empty() const;

    // Whether a document parsed from the `size` bytes at `data` as UTF-8
    // (either form) may hold an attribute whose value is exactly `value`;
    // false only when none can, which a caller may take instead of parsing.
    // It cannot when `value` is printable ASCII (not empty), the text is
    // UTF-8 without control bytes, `value` is not in it, and no character
    // reference of the text can stand for an ASCII character of `value`:
    // every other byte of the text reaches an attribute value as itself or
    // as a character outside ASCII. Never throws.
    static bool mayHoldValue(char const* data, size_t size, char const* value);

    // The same for several values at once, reading the text once: false
    // only when none of them can be such a value.
    static bool mayHoldValue(char const* data, size_t size, std::vector<char const*> const& values);

protected:
    // A view (borrowed true) or the owner (borrowed false) of `document`.
    Document(xmlDoc* document, bool borrowed) : Node(reinterpret_cast<xmlNode*>(document)), _borrowed(borrowed) {}

private:
    // The tree parsed, and the verdict it was parsed with.
    explicit Document(std::pair<xmlDoc*, std::optional<Nesting::Verdict>> parsed);

    bool _borrowed = false;
    std::optional<Nesting::Verdict> _verdict;
};

} // namespace Quillmere::Html::Dom
