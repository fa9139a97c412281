#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// A cheap look at what a piece of HTML costs the parsers, taken from its
// text before any parser builds a tree of it: how deeply the tree nests, how
// many elements the tree builder makes on top of the text's own start tags,
// and how many nodes the tree holds in all. The HTML5 tree build, the
// selector matching of the style sheet and every walk over the tree cost
// more the deeper the tree is, the tree builder's repairs (formatting
// elements reopened in every paragraph, the adoption agency's copies) can
// make far more elements than the text has tags, and every node costs
// memory until the message is written, so hostile markup is turned away
// here, in time linear in its length.
//
// The scan follows the text as each parser that reads HTML here would: the
// HTML5 tree builder as the fragment parse of the editor uses it (the text
// as the content of a div), and libxml2's HTML parser in its two uses (a
// whole document, and a fragment with nothing implied). For each it keeps
// the parser's own stack of open elements: the tokenizer's states (comments,
// raw text, script escapes, attribute quoting), the elements each parser
// closes by itself (a long list of unclosed "p", "li", "td", "tr" or
// "option" stays flat), scopes, tables, "select", "svg" and "math", the
// list of active formatting elements with its reconstruction and the
// adoption agency. Each is a pass of its own: a scan follows the parsers
// it is asked for (Parsers), a parse those that read its text (a DOM parse
// its own mode's, the editor's tree the HTML5 parser's), the message's DOM
// every parser. The figures are the most of those followed, and each is an
// upper bound: no parser followed builds a deeper tree or more elements
// from the same text. Where a parser's behaviour is not followed exactly,
// the scan counts more, never less. Where libxml2 would read the text in
// a way the scan does not follow (a whole document that opens with the
// mark of UTF-16, UCS-4 or EBCDIC; a name in a declaration read while
// libxml2 converts broken UTF-8 to Latin-1; an encoding that a meta element
// names when libxml2 is left to pick one), the scan counts what any text of
// that length could make.
//
// The parsers followed are those of Debian 12: Gumbo 0.10.1 (libgumbo1
// 0.10.1+dfsg-5, linked) and libxml2 2.9.14 (2.9.14+dfsg-1.3~deb12u6,
// opened at run time). Another version may build some markup differently,
// so an upgrade of either is checked against the parsers it brings, not
// trusted: the tests "fuzz.htmlnesting" (every kept input and seed) and
// "myhtml_tests" (Nesting.FollowsTheParsers) parse the same texts with the
// libraries the build links and loads and fail where a tree is deeper, or
// holds more elements or nodes, than the scan says (and the latter also
// where the parsers build less deeply than the hand-counted figures, a
// change to look at).
// Run them after any upgrade of libgumbo1 or libxml2.
//
// The parse entries (Dom::Document and the editor's MyHTML::Container) run
// the scan themselves (admit()) and refuse what it refuses, so no tree is
// built of text it was not run on; a caller that scanned the text already
// hands its Verdict over instead of having it scanned again. A verdict
// names what it judged (the text's length and hash, the reading, the
// parsers followed), and a parse refuses one judged on anything else: a
// verdict reaches another text only through carry(), whose rule says which
// edits build the same trees.
//
// Levels: the number of elements open at once, the document's own "html",
// "head" and "body" at the bottom of the stack not counted ("<div><div>" is
// two, "<table><tr><td>" four: table, the implied tbody, tr and td; three
// to libxml2, which implies no tbody). Bounded for the editor's trees
// (maximum), not for libxml2's (unbounded).
// Elements: those a parser makes that stand for no start tag of the text
// (implied ones, reopened formatting elements, copies), over the whole text.
// Nodes: what a tree holds, each taking memory of its own: every element (of
// a start tag or made by the parser), every attribute (a copy's too), every
// text and every comment or declaration; the text's length bounds them no
// better than to one node for every few bytes ("<i></i>" is one). A copy
// also copies its attributes' names and values, which count as text does:
// a node for every bytesPerNode bytes of them.
// Work: the steps a parser takes while it reads and builds, about a
// nanosecond each (Internal::Steps weighs them, each within a factor of 3 of
// what the parsers spend): every byte read (a byte of text costs the HTML5
// parser, which hands its tree builder a token for each character, far
// more than libxml2), every token, attribute and reported error, whether
// it builds anything or not; for a start tag the comparisons of each
// attribute with those kept before it; for an html start tag those with
// the attributes the root has; for a formatting element its comparisons
// with the listed ones; for an end tag (and the checks of other tokens)
// the open elements looked at; for text the check of the formatting
// elements to reopen at every character; the adoption agency's walks;
// copies and character references. A parse's work grows faster than its
// text where a parser looks at many elements or attributes for each token;
// the work bounds that, and a parse's time with it.
//
// Stateless; safe from any thread (admit() charges the calling thread's
// request budget). A scan looks at that budget every so many tokens and
// throws Toolbox::Budget::Exceeded once it has ended (its deadline passed,
// say), so that no long text is scanned on for a request already answered.

