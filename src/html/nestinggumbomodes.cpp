// The insertion modes of the HTML5 tree builder that the scan follows: what
// each does with a start tag, an end tag and text.

#include "html/nestinggumbo.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace Quillmere::Html::Internal {

namespace {

// What "in body" does with a start tag: the groups of tags its rules treat
// alike, Other for the rest.
enum class StartRule : uint8_t {
    // Other has to stay first: a value-initialised table is filled with zeros, so a tag that no
    // assign call names comes out as Other. EndRule relies on the same order.
    Other, Ignored, Block, Heading, Form, ListItem, Plaintext, Button, Anchor, Nobr, Formatting, Marker, Table,
    Void, Parameter, Rule, Isindex, Textarea, Xmp, RawText, Select, Option, RubyBase, RubyText, Foreign
};

// The same for an end tag.
enum class EndRule : uint8_t {
    Other, Ignored, Block, Form, Paragraph, ListItem, Definition, Heading, Formatting, Marker, Break
};

// Indexed by the tag's number and sized for the known tags; startRule and endRule check the range
// before they index it.
template <typename Rule>
using RuleTable = std::array<Rule, Known>;

// The default for Tags lets a braced list be passed, which could not be deduced, while the shared
// arrays such as headings deduce their own type. A tag assigned twice keeps the later rule.
template <typename Rule, typename Tags = std::initializer_list<Tag>>
void assign(RuleTable<Rule>& table, Rule rule, Tags const& tags)
{
    for (Tag tag : tags) table[tag] = rule;
}

// The table is built once, on the first call. A number at or past Known belongs to no known tag
// and gets Other, so unknown elements are opened like ordinary ones.
StartRule startRule(uint32_t tag)
{
    static RuleTable<StartRule> const table = [] {
        RuleTable<StartRule> t{};
        assign(t, StartRule::Ignored,
               {Html, Body, Frameset, Caption, Col, Colgroup, Frame, Head, Tbody, Td, Tfoot, Th, Thead, Tr});
        assign(t, StartRule::Block, blocks);
        assign(t, StartRule::Heading, headings);
        assign(t, StartRule::Form, {Form});
        assign(t, StartRule::ListItem, {Li, Dd, Dt});
        assign(t, StartRule::Plaintext, {Plaintext});
        assign(t, StartRule::Button, {Button});
        assign(t, StartRule::Anchor, {A});
        assign(t, StartRule::Nobr, {Nobr});
        // The formatting array without "a" and "nobr": those two first deal with an open element
        // of their own name, so they have rules of their own. For end tags the whole array shares
        // one rule.
        assign(t, StartRule::Formatting, {B, Big, Code, Em, Font, I, S, Small, Strike, Strong, Tt, U});
        assign(t, StartRule::Marker, {Applet, Marquee, Object});
        assign(t, StartRule::Table, {Table});
        assign(t, StartRule::Void, {Area, Br, Embed, Img, Image, Keygen, Wbr, Input});
        assign(t, StartRule::Parameter, {Menuitem, Param, Source, Track});
        assign(t, StartRule::Rule, {Hr});
        assign(t, StartRule::Isindex, {Isindex});
        assign(t, StartRule::Textarea, {Textarea});
        assign(t, StartRule::Xmp, {Xmp});
        assign(t, StartRule::RawText, {Iframe, Noembed});
        assign(t, StartRule::Select, {Select});
        assign(t, StartRule::Option, {Optgroup, Option});
        assign(t, StartRule::RubyBase, {Rb, Rtc});
        assign(t, StartRule::RubyText, {Rp, Rt});
        assign(t, StartRule::Foreign, {Math, Svg});
        return t;
    }();
    return tag < Known ? table[tag] : StartRule::Other;
}

EndRule endRule(uint32_t tag)
{
    static RuleTable<EndRule> const table = [] {
        RuleTable<EndRule> t{};
        assign(t, EndRule::Ignored, {Body, Html});
        // Not the same set as blocks: "button" ends like a block though its start tag has a rule
        // of its own, and "p" is absent because its end tag can make an element.
        assign(t, EndRule::Block,
               {Address, Article, Aside, Blockquote, Button, Center, Details, Dir, Div, Dl, Fieldset, Figcaption,
                Figure, Footer, Header, Hgroup, Listing, Main, Menu, Nav, Ol, Pre, Section, Summary, Ul});
        assign(t, EndRule::Form, {Form});
        assign(t, EndRule::Paragraph, {P});
        assign(t, EndRule::ListItem, {Li});
        assign(t, EndRule::Definition, {Dd, Dt});
        assign(t, EndRule::Heading, headings);
        assign(t, EndRule::Formatting, formatting);
        assign(t, EndRule::Marker, {Applet, Marquee, Object});
        assign(t, EndRule::Break, {Br});
        return t;
    }();
    return tag < Known ? table[tag] : EndRule::Other;
}

} // namespace

