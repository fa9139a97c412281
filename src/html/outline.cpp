#include "html/outline.h"

#include "html/nestinggumbo.h"

#include <array>

namespace Quillmere::Html::Internal {

namespace {

// Elements with no content of their own in the body: opened and closed at
// once.
constexpr std::array<Tag, 17> voids = {Area,  Br,   Embed, Img,  Image, Keygen,   Wbr,     Input, Menuitem,
                                       Param, Source, Track, Base, Basefont, Bgsound, Link,  Meta};
// What the outline does not follow.
constexpr std::array<Tag, 16> lostTags = {Form,  Button, Applet, Marquee, Object, Isindex, Select, Option,
                                          Optgroup, Rb,  Rtc,    Rp,      Rt,     Math,    Svg,    Template};
// The parts of a table.
constexpr std::array<Tag, 9> tableParts = {Caption, Col, Colgroup, Tbody, Td, Tfoot, Th, Thead, Tr};

// What the outline's rules ask of a tag, looked up at once.
enum Kind : uint8_t { Formatting = 1, Heading = 2, Block = 4, Void = 8, Lost = 16, TablePart = 32 };

constexpr std::array<uint8_t, Known> kinds = [] {
    std::array<uint8_t, Known> t{};
    for (Tag tag : formatting) t[tag] |= Formatting;
    for (Tag tag : headings) t[tag] |= Heading;
    // The blocks of the body, and a table, which closes a "p" as they do.
    for (Tag tag : blocks) t[tag] |= Block;
    t[Table] |= Block;
    for (Tag tag : voids) t[tag] |= Void;
    for (Tag tag : lostTags) t[tag] |= Lost;
    for (Tag tag : tableParts) t[tag] |= TablePart;
    return t;
}();

uint8_t kind(uint32_t tag) { return tag < Known ? kinds[tag] : 0; }

bool isFormatting(uint32_t tag) { return (kind(tag) & Formatting) != 0; }
bool isTablePart(uint32_t tag)
{
    return tag == Table || tag == Tbody || tag == Thead || tag == Tfoot || tag == Tr || tag == Td || tag == Th ||
           tag == Colgroup;
}
bool isHeading(uint32_t tag) { return (kind(tag) & Heading) != 0; }
bool isSection(uint32_t tag) { return tag == Tbody || tag == Thead || tag == Tfoot; }
bool isSpecial(uint32_t tag) { return (flags(tag) & IsSpecial) != 0; }

// The boundaries of a scope (all HTML elements here: the outline gives up
// on svg and math).
bool bounds(uint32_t tag, bool listItem, bool button)
{
    switch (tag) {
    case Applet:
    case Caption:
    case Html:
    case Table:
    case Td:
    case Th:
    case Marquee:
    case Object:
    case Template: return true;
    case Ol:
    case Ul: return listItem;
    case Button: return button;
    default: return false;
    }
}

} // namespace

bool Outline::is(Open const& open, uint32_t tag, std::string_view name)
{
    if (open.tag != tag) return false;
    if (tag != Unknown) return true;
    // The editor's parser tells apart the few names it knows beyond the
    // Tags; every other name is one unknown tag to it.
    bool const known = NestingNames::gumboKnows(name);
    if (known != NestingNames::gumboKnows(open.name)) return false;
    if (!known) return true;
    return open.name.size() == name.size() && [&] {
        for (size_t i = 0; i < name.size(); ++i)
            if (lower(open.name[i]) != lower(name[i])) return false;
        return true;
    }();
}

bool Outline::operator==(Outline const& other) const
{
    if (_lost != other._lost || _stack.size() != other._stack.size()) return false;
    for (size_t i = 0; i < _stack.size(); ++i) {
        if (!is(_stack[i], other._stack[i].tag, other._stack[i].name)) return false;
    }
    return true;
}

void Outline::push(uint32_t tag, std::string_view name)
{
    if (_stack.size() >= deepest) return lose();
    _stack.push_back(Open{tag, name});
    if (isTablePart(tag)) ++_tables;
}

void Outline::pop()
{
    if (isTablePart(_stack.back().tag)) --_tables;
    _stack.pop_back();
}

void Outline::truncate(size_t at)
{
    for (size_t i = at; i < _stack.size(); ++i) {
        if (isTablePart(_stack[i].tag)) --_tables;
    }
    _stack.resize(at);
}

int64_t Outline::inScope(uint32_t tag, Scope scope) const
{
    for (size_t i = _stack.size(); i-- > 0;) {
        if (_stack[i].tag == tag) return static_cast<int64_t>(i);
        if (bounds(_stack[i].tag, scope == Scope::ListItem, scope == Scope::Button)) return -1;
    }
    return -1;
}

void Outline::popTo(size_t at)
{
    for (size_t i = at + 1; i < _stack.size(); ++i) {
        // Taken off the stack but not off the list of active formatting
        // elements: the builder reopens it at the next text.
        if (isFormatting(_stack[i].tag)) return lose();
    }
    truncate(at);
}

void Outline::closeParagraph()
{
    int64_t const at = inScope(P, Scope::Button);
    if (at >= 0) popTo(static_cast<size_t>(at));
}

void Outline::closeItem(uint32_t tag)
{
    for (size_t i = _stack.size(); i-- > 0;) {
        uint32_t const node = _stack[i].tag;
        bool const same = tag == Li ? node == Li : (node == Dd || node == Dt);
        if (same) return popTo(i);
        if (isSpecial(node) && node != Address && node != Div && node != P) return;
    }
}

int64_t Outline::cell() const
{
    for (size_t i = _stack.size(); i-- > 0;) {
        uint32_t const tag = _stack[i].tag;
        if (tag == Td || tag == Th) return static_cast<int64_t>(i);
        if (tag == Table || tag == Tr || isSection(tag) || tag == Colgroup) return -1;
    }
    return -1;
}

void Outline::closeCell()
{
    // What the cell holds goes with it: the formatting elements opened in
    // it leave the list with its marker.
    int64_t const at = cell();
    if (at >= 0) truncate(static_cast<size_t>(at));
}

bool Outline::inBody() const
{
    if (_tables == 0) return true;
    uint32_t const top = _stack.back().tag;
    return top != Table && top != Tr && top != Colgroup && !isSection(top);
}

bool Outline::admits(uint32_t needs) const
{
    if (!inBody()) return false;
    if ((needs & closesParagraph) != 0 && inScope(P, Scope::Button) >= 0) return false;
    if ((needs & closesHeading) != 0 && !_stack.empty() && isHeading(_stack.back().tag)) return false;
    if ((needs & (closesItem | closesDefinition | opensAnchor | opensNobr)) == 0) return true;
    for (size_t i = _stack.size(); i-- > 0;) {
        uint32_t const tag = _stack[i].tag;
        if ((needs & closesItem) != 0 && tag == Li) return false;
        if ((needs & closesDefinition) != 0 && (tag == Dd || tag == Dt)) return false;
        if ((needs & opensAnchor) != 0 && tag == A) return false;
        if ((needs & opensNobr) != 0 && tag == Nobr) return false;
    }
    return true;
}

void Outline::raw(uint32_t tag, std::string_view name, NestingTokenizer& tokens)
{
    push(tag, name);
    tokens.enter(tag);
}

void Outline::take(Token const& token, NestingTokenizer& tokens)
{
    if (_lost || token.kind == Token::Eof) return;
    // Text in the body changes nothing here.
    if (token.kind == Token::Text && inBody()) return;
    uint32_t const tag = token.kind == Token::Text ? None : token.tag;
    // The end of a text element's text: the tokenizer ends it only at the
    // element's own end tag.
    if (token.kind == Token::End && !_stack.empty()) {
        uint32_t const top = _stack.back().tag;
        if (top == Title || top == Textarea || top == Style || top == Xmp || top == Iframe || top == Noembed ||
            top == Noframes || top == Script) {
            if (tag == top) pop();
            return;
        }
    }
    if (!inBody()) return inTable(token, tag, tokens);
    // A cell closes before the parts of a table that come in it, and at an
    // end tag of the table or its parts that are open around it.
    if (int64_t const at = _tables == 0 ? -1 : cell(); at >= 0) {
        if (token.kind == Token::Start && (kind(tag) & TablePart) != 0) {
            closeCell();
            return inTable(token, tag, tokens);
        }
        if (token.kind == Token::End && (tag == Td || tag == Th)) {
            if (_stack[static_cast<size_t>(at)].tag == tag) closeCell();
            return;
        }
        if (token.kind == Token::End && (tag == Table || tag == Tr || isSection(tag))) {
            // In table scope: down to the table the cell stands in.
            for (size_t i = static_cast<size_t>(at); i-- > 0;) {
                if (_stack[i].tag == tag) {
                    closeCell();
                    return inTable(token, tag, tokens);
                }
                if (_stack[i].tag == Table) return;
            }
            return;
        }
    }
    if (token.kind == Token::Start) return startInBody(token, tag, tokens);
    endInBody(token, tag);
}

void Outline::startInBody(Token const& token, uint32_t tag, NestingTokenizer& tokens)
{
    if ((kind(tag) & Lost) != 0) return lose();
    if ((kind(tag) & (Block | Heading)) != 0 || tag == Hr || tag == Xmp || tag == Plaintext || tag == Li ||
        tag == Dd || tag == Dt) {
        _needs |= closesParagraph;
    }
    switch (tag) {
    case Html:
    case Body:
    case Frameset:
    case Frame:
    case Head: return;
    case Li:
    case Dd:
    case Dt:
        _needs |= tag == Li ? closesItem : closesDefinition;
        closeItem(tag);
        closeParagraph();
        return push(tag, token.spelled);
    case H1:
    case H2:
    case H3:
    case H4:
    case H5:
    case H6:
        _needs |= closesHeading;
        closeParagraph();
        if (!_stack.empty() && isHeading(_stack.back().tag)) pop();
        return push(tag, token.spelled);
    case Plaintext:
    case Xmp:
        closeParagraph();
        return raw(tag, token.spelled, tokens);
    case Hr: closeParagraph(); return;
    case A:
    case Nobr:
        _needs |= tag == A ? opensAnchor : opensNobr;
        // A second one open runs the adoption agency.
        for (size_t i = _stack.size(); i-- > 0;) {
            if (_stack[i].tag == tag) return lose();
            if (_stack[i].tag == Td || _stack[i].tag == Th) break;
        }
        return push(tag, token.spelled);
    case Textarea:
    case Title:
    case Style:
    case Iframe:
    case Noembed:
    case Noframes:
    case Script: return raw(tag, token.spelled, tokens);
    default: break;
    }
    if ((kind(tag) & TablePart) != 0) {
        // Outside a table the builder ignores them; read alone, a piece of
        // markup may stand in a cell where they close it.
        _needs |= closesParagraph | closesItem;
        _reachedBelow = true;
        return;
    }
    if ((kind(tag) & Void) != 0) return;
    if ((kind(tag) & Block) != 0) closeParagraph();
    push(tag, token.spelled);
}

void Outline::endInBody(Token const& token, uint32_t tag)
{
    switch (tag) {
    case Body:
    case Html: return;
    case Br: ++_made; return;
    case P: {
        int64_t const at = inScope(P, Scope::Button);
        if (at < 0) {
            // An empty paragraph of its own; where a "p" is open around a
            // piece read alone, it would close that one.
            ++_made;
            _reachedBelow = true;
            return;
        }
        return popTo(static_cast<size_t>(at));
    }
    case Li:
    case Dd:
    case Dt: {
        int64_t const at = inScope(tag, tag == Li ? Scope::ListItem : Scope::Default);
        if (at < 0) {
            _reachedBelow = true;
            return;
        }
        return popTo(static_cast<size_t>(at));
    }
    case H1:
    case H2:
    case H3:
    case H4:
    case H5:
    case H6: {
        for (size_t i = _stack.size(); i-- > 0;) {
            if (isHeading(_stack[i].tag)) return popTo(i);
            if (bounds(_stack[i].tag, false, false)) break;
        }
        _reachedBelow = true;
        return;
    }
    default: break;
    }
    if ((kind(tag) & Lost) != 0 && tag != Button) {
        _reachedBelow = true;
        return;
    }
    if (isFormatting(tag)) {
        // The adoption agency, for the innermost element of that name since
        // the last cell: the current node, or one with nothing special
        // above it, is closed; with a special element above, it copies
        // elements.
        for (size_t i = _stack.size(); i-- > 0;) {
            uint32_t const node = _stack[i].tag;
            if (node == tag) {
                for (size_t k = i + 1; k < _stack.size(); ++k)
                    if (isSpecial(_stack[k].tag)) return lose();
                return popTo(i);
            }
            if (node == Td || node == Th) break;
            // Out of scope: nothing happens.
            if (bounds(node, false, false)) return;
        }
    }
    bool const block = (kind(tag) & Block) != 0 || tag == Button;
    // The innermost element the end tag names, as the builder looks for it:
    // in scope for the blocks, down to the first special element for the
    // rest.
    for (size_t i = _stack.size(); i-- > 0;) {
        if (is(_stack[i], tag, token.spelled)) return popTo(i);
        if (block ? bounds(_stack[i].tag, false, false) : isSpecial(_stack[i].tag)) return;
    }
    _reachedBelow = true;
}

void Outline::inTable(Token const& token, uint32_t tag, NestingTokenizer& tokens)
{
    uint32_t const top = _stack.back().tag;
    if (token.kind == Token::Text) {
        // White space stays where it is; other text is moved before the
        // table.
        if (token.solid) lose();
        return;
    }
    if (top == Colgroup) {
        if (token.kind == Token::Start && tag == Col) return;
        if (token.kind == Token::End && tag == Col) return;
        pop();
        if (token.kind == Token::End && tag == Colgroup) return;
        return take(token, tokens);
    }
    if (token.kind == Token::Start) {
        switch (tag) {
        case Style:
        case Script: return raw(tag, token.spelled, tokens);
        case Td:
        case Th:
            if (top == Table) {
                _made += 2;
                push(Tbody, {});
                push(Tr, {});
            } else if (isSection(top)) {
                ++_made;
                push(Tr, {});
            }
            return push(tag, token.spelled);
        case Tr:
            if (top == Table) {
                ++_made;
                push(Tbody, {});
            } else if (top == Tr) {
                pop();
            }
            return push(Tr, token.spelled);
        case Tbody:
        case Thead:
        case Tfoot:
            if (top == Tr) pop();
            if (isSection(_stack.back().tag)) pop();
            return push(tag, token.spelled);
        case Colgroup:
        case Col:
            if (top != Table) return lose();
            if (tag == Col) ++_made;
            push(Colgroup, tag == Col ? std::string_view() : token.spelled);
            return;
        case Table:
            // A table in a table ends the one open and begins another.
            while (!_stack.empty() && _stack.back().tag != Table) pop();
            if (!_stack.empty()) pop();
            return take(token, tokens);
        default: return lose();
        }
    }
    switch (tag) {
    case Table:
        while (!_stack.empty() && _stack.back().tag != Table) pop();
        if (!_stack.empty()) pop();
        return;
    case Tbody:
    case Thead:
    case Tfoot:
        if (top == Tr && _stack.size() >= 2 && _stack[_stack.size() - 2].tag == tag) {
            pop();
            pop();
        } else if (top == tag) {
            pop();
        }
        return;
    case Tr:
        if (top == Tr) pop();
        return;
    case Body:
    case Caption:
    case Col:
    case Colgroup:
    case Html:
    case Td:
    case Th: return;
    case Br:
    case P: ++_made; return;
    default: break;
    }
    // Any other end tag, by the rules of the body: a table is a special
    // element, so it finds nothing open above it.
    if (!_stack.empty() && isFormatting(tag)) return;
    _reachedBelow = true;
}

} // namespace Quillmere::Html::Internal
