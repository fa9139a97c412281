#pragma once

#include "html/nestingnames.h"
#include "html/nestingtally.h"
#include "html/nestingtokenizer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The HTML5 tree builder of the editor's parser (Gumbo 0.10.1) as the HTML
// scan (Html::Nesting) follows it: the fragment parse with a div for
// context, keeping only the stack of open elements (the levels) and the
// list of active formatting elements (what is reopened and copied: the
// elements made beyond the start tags). Where Gumbo builds markup in ways
// of its own or would fail on it, breaks() says so. It charges the tree
// builder's work as it goes: the elements of the stack and of the list each
// token makes the builder look at, the searches of the stack for scopes and
// end tags, the checks of new formatting elements against the listed ones,
// the attributes merged into the root, the adoption agency's walks and the
// copies it makes. Part of the scan.
//
// One builder reads one text on one thread; it points into the text and
// the tally, which must outlive it. Not copyable.

namespace Quillmere::Html::Internal {

// The scopes an element is looked for in, and the stops of the searches
// that "li", "dd" and "dt" make; Scopes counts them.
enum Scope : uint8_t { Default, ListItem, ButtonScope, TableScope, SelectScope, LiStop, DdStop, Special, HtmlElement, Scopes };

// The special elements, and those whose end tags are implied.
inline constexpr std::array<Tag, 80> specials = {
    Address, Applet, Area, Article, Aside, Base, Basefont, Bgsound, Blockquote, Body, Br, Button, Caption, Center,
    Col, Colgroup, Dd, Details, Dir, Div, Dl, Dt, Embed, Fieldset, Figcaption, Figure, Footer, Form, Frame, Frameset,
    H1, H2, H3, H4, H5, H6, Head, Header, Hgroup, Hr, Html, Iframe, Img, Input, Isindex, Li, Link, Listing, Marquee,
    Menu, Menuitem, Meta, Nav, Noembed, Noframes, Noscript, Object, Ol, P, Param, Plaintext, Pre, Script, Section,
    Select, Source, Style, Summary, Table, Tbody, Td, Template, Textarea, Tfoot, Th, Thead, Title, Tr, Track, Ul};

inline constexpr std::array<Tag, 10> implied = {Dd, Dt, Li, Option, Optgroup, P, Rb, Rp, Rt, Rtc};

// The formatting elements (those the list of active formatting elements
// holds), the headings, and the blocks: the start tags that close a "p" in
// button scope and open an element of their own in the body.
inline constexpr std::array<Tag, 14> formatting = {A, B, Big, Code, Em, Font, I, Nobr, S, Small, Strike, Strong, Tt, U};
inline constexpr std::array<Tag, 6> headings = {H1, H2, H3, H4, H5, H6};
inline constexpr std::array<Tag, 25> blocks = {Address, Article, Aside, Blockquote, Center, Details, Dir,
                                               Div,     Dl,      Fieldset, Figcaption, Figure, Footer, Header,
                                               Hgroup,  Main,    Menu,  Nav,        Ol,     P,       Section,
                                               Summary, Ul,      Pre,   Listing};

// What the rules ask of an HTML tag, looked up at once.
enum Flag : uint8_t { IsSpecial = 1, IsImplied = 2 };

inline uint8_t flags(uint32_t tag)
{
    static std::array<uint8_t, Known> const table = [] {
        std::array<uint8_t, Known> table{};
        for (Tag t : specials) table[t] |= IsSpecial;
        for (Tag t : implied) table[t] |= IsImplied;
        return table;
    }();
    return tag < Known ? table[tag] : 0;
}

class NestingGumbo {
public:
    // A builder over `text` that counts into `tally`; the stack holds the
    // fragment's root. REQUIRES: text and tally outlive the builder.
    NestingGumbo(std::string_view text, NestingTally& tally);

    NestingGumbo(NestingGumbo const&) = delete;
    NestingGumbo& operator=(NestingGumbo const&) = delete;

    // Whether the editor's parser fails on the text read so far (or builds
    // it in ways of its own that the scan does not follow).
    bool breaks() const { return _breaks; }

    // Reads the text to its end, or until the tally is over a limit or the
    // parser would fail.
    void run();

private:
    // The insertion modes the scan follows ("text" for raw text and RCDATA).
    enum class Mode { Body, Table, Caption, ColumnGroup, TableBody, Row, Cell, Select, SelectInTable, Template, Text };