// True means the token is used up, not that it is to be processed again as in the mode methods.
// Callers inside a mode therefore return false after it.
bool NestingGumbo::inHead(Token& token)
{
    if (token.kind == Token::Start) {
        switch (token.tag) {
        case Base:
        case Basefont:
        case Bgsound:
        case Link:
        case Meta:
            insertHtml(token);
            pop();
            return true;
        case Title: raw(token, NestingTokenizer::State::Rcdata); return true;
        case Noframes:
        case Style: raw(token, NestingTokenizer::State::Rawtext); return true;
        case Script: raw(token, NestingTokenizer::State::Script); return true;
        case Template:
            // The marker keeps formatting elements opened outside the template from being reopened
            // inside it. The marker and the entry in _templateModes are both taken back by the
            // template's end tag below, so the pushes and pops must stay paired.
            insertHtml(token);
            marker();
            _mode = Mode::Template;
            _templateModes.push_back(Mode::Template);
            return true;
        default: return false;
        }
    }
    if (token.kind == Token::End && token.tag == Template) {
        // An end tag with no open template is still used up, so it never reaches the rules for
        // ordinary end tags.
        if (!templateOpen()) return true;
        generateAllImplied();
        popUntil(Template);
        clearToMarker();
        if (!_templateModes.empty()) _templateModes.pop_back();
        // Comes last because the mode is picked from the stack, which must already be without the
        // template.
        resetMode();
        return true;
    }
    return false;
}

// Returns false on each path: a body token is never processed again, even when its rule has
// changed _mode.
bool NestingGumbo::inBody(Token& token)
{
    if (token.kind == Token::Text) {
        if (token.content) reconstruct();
        // The builder takes text one character at a time, and for each
        // looks whether the last listed element is open, from the bottom
        // of the stack (unless it is foster parenting the text, which it
        // takes as a whole).
        if (!_list.empty() && _list.back().serial != 0 && !tableish())
            looked(token.length * live(), Steps::gumboVisit);
        return false;
    }
    if (inHead(token)) return false;
    if (token.kind == Token::Start) {
        startInBody(token);
        return false;
    }
    endInBody(token);
    return false;
}