namespace Quillmere::Html {

class Nesting {
public:
    // The most levels the editor's HTML5 parser may nest a piece of HTML.
    // Browsers stop nesting at a few hundred levels (Chromium's parser adds
    // anything below 512 levels as a sibling instead), and mail clients
    // render far less, so no message that anyone reads needs more; the
    // HTML5 tree builder reads a table's cells and rows as siblings
    // however their markup leaves them open, so ordinary markup stays far
    // below it.
    static constexpr size_t maximum = 1000;

    // libxml2's trees have no bound on their levels of their own. Its HTML
    // parser closes far less by itself than the HTML5 tree builder does (a
    // "font" left open in a table cell stays open across every row that
    // follows, three levels a row), so old, ordinary markup nests thousands
    // of levels deep to it. Nothing that walks its trees here takes a stack
    // frame for each level (libxml2's parser, writer and free, and the
    // program's walks, copies, style matching and writer), the style
    // matching remembers what it decided for each node and its ancestors,
    // and every level is an element: the nodes and the work a request may
    // spend bound its depth instead.
    static constexpr size_t unbounded = std::numeric_limits<size_t>::max();

    // The most levels the trees of each parser may nest: the editor's
    // (HTML5) trees and libxml2's. By default those of the parse entries
    // (maximum for the editor's, none for libxml2's); one number bounds both
    // alike. Intentionally copyable.
    struct Depths {
        constexpr Depths() : editor(maximum), libxml2(unbounded) {}
        constexpr Depths(size_t both) : editor(both), libxml2(both) {}

        size_t editor;
        size_t libxml2;
    };

    // The most elements a piece of HTML may make the tree builder add beyond
    // its own start tags. Sloppy markup costs a few per paragraph (an unclosed
    // "font" reopened in each); the bound keeps one tree in proportion to the
    // text that made it. What all the HTML of one request makes together is
    // bounded by its budget (Toolbox::Budget, charged by admit()).
    static constexpr size_t maximumElements = 100000;

    // The bytes of a text that cost a parse about as much as one node: a
    // parse reads plain text at some 60 nanoseconds a byte and builds a
    // node in some 4 microseconds, and cannot stop halfway, so admit()
    // charges a text at least one node for every so many bytes of it (a
    // long text of few nodes is as long to parse as many nodes).
    static constexpr size_t bytesPerNode = 64;
    // What a parser's tree takes for a node, about, with the records the
    // editor keeps beside the HTML5 parser's: what admit() counts a parse
    // to make before it begins.
    static constexpr size_t treeBytesPerNode = 256;

    // How libxml2 is told to read a text's bytes (Dom::Document's
    // encoding): as UTF-8, as every caller in the service does; in another
    // encoding it knows, where it reads ASCII as ASCII and, from the first
    // byte beyond ASCII it reads as a character, the rest as Latin-1; or
    // left to pick one, where a charset that a meta element names switches
    // it over. The editor's parser always reads UTF-8.
    enum class Reading { Utf8, Declared, Undeclared };

    // The parsers a scan follows, as a set of bits: the editor's HTML5
    // fragment parse (Gumbo, as MyHTML::Container reads), libxml2's parse of
    // a fragment with nothing implied and libxml2's parse of a whole
    // document (Dom::Document's two modes). Each costs a pass of its own.
    using Parsers = unsigned;
    static constexpr Parsers editor = 1;
    static constexpr Parsers libxml2Fragment = 2;
    static constexpr Parsers libxml2Document = 4;
    static constexpr Parsers allParsers = editor | libxml2Fragment | libxml2Document;