    // One element of the stack of open elements, with the nearest boundary
    // of each scope at or below it.
    struct Open {
        uint32_t name;
        Space space;
        bool integration; // an HTML integration point
        uint32_t serial;
        std::array<int32_t, Scopes> bound;
        // Taken off the parser's stack while it stays an ancestor of the
        // current node: a level, and nothing else.
        bool ghost = false;
        // In svg or math, the start tag's text an end tag must match.
        uint32_t written = None;

        // The number the element is found by among the open ones.
        uint32_t found() const { return space == Space::Html ? name : written; }
    };

    // One entry of the list of active formatting elements.
    struct Entry {
        uint32_t serial; // 0: a marker
        uint32_t name;
        uint32_t key;
    };

    // --- the stack

    // Whether `open` is the HTML element `name` (and on the stack).
    bool html(Open const& open, uint32_t name) const
    {
        return !open.ghost && open.space == Space::Html && open.name == name;
    }

    // Whether the current node is the HTML element `name`.
    bool current(uint32_t name) const { return html(_stack.back(), name); }

    // Whether `e` bounds `scope` (ends the search for an element in it).
    bool boundary(Open const& e, Scope scope) const
    {
        bool const h = e.space == Space::Html;
        bool const base = (h && (e.name == Applet || e.name == Caption || e.name == Html || e.name == Table ||
                                 e.name == Td || e.name == Th || e.name == Marquee || e.name == Object ||
                                 e.name == Template)) ||
                          (e.space == Space::Math && (e.name == Mi || e.name == Mo || e.name == Mn ||
                                                      e.name == Ms || e.name == Mtext || e.name == AnnotationXml)) ||
                          (e.space == Space::Svg && (e.name == ForeignObject || e.name == Desc || e.name == Title));
        switch (scope) {
        case Default: return base;
        case ListItem: return base || (h && (e.name == Ol || e.name == Ul));
        case ButtonScope: return base || (h && e.name == Button);
        case TableScope: return h && (e.name == Html || e.name == Table || e.name == Template);
        case SelectScope: return !(h && (e.name == Optgroup || e.name == Option));
        case LiStop:
            return (h && e.name == Li) || (special(e) && !(h && (e.name == Address || e.name == Div || e.name == P)));
        case DdStop:
            return (h && (e.name == Dd || e.name == Dt)) ||
                   (special(e) && !(h && (e.name == Address || e.name == Div || e.name == P)));
        case Special: return special(e);
        case HtmlElement: return h;
        case Scopes: break;
        }
        return false;
    }

    // Charges `steps` of work for each of `count` elements looked at.
    void looked(size_t count, uint64_t steps) { _tally.work(static_cast<uint64_t>(count) * steps); }

    // The elements on the parser's own stack: the ghosts are levels of the
    // tree, not elements the parser looks at.
    size_t live() const { return _stack.size() - _ghosts; }

    // The elements a walk over `entries` of the stack looks at: no more
    // than the parser's own stack holds.
    size_t walked(size_t entries) const { return std::min(entries, live()); }

    // Whether `e` is in the special category.
    static bool special(Open const& e)
    {
        if (e.ghost) return false;
        switch (e.space) {
        case Space::Html: return (flags(e.name) & IsSpecial) != 0;
        case Space::Math:
            return e.name == Mi || e.name == Mo || e.name == Mn || e.name == Ms || e.name == Mtext ||
                   e.name == AnnotationXml;
        // The editor's parser does not count "title" in svg among them.
        case Space::Svg: return e.name == ForeignObject || e.name == Desc;
        }
        return false;
    }

    // The positions on the stack of the open elements found by `name`.
    std::vector<int32_t>& positions(uint32_t name, Space space)
    {
        size_t const key = name * 2 + (space == Space::Html ? 1 : 0);
        if (key >= _positions.size()) _positions.resize(std::max(key + 1, _names.count() * 2));
        return _positions[key];
    }

    // Records the elements from `from` up: their scope bounds and positions.
    void index(size_t from);

    // Forgets the positions of the elements from `from` up.
    void unindex(size_t from);

    // A number for a new element.
    uint32_t serial()
    {
        _onStack.push_back(0);
        _listed.push_back(0);
        return static_cast<uint32_t>(_onStack.size() - 1);
    }