// Runs the steps of the tag's rule. The order within a rule matters: a paragraph is closed before
// formatting elements are reopened, and both come before the new element is pushed. Elements that
// hold nothing are pushed and popped at once.
void NestingGumbo::startInBody(Token& token)
{
    switch (startRule(token.tag)) {
    case StartRule::Ignored:
        if (token.tag == Html) mergeIntoRoot(token);
        return;
    case StartRule::Block:
        closePInButtonScope();
        insertHtml(token);
        return;
    case StartRule::Heading:
        closePInButtonScope();
        // Looks at the current node alone: an h2 right inside an h1 closes the h1 and becomes its
        // sibling, but with a "b" open between them the h2 nests.
        if (_stack.back().space == Space::Html && among(_stack.back().name, headings)) pop();
        insertHtml(token);
        return;
    case StartRule::Form: startForm(token); return;
    case StartRule::ListItem: startListItem(token); return;
    case StartRule::Plaintext:
        closePInButtonScope();
        insertHtml(token);
        _tokens.state(NestingTokenizer::State::Plaintext, {});
        return;
    case StartRule::Button:
        // Buttons do not nest: one in scope is closed with what it holds. The reopening follows,
        // so formatting elements closed along with it come back before the new button.
        if (inScope(Button)) popUntil(Button);
        reconstruct();
        insertHtml(token);
        return;
    case StartRule::Anchor: startAnchor(token); return;
    case StartRule::Nobr: startNobr(token); return;
    case StartRule::Formatting:
        reconstruct();
        insertHtml(token);
        listFormatting(token);
        return;
    case StartRule::Marker:
        reconstruct();
        insertHtml(token);
        // From here to the marker, the list's older entries are out of reach, so formatting from
        // outside is not reopened inside the element. The matching end tag clears back to this
        // marker.
        marker();
        return;
    case StartRule::Table:
        closePInButtonScope();
        insertHtml(token);
        _mode = Mode::Table;
        return;
    // These reopen formatting elements first, since they count as content; "param", "source" and
    // the like enter below and leave the list alone.
    case StartRule::Void: reconstruct(); [[fallthrough]];
    case StartRule::Parameter:
        insertHtml(token);
        pop();
        return;
    case StartRule::Rule:
        closePInButtonScope();
        insertHtml(token);
        pop();
        return;
    case StartRule::Isindex: startIsindex(); return;
    case StartRule::Textarea: raw(token, NestingTokenizer::State::Rcdata); return;
    case StartRule::Xmp:
        closePInButtonScope();
        reconstruct();
        raw(token, NestingTokenizer::State::Rawtext);
        return;
    case StartRule::RawText: raw(token, NestingTokenizer::State::Rawtext); return;
    case StartRule::Select: startSelect(token); return;
    case StartRule::Option:
        // Closes an option only when it is the current node; one with another element open inside
        // it stays open and the new one nests.
        if (current(Option)) pop();
        reconstruct();
        insertHtml(token);
        return;
    // The exception is the one difference between the ruby rules: "rp" and "rt" may sit inside an
    // open "rtc", while "rb" and "rtc" close it.
    case StartRule::RubyBase: startRuby(token, None); return;
    case StartRule::RubyText: startRuby(token, Rtc); return;
    case StartRule::Foreign:
        reconstruct();
        insertForeign(token, token.tag == Math ? Space::Math : Space::Svg);
        return;
    case StartRule::Other: break;
    }
    reconstruct();
    insertHtml(token);
}

void NestingGumbo::mergeIntoRoot(Token const& token)
{
    // Unless a template is open, every attribute is looked for among the
    // root's (their names read) and added when it is new.
    if (templateOpen()) return;
    uint64_t names = 0;
    for (Attribute const& attribute : token.attributes) names += attribute.name.size();
    // Charged before the names are added, so the count uses the root's size as it was. With 4
    // names on the root and 2 new attributes whose names take 10 bytes together, the work is 4 *
    // (2 * gumboMergePair + 5).
    _tally.work(_rootNames.size() * (token.attributes.size() * Steps::gumboMergePair + names / 2));
    // The set drops names it already has, and lower case makes names that differ only in case
    // count once.
    for (Attribute const& attribute : token.attributes) _rootNames.insert(Toolbox::Ascii::lowered(attribute.name));
}

void NestingGumbo::startForm(Token const& token)
{
    // A _form of 0 means no form is remembered. A second form is dropped while one is remembered,
    // except inside a template. Each templateOpen call charges a look through the stack, so
    // reordering this test or saving its result changes the tally.
    if (_form != 0 && !templateOpen()) return;
    closePInButtonScope();
    insertHtml(token);
    // A form inside a template is not remembered, so _form goes on naming the one outside.
    if (!templateOpen()) _form = _stack.back().serial;
}