    // What the scan found: the most levels open at once, the elements made
    // beyond the start tags and the nodes built (see above). Intentionally
    // copyable.
    struct Bounds {
        size_t levels = 0;
        size_t elements = 0;
        size_t nodes = 0;
        // The steps of work the parser does while it builds (see above),
        // the copies of "a" elements the editor's parser makes with their
        // attributes (an attribute added to an "a" is built once more for
        // each: carry()).
        size_t work = 0;
        size_t anchorCopies = 0;
        // The nodes by what they are, for a reader that prices them apart:
        // elements of start tags (those made beyond them are `elements`),
        // attributes (copies' too), and texts and comments (the text of
        // copied attributes too).
        size_t tags = 0;
        size_t attributes = 0;
        size_t texts = 0;
        // The editor's parser (Gumbo) fails on the text and ends the
        // process, or reads svg or math in a table in a way the scan does
        // not follow (so that it may fail further on): the markup must never
        // reach it. The figures then count only the text before that point.
        bool breaksParser = false;
    };

    // What a scan found on one text under given limits: the bounds, the
    // problem text of the first check failed (as check() gives it), empty
    // when the text passed, and what it judged: the text's length and a hash
    // of its bytes, the reading and the parsers it followed. Only a scan
    // (or carry()) makes one. Intentionally copyable.
    class Verdict {
    public:
        // The bounds (a figure past its limit only known to be larger).
        Bounds const& bounds() const { return _bounds; }

        // The problem text; empty when the text passed.
        std::string const& problem() const { return _problem; }

        // Whether the text passed: within the limits, and (when the editor's
        // parser was followed) no markup that parser cannot build.
        bool passed() const { return _problem.empty(); }

        // The parsers followed, and the reading libxml2 was followed in.
        Parsers parsers() const { return _parsers; }
        Reading reading() const { return _reading; }

        // Whether this is the verdict on `text` read as `reading`, for
        // (at least) the parsers `parsers`. Reads the text once (several GB
        // a second).
        bool judges(std::string_view text, Reading reading, Parsers parsers) const;

    private:
        friend class Nesting;
        Verdict(Bounds const& bounds, std::string problem, std::string_view text, Reading reading, Parsers parsers);

        Bounds _bounds;
        std::string _problem;
        size_t _length;
        uint64_t _hash;
        Reading _reading;
        Parsers _parsers;
    };

    // One piece of an edit of a judged text (carry()): the bytes [begin,
    // end) of the judged text replaced by `text`.
    struct Rewrite {
        size_t begin;
        size_t end;
        std::string_view text;
    };