    // Opens an element for a start tag.
    void push(uint32_t name, Space space, bool integration, uint32_t written = None);

    // An element the text has no start tag for.
    void pushMade(uint32_t name);

    // Closes the current element (never the root).
    void pop();

    // Takes the element at `at` off the stack: the tree keeps it as an
    // ancestor of everything above it, so below the current node it stays
    // as a level.
    void drop(size_t at);

    // Takes the element at `at` off the stack and out of the tree's way.
    void removeAt(size_t at);

    // Puts `open` on the stack at `at`.
    void insertAt(size_t at, Open open);

    // The innermost HTML element `name`, or -1.
    int32_t innermost(uint32_t name);

    // Whether the HTML element `name` is in `scope`.
    bool inScope(uint32_t name, Scope scope = Default);

    // The position of the element `serial` (an HTML `name`), or -1.
    int32_t stackIndex(uint32_t serial, uint32_t name);

    // Pops up to and including the innermost HTML element `name`.
    void popUntil(uint32_t name);

    // The same for the innermost of `names`.
    template <size_t N>
    void popUntilOneOf(std::array<Tag, N> const& names)
    {
        int32_t at = -1;
        for (Tag name : names) at = std::max(at, innermost(name));
        if (at <= 0) return;
        while (static_cast<int32_t>(_stack.size()) > at) pop();
    }

    // Closes current elements whose end tags are implied, but `except`.
    void generateImplied(uint32_t except = None);

    // The same, thoroughly (as a template's end tag does).
    void generateAllImplied();

    // Closes the paragraph in button scope.
    void closeP();

    // The same when there is one.
    void closePInButtonScope();

    // Closes elements until one of `names` is current.
    template <size_t N>
    void clearBackTo(std::array<Tag, N> const& names)
    {
        while (_stack.size() > 1 && !(_stack.back().space == Space::Html && among(_stack.back().name, names))) pop();
    }

    // The table contexts: table, body and row.
    void clearToTable() { clearBackTo(std::array<Tag, 3>{Table, Template, Html}); }
    void clearToTableBody() { clearBackTo(std::array<Tag, 5>{Tbody, Tfoot, Thead, Template, Html}); }
    void clearToRow() { clearBackTo(std::array<Tag, 3>{Tr, Template, Html}); }

    // Whether a template is open.
    bool templateOpen()
    {
        // The builder looks through the whole stack.
        looked(live(), Steps::gumboScope);
        return innermost(Template) >= 0;
    }

    // --- the list of active formatting elements

    // The entry of the element `serial` in the list, or -1.
    int32_t listIndex(uint32_t serial) const;

    // Takes the entry at `at` off the list.
    void unlist(size_t at);

    // Adds a marker to the list.
    void marker()
    {
        _list.push_back(Entry{0, None, 0});
        _runs.emplace_back();
    }

    // Adds the entry of a formatting element at `at` in the list.
    void enlist(size_t at, Entry entry);

    // What the run of the list after the last marker holds: the entries,
    // and for each formatting tag its entries, their attributes and the
    // bytes of their values.
    struct Run {
        uint64_t entries = 0;
        std::array<uint64_t, 14> tagged{};
        std::array<uint64_t, 14> attributes{};
        std::array<uint64_t, 14> values{};
    };

    // Counts the entry of `entry` in or out of the last run.
    void tally(Entry const& entry, bool in);

    // A copy of the listed element `key` of the tag `name` made: its work,
    // the copies of its attributes' text (nodes), and a copied "a".
    void copied(uint32_t name, uint32_t key);

    // The entry of the last "a" after the last marker, or -1.
    int32_t lastAnchor() const;

    // Takes the entries off the list up to and including the last marker.
    void clearToMarker();

    // The number of the tag and attributes of `token`: alike elements share it.
    uint32_t key(Token const& token);

    // Adds the element just pushed for `token` to the list (at most three
    // identical ones after the last marker).
    void listFormatting(Token const& token);

    // Reopens the formatting elements of the list that were closed.
    void reconstruct();

    // One round of the adoption agency's outer loop: the formatting element
    // and the furthest block (their serials), the bookmark in the list, and
    // whether an element was taken off the list this far down (it then
    // stays on the stack where it is in the tree: what is taken off the
    // stack below it stays its ancestor).
    struct Adoption {
        uint32_t element;
        uint32_t block;
        int32_t bookmark;
        bool kept;
    };