// Closes an earlier item that the new one ends. With div, ul, li, div on the stack, the LiStop
// bound is 2, the li, as a div does not stop the search; the li closes and the new one takes its
// place. With div, ul, li, ul the bound is 3, the inner ul, so nothing closes and the item nests.
void NestingGumbo::startListItem(Token const& token)
{
    uint32_t const name = token.tag;
    Scope const stop = name == Li ? LiStop : DdStop;
    int32_t const at = _stack.back().bound[stop];
    // Counts from the top down to the stopping element, that one included: 4 elements with the
    // stop at 2 make 2 looks. A bound below 0 counts as the root.
    looked(walked(_stack.size() - static_cast<size_t>(std::max(at, int32_t{0}))), Steps::gumboScope);
    if (at > 0) {
        Open const& node = _stack[static_cast<size_t>(at)];
        bool const same = name == Li ? html(node, Li) : (html(node, Dd) || html(node, Dt));
        if (same) {
            // The item's own name is excepted because "li", "dd" and "dt" are themselves implied
            // and would be popped here. The node is a reference into the stack and must not be
            // read after popUntil.
            generateImplied(node.name);
            popUntil(node.name);
        }
    }
    closePInButtonScope();
    insertHtml(token);
}

// An "a" listed after the last marker is ended before the new one opens. The adoption agency may
// leave its entry behind, so the list is searched again, and the leftover is taken off both the
// list and the stack; otherwise reconstruct would reopen it around the new link.
void NestingGumbo::startAnchor(Token const& token)
{
    if (lastAnchor() >= 0) {
        adoption(A);
        int32_t const li = lastAnchor();
        if (li >= 0) {
            // Read the serial before unlisting: afterwards the position no longer stands for this
            // entry, and the serial is what finds the element on the stack.
            uint32_t const element = _list[static_cast<size_t>(li)].serial;
            unlist(static_cast<size_t>(li));
            int32_t const si = stackIndex(element, A);
            if (si >= 0) drop(static_cast<size_t>(si));
        }
    }
    reconstruct();
    insertHtml(token);
    listFormatting(token);
}

void NestingGumbo::startNobr(Token const& token)
{
    // Reopening comes first so that a listed "nobr" that had been closed is back on the stack when
    // the scope is checked. The second reopening restores what the adoption agency closed.
    reconstruct();
    if (inScope(Nobr)) {
        adoption(Nobr);
        reconstruct();
    }
    insertHtml(token);
    listFormatting(token);
}

// Builds a whole small form from one tag: a form holding a rule, a label with an input inside, and
// another rule. The pushes and pops balance, so the stack ends as deep as it was once the
// paragraph is closed. The token's attributes are not used.
void NestingGumbo::startIsindex()
{
    if (_form != 0 && !templateOpen()) return;
    closePInButtonScope();
    pushMade(Form);
    if (!templateOpen()) _form = _stack.back().serial;
    pushMade(Hr);
    pop();
    // The editor's parser writes the label's text itself, with no
    // formatting elements reopened for it, and names the input.
    _tally.node(1, NestingTally::Part::text);
    _tally.node(1, NestingTally::Part::attribute);
    pushMade(Label);
    pushMade(Input);
    pop();
    pop();
    pushMade(Hr);
    pop();
    pop();
    // The form is already closed, so a later form start tag must not be turned away because of it.
    if (!templateOpen()) _form = 0;
}

void NestingGumbo::startSelect(Token const& token)
{
    reconstruct();
    insertHtml(token);
    // Tests the mode the select was met in, before replacing it. ColumnGroup is not listed because
    // inColumnGroup passes only html start tags on to inBody.
    _mode = (_mode == Mode::Table || _mode == Mode::Caption || _mode == Mode::TableBody || _mode == Mode::Row ||
             _mode == Mode::Cell)
                ? Mode::SelectInTable
                : Mode::Select;
}

void NestingGumbo::startRuby(Token const& token, uint32_t except)
{
    if (inScope(Ruby)) generateImplied(except);
    insertHtml(token);
}