    // A parse entry's refusal of a text: what() is the verdict's problem
    // text (without the "HTML: " that callers put in front for the user).
    class Refused : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The bounds of `text` to the parsers `parsers` (the most of theirs;
    // breaksParser only when the editor's is among them). The scan stops as
    // soon as the levels of a parser's tree pass that parser's bound in
    // `levels`, the elements pass `elements`, the nodes pass `nodes` or the
    // work passes `work`; a figure that passed its limit is then only known
    // to be larger than it, and the others count only the text before that
    // point. Throws Toolbox::Budget::Exceeded once the calling thread's
    // request budget has ended, and std::bad_alloc; nothing else.
    static Bounds measure(std::string_view text, Depths levels = unbounded,
                          size_t elements = std::numeric_limits<size_t>::max(), Reading reading = Reading::Utf8,
                          size_t nodes = std::numeric_limits<size_t>::max(), Parsers parsers = allParsers,
                          size_t work = std::numeric_limits<size_t>::max());

    // The verdict on `text` under the limits `levels`, `elements`, `nodes`
    // and `work` (the defaults are those of the parse entries; no bound on
    // the nodes and the work), libxml2 reading it as `reading` says, for
    // the parsers `parsers`. Throws as measure() does.
    static Verdict judge(std::string_view text, Depths levels = Depths(), size_t elements = maximumElements,
                         Reading reading = Reading::Utf8, size_t nodes = std::numeric_limits<size_t>::max(),
                         Parsers parsers = allParsers, size_t work = std::numeric_limits<size_t>::max());

    // What a parse entry runs before the parsers `parsers` build a tree of
    // `text` read as `reading`: takes the verdict `given`, which must be one
    // on this very text and reading for (at least) those parsers (else it
    // throws std::logic_error: handing a verdict to a parse it was not made
    // for is a fault of the caller, never taken), or judges the text for
    // the parsers `judged` (`parsers` among them) when it is null, the scan
    // stopping once the nodes or the work pass what the request's budget
    // has left; throws Refused with the problem of a verdict that did not
    // pass; then charges the elements the parsers make beyond its start
    // tags, the nodes they build (at least one for every bytesPerNode bytes
    // of the text) and the work they do to the request's budget
    // (Toolbox::Budget::charge, rows elements, nodes and work), which throws
    // Toolbox::Budget::Exceeded past a limit (nodes and work past the
    // budget's are charged first, before the verdict's own problem, so that
    // a text too costly for what is left is refused by the budget's text
    // however it is refused otherwise), and looks at the memory of the work
    // it is done for with the tree counted in (Toolbox::Budget::making: the
    // nodes at treeBytesPerNode, and the text), which throws the budget's
    // problem where the tree would take that work past the memory limit.
    // Under a budget that has ended already (exceeded, or its
    // deadline passed), it throws that before any scan. Answers the verdict
    // taken. Never throws otherwise but std::bad_alloc.
    static Verdict admit(std::string_view text, Verdict const* given, Reading reading, Parsers parsers,
                         Parsers judged);

    // The verdict on `edited` for the parsers `parsers`, made from
    // `judged`, the verdict on `original`, without a scan: where `edited` is
    // `original` with `rewrites` applied (in order, none overlapping) and
    // each rewrite replaces a start tag by one of the same element or a
    // comment by another comment in a way that leaves every tree of those
    // parsers the same but for attribute values, attributes added (counted
    // as nodes) and comment texts. Tags and comments must each be one
    // token whose end both of libxml2's and the HTML5 tokenizer find at
    // the same place (quoted values, names of letters, digits and "-_:."),
    // written without NUL. For libxml2 the text is read as UTF-8 and is
    // UTF-8 without NUL, so that it reads every byte as it stands; for the
    // editor's parser the element is none whose attributes the tree builder
    // looks at (the formatting elements but "a", "font", "input", "isindex")
    // nor one it does not know. Nullopt when an edit is not of that kind:
    // the caller has the edited text scanned instead.
    // REQUIRES: for each parser of `parsers`, each rewrite replaces a start
    // tag (of an element in HTML's namespace, for the editor's parser) or a
    // comment as that parser reads `original`. Throws std::logic_error when
    // `judged` is not the verdict on `original` for `parsers`, or when
    // `edited` is not `original` with `rewrites` applied; std::bad_alloc.
    static std::optional<Verdict> carry(Verdict const& judged, std::string_view original, std::string_view edited,
                                        std::span<Rewrite const> rewrites, Parsers parsers);

    // What a piece of HTML is made of, as the HTML5 tokenizer that the
    // scan follows for the editor's parser reads it (without the tree
    // builder): its start tags, their attributes (with a value or without
    // one; a ">" inside a quoted value ends nothing), and its runs of text
    // and its comments. The text of script, style, title, textarea, xmp,
    // iframe, noembed, noframes and plaintext is read as their tokenizer
    // states read it (no tags in it). Intentionally copyable.
    struct Parts {
        size_t elements = 0, attributes = 0, texts = 0, comments = 0;
    };

    // The parts of `text`, in one pass of the tokenizer, which charges
    // nothing. Throws as measure() does.
    static Parts count(std::string_view text);

    // Whether `text` nests more than `limit` levels. Throws as measure()
    // does.
    static bool exceeds(std::string_view text, size_t limit = maximum);

    // The problem text for markup that nests more than `limit` levels:
    // "nested too deeply: more than " and the limit in decimal and " levels".
    static std::string problem(size_t limit = maximum);

    // The problem text for markup that makes more than `limit` elements:
    // "reopens too many elements: more than " and the limit in decimal.
    static std::string elementsProblem(size_t limit = maximumElements);

    // The problem text for markup that makes more than `limit` nodes (only a
    // judge() with a bound on them gives it): "makes too many nodes: more
    // than " and the limit in decimal.
    static std::string nodesProblem(size_t limit);

    // The problem text for markup whose parse takes more than `limit` steps
    // of work (only a judge() with a bound on them gives it): "takes more
    // than " and the limit in decimal and " steps to parse".
    static std::string workProblem(size_t limit);

    // The problem text for markup the editor's parser cannot build: "holds
    // markup the HTML parser cannot build: svg or math mixed into HTML
    // table, select or document parts".
    static std::string parserProblem();

    // Every check with the default limits, for every parser: "" for text
    // within them, else the problem text of the first one failed (markup
    // the parser cannot build, then depth, then elements). Throws as
    // measure() does.
    static std::string check(std::string_view text);
};

} // namespace Quillmere::Html