    // The adoption agency for an end tag (or the start tag of "a" or "nobr")
    // of the formatting element `subject`, as the editor's parser runs it:
    // when no entry of that name follows the last marker, nothing happens.
    void adoption(uint32_t subject);

    // One round of its outer loop; false when the agency ends.
    bool adopt(uint32_t subject);

    // The inner loop of a round, from the furthest block (at `furthest` on
    // the stack) down to the formatting element: copies of the formatting
    // elements between them take their places.
    void climb(Adoption& round, size_t furthest);

    // The copy of the formatting element goes below the furthest block's
    // children, and in the formatting element's place in the list.
    void relocate(uint32_t subject, Adoption& round);

    // --- insertion

    // Opens an HTML element for `token`.
    void insertHtml(Token const& token);

    // Opens an element of svg or math for `token`.
    void insertForeign(Token const& token, Space space);

    // Inserts a raw-text or RCDATA element and reads its text.
    void raw(Token const& token, NestingTokenizer::State state);

    // Picks the insertion mode anew from the stack.
    void resetMode();

    // --- dispatch: true to process the token again

    // Hands the token to the HTML or the foreign rules.
    bool dispatch(Token& token);

    // The rules for foreign content.
    bool foreign(Token& token);

    // The rules of the current insertion mode.
    bool inMode(Token& token);

    // The start tags "in head" handles from the body and table modes; false
    // for any other token.
    bool inHead(Token& token);

    // The insertion modes (false, or true to process the token again).
    bool inBody(Token& token);

    // The start tags of "in body", and its steps.
    void startInBody(Token& token);
    void startForm(Token const& token);
    // An html start tag: its attributes merged into the root's.
    void mergeIntoRoot(Token const& token);
    void startListItem(Token const& token);
    void startAnchor(Token const& token);
    void startNobr(Token const& token);
    void startIsindex();
    void startSelect(Token const& token);
    // "rb" and "rtc" (`except` None), "rp" and "rt" (`except` Rtc).
    void startRuby(Token const& token, uint32_t except);

    // The end tags of "in body", and the step of "form".
    void endInBody(Token& token);
    void endForm();

    // Whether the current node is a table or a part that holds rows.
    bool tableish() const;

    // "in table", and its start tags.
    bool inTable(Token& token);
    bool startInTable(Token& token);

    // The other modes.
    bool inCaption(Token& token);
    bool inColumnGroup(Token& token);
    bool inTableBody(Token& token);
    bool inRow(Token& token);
    bool inCell(Token& token);
    bool inSelect(Token& token);
    bool inSelectInTable(Token& token);
    bool inTemplate(Token& token);

    // Closes the select in select scope; false when there is none.
    bool endSelect();

    NestingNames _names;
    NestingTokenizer _tokens;
    NestingTally& _tally;
    std::vector<Open> _stack;
    size_t _ghosts = 0; // the ghosts on the stack
    std::vector<Entry> _list;
    std::vector<std::vector<int32_t>> _positions;
    std::vector<uint8_t> _onStack{0};
    std::vector<uint8_t> _listed{0};
    std::unordered_map<std::string, uint32_t> _keyNumbers;
    std::vector<uint32_t> _keys{0};
    // The number of attributes of each key: a copy of the element has as
    // many.
    std::vector<uint32_t> _keyAttributes{0};
    // The bytes of the values of each key, and those of its names and
    // values (what a copy copies).
    std::vector<uint64_t> _keyValues{0};
    std::vector<uint64_t> _keyText{0};
    // For each run of the list between markers, what it holds (the last one
    // is the one the check of a new formatting element walks).
    std::vector<Run> _runs{Run{}};
    // The names of the attributes the root has (html start tags merge
    // theirs, those it has not yet), in lower case.
    std::unordered_set<std::string> _rootNames;
    std::vector<Mode> _templateModes;
    Mode _mode = Mode::Body;
    Mode _original = Mode::Body;
    uint32_t _form = 0;
    // The editor's parser would fail on the text, or build it in a way the
    // scan does not follow (and so cannot tell whether it fails further on).
    bool _breaks = false;
};

} // namespace Quillmere::Html::Internal