void NestingGumbo::endInBody(Token& token)
{
    uint32_t const name = token.tag;
    switch (endRule(name)) {
    case EndRule::Ignored: return;
    case EndRule::Block:
        // An end tag with nothing to close in scope is dropped, so a stray one cannot close
        // elements beyond a table cell or another scope boundary.
        if (!inScope(name)) return;
        generateImplied();
        popUntil(name);
        return;
    case EndRule::Form: endForm(); return;
    case EndRule::Paragraph:
        // With no paragraph to close, the end tag makes an empty one, which closeP then closes at
        // once: the element counts though the text has no start tag for it.
        if (!inScope(P, ButtonScope)) pushMade(P);
        closeP();
        return;
    case EndRule::ListItem:
        // In this scope "ol" and "ul" are boundaries too, so an end tag in a nested list without
        // an item of its own leaves the outer item open.
        if (!inScope(Li, ListItem)) return;
        generateImplied(Li);
        popUntil(Li);
        return;
    case EndRule::Definition:
        if (!inScope(name)) return;
        generateImplied(name);
        popUntil(name);
        return;
    case EndRule::Heading: {
        bool any = false;
        // Any heading will do, not just the one named: the end tag of an h2 closes an open h1.
        // popUntilOneOf then closes the innermost heading on the stack.
        for (Tag heading : headings) any = any || inScope(heading);
        if (!any) return;
        generateImplied();
        popUntilOneOf(headings);
        return;
    }
    case EndRule::Formatting: adoption(name); return;
    case EndRule::Marker:
        // The editor's parser looks for them in table scope.
        if (!inScope(name, TableScope)) return;
        generateImplied();
        popUntil(name);
        clearToMarker();
        return;
    case EndRule::Break:
        // The end tag of "br" acts as a start tag would: it makes an element, inside the reopened
        // formatting elements.
        reconstruct();
        pushMade(Br);
        pop();
        return;
    case EndRule::Other: break;
    }
    int32_t const at = innermost(name);
    // The builder goes down the stack comparing each element with the end
    // tag, until it meets the element or a special one.
    looked(walked(_stack.size() - static_cast<size_t>(std::max({at, _stack.back().bound[Special], int32_t{0}}))),
           Steps::gumboEndWalk);
    if (at <= 0) return;
    // A special element above the match stops the walk, and the tag is ignored. With div, span,
    // div on the stack, the end tag of "span" finds it at 1 but the inner div is special at 2, so
    // nothing closes and one element was looked at.
    if (_stack.back().bound[Special] > at) return;
    generateImplied(name);
    while (static_cast<int32_t>(_stack.size()) > at) pop();
}

void NestingGumbo::endForm()
{
    if (!templateOpen()) {
        uint32_t const node = _form;
        // Forgotten even when the element turns out to be closed or out of scope, so a new form
        // can start after any form end tag outside a template.
        _form = 0;
        if (node == 0) return;
        int32_t const at = stackIndex(node, Form);
        // A form below the nearest scope boundary, such as one opened outside the current table
        // cell, stays open.
        if (at < 0 || at < _stack.back().bound[Default]) return;
        generateImplied();
        int32_t const again = stackIndex(node, Form);
        // Dropped rather than popped up to: elements still open inside the form stay open, and the
        // form remains their ancestor as a level.
        if (again > 0) drop(static_cast<size_t>(again));
        return;
    }
    // In a template, only a form that is the current node once the
    // implied end tags are generated is closed.
    if (!inScope(Form)) return;
    generateImplied();
    if (current(Form)) pop();
}

// Says where text would be foster parented. Captions and cells are not among these, as they hold
// content of their own.
bool NestingGumbo::tableish() const
{
    Open const& node = _stack.back();
    return node.space == Space::Html &&
           (node.name == Table || node.name == Tbody || node.name == Tfoot || node.name == Thead || node.name == Tr);
}

bool NestingGumbo::inTable(Token& token)
{
    if (token.kind == Token::Text) {
        // With an element of svg or math current (text in an integration
        // point of a table), the editor's parser keeps the text pending
        // and writes it out at the next token without reopening the
        // formatting elements when that token goes by the foreign rules
        // (a comment, an end tag), and reopens them later instead: not
        // followed, so what follows is not known to be safe to parse.
        // White space alone it writes out without reopening anything.
        if (_stack.back().space != Space::Html) {
            _breaks = token.solid;
            return false;
        }
        // White space directly in a table part reopens nothing and skips the walks inBody would
        // charge for it.
        if (tableish() && !token.solid) return false;
        return inBody(token);
    }
    if (token.kind == Token::Start) return startInTable(token);
    switch (token.tag) {
    case Table:
        if (!inScope(Table, TableScope)) return false;
        popUntil(Table);
        // After a nested table closes, the mode must fit what is around it, such as the cell of an
        // outer table.
        resetMode();
        return false;
    case Body:
    case Caption:
    case Col:
    case Colgroup:
    case Html:
    case Tbody:
    case Td:
    case Tfoot:
    case Th:
    case Thead:
    case Tr: return false;
    case Template: inHead(token); return false;
    default: return inBody(token);
    }
}

// Opens the parts of a table. A part the text left out is made first, and true sends the same
// token on to the new mode. A "td" right in a table makes a "tbody" here, then a "tr" in
// inTableBody, and opens at last in inRow: two made elements for one tag.
bool NestingGumbo::startInTable(Token& token)
{
    switch (token.tag) {
    case Caption:
        clearToTable();
        marker();
        insertHtml(token);
        _mode = Mode::Caption;
        return false;
    case Colgroup:
        clearToTable();
        insertHtml(token);
        _mode = Mode::ColumnGroup;
        return false;
    case Col:
        clearToTable();
        pushMade(Colgroup);
        _mode = Mode::ColumnGroup;
        return true;
    case Tbody:
    case Tfoot:
    case Thead:
        clearToTable();
        insertHtml(token);
        _mode = Mode::TableBody;
        return false;
    case Td:
    case Th:
    case Tr:
        clearToTable();
        pushMade(Tbody);
        _mode = Mode::TableBody;
        return true;
    case Table:
        // A table directly in a table ends the open one, and the token is read again to open a
        // sibling.
        if (!inScope(Table, TableScope)) return false;
        popUntil(Table);
        resetMode();
        return true;
    case Style:
    case Script:
    case Template: inHead(token); return false;
    case Input: {
        std::string_view const* type = token.attribute("type");
        // A hidden input stays in the table as a child that holds nothing; other inputs go by the
        // body rules, which reopen formatting elements.
        if (type != nullptr && equalsLower(*type, "hidden")) {
            insertHtml(token);
            pop();
            return false;
        }
        return inBody(token);
    }
    case Form:
        if (templateOpen() || _form != 0) return false;
        insertHtml(token);
        // The form is popped at once yet stays remembered, so later forms are ignored until a form
        // end tag. That tag finds no such element on the stack and merely clears _form.
        _form = _stack.back().serial;
        pop();
        return false;
    default: return inBody(token);
    }
}

bool NestingGumbo::inCaption(Token& token)
{
    // False when no caption is in table scope. Where the result is returned it doubles as the
    // answer to whether the token is to be processed again, this time by the table rules.
    auto close = [this]() {
        if (!inScope(Caption, TableScope)) return false;
        generateImplied();
        popUntil(Caption);
        clearToMarker();
        _mode = Mode::Table;
        return true;
    };
    if (token.kind == Token::End && token.tag == Caption) {
        close();
        return false;
    }
    if ((token.kind == Token::Start &&
         among(token.tag, std::array<Tag, 9>{Caption, Col, Colgroup, Tbody, Td, Tfoot, Th, Thead, Tr})) ||
        (token.kind == Token::End && token.tag == Table)) {
        return close();
    }
    if (token.kind == Token::End &&
        among(token.tag, std::array<Tag, 10>{Body, Col, Colgroup, Html, Tbody, Td, Tfoot, Th, Thead, Tr}))
        return false;
    return inBody(token);
}

bool NestingGumbo::inColumnGroup(Token& token)
{
    if (token.kind == Token::Text && token.blank) return false;
    if (token.kind == Token::Start && token.tag == Html) return inBody(token);
    if (token.kind == Token::Start && token.tag == Col) {
        insertHtml(token);
        pop();
        return false;
    }
    if (token.kind == Token::End && token.tag == Colgroup) {
        if (!current(Colgroup)) return false;
        pop();
        _mode = Mode::Table;
        return false;
    }
    if (token.kind == Token::End && token.tag == Col) return false;
    if ((token.kind == Token::Start || token.kind == Token::End) && token.tag == Template) {
        inHead(token);
        return false;
    }
    // In a template this mode can run with no "colgroup" open; the token is then dropped, since
    // there is nothing to close and no table to hand it to.
    if (!current(Colgroup)) return false;
    // The white space that leads the text stays in the column group, a
    // text of its own.
    if (token.kind == Token::Text) _tally.node(1, NestingTally::Part::text);
    pop();
    _mode = Mode::Table;
    return true;
}

bool NestingGumbo::inTableBody(Token& token)
{
    if (token.kind == Token::Start) {
        switch (token.tag) {
        case Tr:
            clearToTableBody();
            insertHtml(token);
            _mode = Mode::Row;
            return false;
        case Th:
        case Td:
            clearToTableBody();
            // The cell has no row, so one is made and the token goes on to inRow.
            pushMade(Tr);
            _mode = Mode::Row;
            return true;
        case Caption:
        case Col:
        case Colgroup:
        case Tbody:
        case Tfoot:
        case Thead:
            // Without an open body part, as can happen inside a template, the token is dropped
            // instead of popping some other element.
            if (!inScope(Tbody, TableScope) && !inScope(Thead, TableScope) && !inScope(Tfoot, TableScope))
                return false;
            clearToTableBody();
            pop();
            _mode = Mode::Table;
            return true;
        default: return inTable(token);
        }
    }
    if (token.kind == Token::End) {
        switch (token.tag) {
        case Tbody:
        case Tfoot:
        case Thead:
            if (!inScope(token.tag, TableScope)) return false;
            clearToTableBody();
            pop();
            _mode = Mode::Table;
            return false;
        case Table:
            if (!inScope(Tbody, TableScope) && !inScope(Thead, TableScope) && !inScope(Tfoot, TableScope))
                return false;
            // Closes just the body part; the token is processed again by inTable, which closes the
            // table itself.
            clearToTableBody();
            pop();
            _mode = Mode::Table;
            return true;
        case Body:
        case Caption:
        case Col:
        case Colgroup:
        case Html:
        case Td:
        case Th:
        case Tr: return false;
        default: return inTable(token);
        }
    }
    return inTable(token);
}

bool NestingGumbo::inRow(Token& token)
{
    // True when a row was open and is now closed, which is also the reason to process the token
    // again. The end tag of "tr" ignores the result, as its work is done. The end tag of "table"
    // unwinds one layer per pass: the row here, then the body part, then the table.
    auto endRow = [this]() {
        if (!inScope(Tr, TableScope)) return false;
        clearToRow();
        pop();
        _mode = Mode::TableBody;
        return true;
    };
    if (token.kind == Token::Start) {
        switch (token.tag) {
        case Th:
        case Td:
            clearToRow();
            insertHtml(token);
            _mode = Mode::Cell;
            // Cuts the cell off from formatting opened outside it; both ways of closing a cell in
            // inCell clear back to this marker.
            marker();
            return false;
        case Caption:
        case Col:
        case Colgroup:
        case Tbody:
        case Tfoot:
        case Thead:
        case Tr: return endRow();
        default: return inTable(token);
        }
    }
    if (token.kind == Token::End) {
        switch (token.tag) {
        case Tr: endRow(); return false;
        case Table: return endRow();
        case Tbody:
        case Tfoot:
        case Thead:
            if (!inScope(token.tag, TableScope)) return false;
            return endRow();
        case Body:
        case Caption:
        case Col:
        case Colgroup:
        case Html:
        case Td:
        case Th: return false;
        default: return inTable(token);
        }
    }
    return inTable(token);
}

bool NestingGumbo::inCell(Token& token)
{
    // Closes whichever of "td" and "th" is innermost, for tokens that end a cell without naming
    // it. Callers check the scope first, then return true so that inRow sees the token.
    auto closeCell = [this]() {
        generateImplied();
        popUntilOneOf(std::array<Tag, 2>{Td, Th});
        clearToMarker();
        _mode = Mode::Row;
    };
    if (token.kind == Token::End && (token.tag == Td || token.tag == Th)) {
        if (!inScope(token.tag, TableScope)) return false;
        generateImplied();
        popUntil(token.tag);
        clearToMarker();
        _mode = Mode::Row;
        return false;
    }
    if (token.kind == Token::Start &&
        among(token.tag, std::array<Tag, 9>{Caption, Col, Colgroup, Tbody, Td, Tfoot, Th, Thead, Tr})) {
        if (!inScope(Td, TableScope) && !inScope(Th, TableScope)) return false;
        closeCell();
        return true;
    }
    if (token.kind == Token::End && among(token.tag, std::array<Tag, 5>{Body, Caption, Col, Colgroup, Html}))
        return false;
    if (token.kind == Token::End && among(token.tag, std::array<Tag, 5>{Table, Tbody, Tfoot, Thead, Tr})) {
        // If the named part is not open around the cell, the tag is ignored and the cell stays
        // open.
        if (!inScope(token.tag, TableScope)) return false;
        closeCell();
        return true;
    }
    return inBody(token);
}

// Select scope works the other way round from the others: anything but "optgroup" and "option" is
// a boundary. The result lets inSelect send an input or textarea start tag round again once the
// select is closed.
bool NestingGumbo::endSelect()
{
    if (!inScope(Select, SelectScope)) return false;
    popUntil(Select);
    resetMode();
    return true;
}

bool NestingGumbo::inSelect(Token& token)
{
    if (token.kind == Token::Text) return false;
    if (token.kind == Token::Start) {
        switch (token.tag) {
        case Html: return inBody(token);
        case Option:
            if (current(Option)) pop();
            insertHtml(token);
            return false;
        case Optgroup:
            // The option goes first because it may sit inside the optgroup, which becomes current
            // only after that pop.
            if (current(Option)) pop();
            if (current(Optgroup)) pop();
            insertHtml(token);
            return false;
        // A select start tag inside a select acts as its end tag and opens nothing.
        case Select: endSelect(); return false;
        case Input:
        case Keygen:
        case Textarea: return endSelect();
        case Script:
        case Template: inHead(token); return false;
        default: return false;
        }
    }
    switch (token.tag) {
    case Optgroup:
        // Closes an option only when its parent is an optgroup, so that the next line can close
        // the group. The size check keeps the element below the top from being the root.
        if (current(Option) && _stack.size() > 2 && html(_stack[_stack.size() - 2], Optgroup)) pop();
        if (current(Optgroup)) pop();
        return false;
    case Option:
        if (current(Option)) pop();
        return false;
    case Select: endSelect(); return false;
    case Template: inHead(token); return false;
    default: return false;
    }
}

bool NestingGumbo::inSelectInTable(Token& token)
{
    static constexpr std::array<Tag, 8> parts = {Caption, Table, Tbody, Tfoot, Thead, Tr, Td, Th};
    if (token.kind == Token::Text || !among(token.tag, parts)) return inSelect(token);
    // Only end tags are checked: a part that is not open leaves the select alone, while a start
    // tag of a table part closes it in any case.
    if (token.kind == Token::End && !inScope(token.tag, TableScope)) return false;
    // Only an HTML "select" sets this mode; without one the parser would
    // pop its root.
    if (innermost(Select) <= 0) {
        _breaks = true;
        return false;
    }
    popUntil(Select);
    resetMode();
    return true;
}

// The first start tag that inHead does not take decides how the template's content is read. A "td"
// gives Row, and clearToRow stops at the template, so the cell opens right inside it with no row
// or body made.
bool NestingGumbo::inTemplate(Token& token)
{
    if (token.kind == Token::Text) return inBody(token);
    if (token.kind == Token::Start) {
        switch (token.tag) {
        case Base:
        case Basefont:
        case Bgsound:
        case Link:
        case Meta:
        case Noframes:
        case Script:
        case Style:
        case Template:
        case Title: inHead(token); return false;
        default: break;
        }
        Mode next = Mode::Body;
        switch (token.tag) {
        case Caption:
        case Colgroup:
        case Tbody:
        case Tfoot:
        case Thead: next = Mode::Table; break;
        case Col: next = Mode::ColumnGroup; break;
        case Tr: next = Mode::TableBody; break;
        case Td:
        case Th: next = Mode::Row; break;
        default: break;
        }
        // Replaced, not added: each open template keeps one entry, matching the single pop at its
        // end tag.
        if (!_templateModes.empty()) _templateModes.pop_back();
        _templateModes.push_back(next);
        _mode = next;
        return true;
    }
    if (token.tag == Template) inHead(token);
    return false;
}

} // namespace Quillmere::Html::Internal
