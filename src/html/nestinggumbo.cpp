#include "html/nestinggumbo.h"

#include <algorithm>
#include <utility>

namespace Quillmere::Html::Internal {

namespace {

// The elements that set a mode when the parser picks its mode again.
constexpr std::array<Tag, 15> modeSetting = {Html,  Head,    Frameset, Select,  Td,
                                             Th,    Tr,      Tbody,    Thead,   Tfoot,
                                             Caption, Colgroup, Table, Template, Body};

// The place of a formatting element's tag among the runs' figures, or -1.
int formattingIndex(uint32_t tag)
{
    for (size_t k = 0; k < formatting.size(); ++k)
        if (formatting[k] == tag) return static_cast<int>(k);
    return -1;
}

uint64_t less(uint64_t value, uint64_t taken)
{
    return value > taken ? value - taken : 0;
}

} // namespace

NestingGumbo::NestingGumbo(std::string_view text, NestingTally& tally) : _tokens(text, _names, tally), _tally(tally)
{
    push(Html, Space::Html, false); // the fragment's root
}

void NestingGumbo::run()
{
    Token token;
    while (!_tally.over() && !_breaks) {
        _tokens.foreign(_stack.size() > 1 && _stack.back().space != Space::Html);
        // A tag of more attributes than nodes may still be counted ends the
        // scan without keeping them all.
        _tokens.attributeLimit(_tally.nodesLeft());
        _tokens.next(token);
        _tally.token();
        // A start tag's element and attributes, a text's node (the parser
        // joins texts, never splits one but in a column group, below), the
        // comments before the token.
        _tally.node(token.passed + (token.kind == Token::Text ? 1 : 0), NestingTally::Part::text);
        if (token.kind == Token::Start) {
            _tally.node(1, NestingTally::Part::tag);
            _tally.node(token.attributeCount, NestingTally::Part::attribute);
        }
        if (token.kind == Token::Eof) return;
        // Every token, and every time it is handled again.
        _tally.work(Steps::gumboToken);
        do {
            _tally.work(Steps::gumboToken / 4);
        } while (!_tally.over() && !_breaks && dispatch(token));
    }
}

void NestingGumbo::index(size_t from)
{
    for (size_t k = from; k < _stack.size(); ++k) {
        Open& e = _stack[k];
        for (size_t s = 0; s < Scopes; ++s) {
            bool const own = !e.ghost && boundary(e, static_cast<Scope>(s));
            e.bound[s] = own ? static_cast<int32_t>(k) : (k == 0 ? -1 : _stack[k - 1].bound[s]);
        }
        if (e.ghost) continue;
        positions(e.found(), e.space).push_back(static_cast<int32_t>(k));
        _onStack[e.serial] = 1;
    }
    _tally.level(_stack.size() - 1);
}

void NestingGumbo::unindex(size_t from)
{
    for (size_t k = _stack.size(); k-- > from;) {
        if (_stack[k].ghost) continue;
        positions(_stack[k].found(), _stack[k].space).pop_back();
        _onStack[_stack[k].serial] = 0;
    }
}

void NestingGumbo::push(uint32_t name, Space space, bool integration, uint32_t written)
{
    _stack.push_back(Open{name, space, integration, serial(), {}, false, written});
    index(_stack.size() - 1);
}

void NestingGumbo::pushMade(uint32_t name)
{
    _tally.element();
    push(name, Space::Html, false);
}

void NestingGumbo::pop()
{
    if (_stack.size() <= 1) return; // the root stays
    unindex(_stack.size() - 1);
    _stack.pop_back();
    // A ghost is an ancestor only of what was open above it.
    while (_stack.size() > 1 && _stack.back().ghost) {
        _stack.pop_back();
        --_ghosts;
    }
}

void NestingGumbo::drop(size_t at)
{
    if (at == 0) return;
    if (at + 1 == _stack.size()) return pop();
    unindex(at);
    _stack[at].ghost = true;
    ++_ghosts;
    index(at);
}

void NestingGumbo::removeAt(size_t at)
{
    if (at == 0) return;
    unindex(at);
    _stack.erase(_stack.begin() + static_cast<ptrdiff_t>(at));
    index(at);
}

void NestingGumbo::insertAt(size_t at, Open open)
{
    unindex(at);
    _stack.insert(_stack.begin() + static_cast<ptrdiff_t>(at), open);
    index(at);
}

int32_t NestingGumbo::innermost(uint32_t name)
{
    auto& list = positions(name, Space::Html);
    return list.empty() ? -1 : list.back();
}

bool NestingGumbo::inScope(uint32_t name, Scope scope)
{
    int32_t const at = innermost(name);
    int32_t const bound = _stack.back().bound[scope];
    // The search goes down from the current node to the element or the
    // boundary.
    looked(walked(_stack.size() - static_cast<size_t>(std::max({at, bound, int32_t{0}}))), Steps::gumboScope);
    return at >= 0 && at >= bound;
}

int32_t NestingGumbo::stackIndex(uint32_t serial, uint32_t name)
{
    if (!_onStack[serial]) return -1;
    auto& list = positions(name, Space::Html);
    for (size_t k = list.size(); k-- > 0;)
        if (_stack[static_cast<size_t>(list[k])].serial == serial) return list[k];
    return -1;
}

void NestingGumbo::popUntil(uint32_t name)
{
    int32_t const at = innermost(name);
    if (at <= 0) return;
    while (static_cast<int32_t>(_stack.size()) > at) pop();
}

void NestingGumbo::generateImplied(uint32_t except)
{
    while (_stack.size() > 1 && _stack.back().space == Space::Html && _stack.back().name != except &&
           (flags(_stack.back().name) & IsImplied) != 0)
        pop();
}

void NestingGumbo::generateAllImplied()
{
    static constexpr std::array<Tag, 18> thorough = {Caption, Colgroup, Dd, Dt, Li, Optgroup, Option, P, Rb,
                                                     Rp, Rt, Rtc, Tbody, Td, Tfoot, Th, Thead, Tr};
    while (_stack.size() > 1 && _stack.back().space == Space::Html && among(_stack.back().name, thorough)) pop();
}

void NestingGumbo::closeP()
{
    generateImplied(P);
    popUntil(P);
}

void NestingGumbo::closePInButtonScope()
{
    if (inScope(P, ButtonScope)) closeP();
}

int32_t NestingGumbo::listIndex(uint32_t serial) const
{
    if (!_listed[serial]) return -1;
    for (size_t k = _list.size(); k-- > 0;)
        if (_list[k].serial == serial) return static_cast<int32_t>(k);
    return -1;
}

void NestingGumbo::unlist(size_t at)
{
    Entry const entry = _list[at];
    if (entry.serial != 0) {
        _listed[entry.serial] = 0;
        --_keys[entry.key];
        tally(entry, false);
    } else if (_runs.size() > 1) {
        _runs.pop_back();
    }
    _list.erase(_list.begin() + static_cast<ptrdiff_t>(at));
}

void NestingGumbo::enlist(size_t at, Entry entry)
{
    _list.insert(_list.begin() + static_cast<ptrdiff_t>(at), entry);
    _listed[entry.serial] = 1;
    ++_keys[entry.key];
    tally(entry, true);
}

void NestingGumbo::tally(Entry const& entry, bool in)
{
    // Every change of the list is in its last run: the elements the rules
    // add, copy, move or take off all follow the last marker.
    Run& run = _runs.back();
    int const k = formattingIndex(entry.name);
    run.entries = in ? run.entries + 1 : less(run.entries, 1);
    if (k < 0) return;
    uint64_t const attributes = _keyAttributes[entry.key];
    uint64_t const values = _keyValues[entry.key];
    auto& t = run.tagged[static_cast<size_t>(k)];
    auto& a = run.attributes[static_cast<size_t>(k)];
    auto& v = run.values[static_cast<size_t>(k)];
    t = in ? t + 1 : less(t, 1);
    a = in ? a + attributes : less(a, attributes);
    v = in ? v + values : less(v, values);
}

void NestingGumbo::copied(uint32_t name, uint32_t key)
{
    _tally.work(Steps::gumboCopy + _keyAttributes[key] * Steps::gumboCopiedAttribute +
                _keyText[key] / Steps::gumboCopiedBytes);
    // A copy copies the names and values of its attributes too: text.
    _tally.node(static_cast<size_t>(_keyText[key] / Nesting::bytesPerNode), NestingTally::Part::text);
    if (name == A) _tally.anchorCopy();
}

int32_t NestingGumbo::lastAnchor() const
{
    for (size_t j = _list.size(); j-- > 0;) {
        if (_list[j].serial == 0) return -1;
        if (_list[j].name == A) return static_cast<int32_t>(j);
    }
    return -1;
}

void NestingGumbo::clearToMarker()
{
    while (!_list.empty()) {
        bool const wasMarker = _list.back().serial == 0;
        unlist(_list.size() - 1);
        if (wasMarker) return;
    }
}

uint32_t NestingGumbo::key(Token const& token)
{
    std::string key = std::to_string(token.tag);
    for (Attribute const& attribute : token.attributes) {
        key += '\0';
        for (char c : attribute.name) key += lower(c);
        key += '=';
        key.append(attribute.value);
    }
    auto const [entry, added] = _keyNumbers.try_emplace(std::move(key), static_cast<uint32_t>(_keyNumbers.size() + 1));
    if (added) {
        uint64_t values = 0;
        uint64_t text = 0;
        for (Attribute const& attribute : token.attributes) {
            values += attribute.value.size();
            text += attribute.name.size() + attribute.value.size();
        }
        _keys.push_back(0);
        _keyAttributes.push_back(static_cast<uint32_t>(token.attributes.size()));
        _keyValues.push_back(values);
        _keyText.push_back(text);
    }
    return entry->second;
}

void NestingGumbo::listFormatting(Token const& token)
{
    uint32_t const k = key(token);
    // The new element is compared with every entry after the last marker,
    // and with each of its tag attribute by attribute: every attribute of
    // the listed one is looked up among the new one's (their names read),
    // and its value compared.
    Run const& run = _runs.back();
    looked(static_cast<size_t>(run.entries), 2 * Steps::gumboVisit);
    if (int const f = formattingIndex(token.tag); f >= 0) {
        uint64_t names = 0;
        for (Attribute const& attribute : token.attributes) names += attribute.name.size();
        uint64_t const listed = run.attributes[static_cast<size_t>(f)];
        _tally.work(run.tagged[static_cast<size_t>(f)] * Steps::gumboIdentical +
                    listed * (token.attributes.size() * Steps::gumboIdenticalPair + names / 2) +
                    run.values[static_cast<size_t>(f)] / 16);
    }
    if (_keys[k] >= 3) {
        size_t count = 0;
        size_t earliest = 0;
        for (size_t j = _list.size(); j-- > 0;) {
            if (_list[j].serial == 0) break;
            if (_list[j].key == k) {
                ++count;
                earliest = j;
            }
        }
        if (count >= 3) unlist(earliest);
    }
    enlist(_list.size(), Entry{_stack.back().serial, token.tag, k});
}

void NestingGumbo::reconstruct()
{
    if (_list.empty()) return;
    size_t k = _list.size() - 1;
    if (_list[k].serial == 0) return;
    // The last entry is looked for among the open elements, from the
    // bottom of the stack (up to it, when it is among the last few of its
    // name, which it nearly always is; the whole stack otherwise).
    if (_onStack[_list[k].serial]) {
        auto const& open = positions(_list[k].name, Space::Html);
        size_t walked = _stack.size();
        for (size_t j = open.size(); j-- > 0 && j + 4 >= open.size();) {
            if (_stack[static_cast<size_t>(open[j])].serial == _list[k].serial) {
                walked = static_cast<size_t>(open[j]) + 1;
                break;
            }
        }
        looked(this->walked(walked), Steps::gumboVisit);
        return;
    }
    // Each entry looked at is looked for among the open elements.
    while (k > 0 && _list[k - 1].serial != 0 && !_onStack[_list[k - 1].serial]) --k;
    looked((_list.size() - k + 1) * live(), Steps::gumboVisit);
    for (; k < _list.size() && !_tally.over(); ++k) {
        // A copy, with copies of the attributes.
        _tally.node(_keyAttributes[_list[k].key], NestingTally::Part::attribute);
        copied(_list[k].name, _list[k].key);
        pushMade(_list[k].name);
        _listed[_list[k].serial] = 0;
        _list[k].serial = _stack.back().serial;
        _listed[_list[k].serial] = 1;
    }
}

void NestingGumbo::adoption(uint32_t subject)
{
    Open const& last = _stack.back();
    if (html(last, subject) && !_listed[last.serial]) {
        pop();
        return;
    }
    for (int outer = 0; outer < 8; ++outer) {
        if (!adopt(subject) || _tally.over()) return;
    }
}

bool NestingGumbo::adopt(uint32_t subject)
{
    // Each round looks for the element in the list, from its end back to
    // the last marker; when it is there, on the stack too, and for its
    // place and the furthest block's in both, several times.
    int32_t fi = -1;
    size_t searched = 0;
    for (size_t j = _list.size(); j-- > 0 && fi < 0;) {
        ++searched;
        if (_list[j].serial == 0) break;
        if (_list[j].name == subject) fi = static_cast<int32_t>(j);
    }
    looked(searched, Steps::gumboVisit);
    if (fi < 0) return false;
    looked(2 * (live() + _list.size()), Steps::gumboVisit);
    uint32_t const element = _list[static_cast<size_t>(fi)].serial;
    int32_t const fs = stackIndex(element, subject);
    if (fs < 0) {
        unlist(static_cast<size_t>(fi));
        return false;
    }
    if (!inScope(subject)) return false;
    size_t fb = 0;
    for (size_t j = static_cast<size_t>(fs) + 1; j < _stack.size(); ++j) {
        if (special(_stack[j])) {
            fb = j;
            break;
        }
    }
    looked(walked((fb == 0 ? _stack.size() : fb) - static_cast<size_t>(fs)), Steps::gumboScope);
    if (fb == 0) {
        while (static_cast<int32_t>(_stack.size()) > fs) pop();
        int32_t const at = listIndex(element);
        if (at >= 0) unlist(static_cast<size_t>(at));
        return false;
    }
    Adoption round{element, _stack[fb].serial, fi, false};
    climb(round, fb);
    relocate(subject, round);
    return true;
}

void NestingGumbo::climb(Adoption& round, size_t furthest)
{
    size_t saved = furthest;
    bool lastIsBlock = true;
    for (int j = 0;;) {
        size_t const at = --saved;
        Open const node = _stack[at];
        if (node.ghost) continue;
        ++j;
        // Each element is looked for in the list, and one taken off moves
        // the stack above it.
        looked(live() + _list.size(), Steps::gumboVisit);
        if (node.serial == round.element) break;
        int32_t const li = listIndex(node.serial);
        if (j > 3 && li != -1) {
            unlist(static_cast<size_t>(li));
            if (li < round.bookmark) --round.bookmark;
            round.kept = true;
            continue;
        }
        if (li == -1) {
            if (round.kept) drop(at);
            else removeAt(at);
            continue;
        }
        // A copy takes the node's place in the list and on the stack.
        _tally.element();
        _tally.node(_keyAttributes[_list[static_cast<size_t>(li)].key], NestingTally::Part::attribute);
        copied(node.name, _list[static_cast<size_t>(li)].key);
        uint32_t const copy = serial();
        unindex(at);
        _listed[node.serial] = 0;
        _stack[at].serial = copy;
        index(at);
        _list[static_cast<size_t>(li)].serial = copy;
        _listed[copy] = 1;
        if (lastIsBlock) round.bookmark = li + 1;
        lastIsBlock = false;
    }
}

void NestingGumbo::relocate(uint32_t subject, Adoption& round)
{
    uint32_t const copy = serial();
    int32_t const fiNow = listIndex(round.element);
    Entry entry = _list[static_cast<size_t>(fiNow)];
    _tally.element();
    _tally.node(_keyAttributes[entry.key], NestingTally::Part::attribute);
    copied(entry.name, entry.key);
    if (fiNow < round.bookmark) --round.bookmark;
    unlist(static_cast<size_t>(fiNow));
    entry.serial = copy;
    enlist(static_cast<size_t>(round.bookmark), entry);
    int32_t const feAt = stackIndex(round.element, subject);
    if (feAt >= 0 && round.kept) drop(static_cast<size_t>(feAt));
    else if (feAt >= 0) removeAt(static_cast<size_t>(feAt));
    size_t blockAt = 0;
    for (size_t j = _stack.size(); j-- > 0;) {
        if (_stack[j].serial == round.block) {
            blockAt = j;
            break;
        }
    }
    insertAt(blockAt + 1, Open{subject, Space::Html, false, copy, {}});
}

void NestingGumbo::insertHtml(Token const& token)
{
    uint32_t name = token.tag == Image ? static_cast<uint32_t>(Img) : token.tag;
    push(name, Space::Html, false);
}

void NestingGumbo::insertForeign(Token const& token, Space space)
{
    // Every name the builder adjusts in svg and math is looked up among
    // the attributes.
    looked(token.attributes.size(), Steps::gumboForeignAttribute);
    bool integration = false;
    if (space == Space::Svg) {
        integration = token.name == ForeignObject || token.name == Desc || token.name == Title;
    } else if (space == Space::Math && token.name == AnnotationXml) {
        if (std::string_view const* encoding = token.attribute("encoding")) {
            integration = equalsLower(*encoding, "text/html") || equalsLower(*encoding, "application/xhtml+xml");
        }
    }
    push(token.name, space, integration, token.written);
    if (token.selfClosing) pop();
}

void NestingGumbo::raw(Token const& token, NestingTokenizer::State state)
{
    insertHtml(token);
    _tokens.state(state, spelling(token.tag));
    _original = _mode;
    _mode = Mode::Text;
}

void NestingGumbo::resetMode()
{
    for (size_t i = _stack.size(); i-- > 0;) {
        Open const& node = _stack[i];
        if (i == 0) {
            _mode = Mode::Body;
            return;
        }
        if (node.ghost) continue;
        looked(1, Steps::gumboScope);
        Tag const tag = static_cast<Tag>(_names.gumbo(node.name));
        // The editor's parser picks its mode by the tag alone, whatever
        // the namespace: an element of svg or math named "th", "select"
        // or "head" puts it in a mode whose rules take that element for
        // HTML's, and its own checks then abort the process ("</table>"
        // closes a cell that is none). No such element is svg's or
        // math's own: the text is refused.
        if (node.space != Space::Html && tag != Body && among(tag, modeSetting)) {
            _breaks = true;
            return;
        }
        switch (tag) {
        case Select:
            for (size_t a = i; a-- > 1;) {
                if (html(_stack[a], Template)) break;
                if (html(_stack[a], Table)) {
                    _mode = Mode::SelectInTable;
                    return;
                }
            }
            _mode = Mode::Select;
            return;
        case Td:
        case Th: _mode = Mode::Cell; return;
        case Tr: _mode = Mode::Row; return;
        case Tbody:
        case Thead:
        case Tfoot: _mode = Mode::TableBody; return;
        case Caption: _mode = Mode::Caption; return;
        case Colgroup: _mode = Mode::ColumnGroup; return;
        case Table: _mode = Mode::Table; return;
        case Template:
            if (_templateModes.empty()) break; // one in svg or math, no template
            _mode = _templateModes.back();
            return;
        case Body: _mode = Mode::Body; return;
        default: break;
        }
    }
    _mode = Mode::Body;
}

bool NestingGumbo::dispatch(Token& token)
{
    Open const& node = _stack.back();
    bool htmlRules = _stack.size() == 1 || node.space == Space::Html;
    if (!htmlRules && node.space == Space::Math &&
        (node.name == Mi || node.name == Mo || node.name == Mn || node.name == Ms || node.name == Mtext)) {
        htmlRules = token.kind == Token::Text ||
                    (token.kind == Token::Start && token.tag != Mglyph && token.tag != Malignmark);
    }
    if (!htmlRules && node.space == Space::Math && node.name == AnnotationXml && token.kind == Token::Start &&
        token.tag == Svg)
        htmlRules = true;
    if (!htmlRules && node.integration && (token.kind == Token::Start || token.kind == Token::Text))
        htmlRules = true;
    return htmlRules ? inMode(token) : foreign(token);
}

bool NestingGumbo::foreign(Token& token)
{
    Open const node = _stack.back();
    if (token.kind == Token::Text) return false;
    if (token.kind == Token::Start) {
        // In a fragment, the HTML tags that would end "svg" or "math"
        // become elements of it.
        insertForeign(token, node.space);
        return false;
    }
    int32_t const h = node.bound[HtmlElement];
    int32_t f = -1;
    for (Space space : {Space::Svg, Space::Math}) {
        auto& list = positions(token.written, space);
        if (!list.empty()) f = std::max(f, list.back());
    }
    if (f > h) {
        while (static_cast<int32_t>(_stack.size()) > f) pop();
        return false;
    }
    return inMode(token);
}

bool NestingGumbo::inMode(Token& token)
{
    switch (_mode) {
    case Mode::Body: return inBody(token);
    case Mode::Table: return inTable(token);
    case Mode::Caption: return inCaption(token);
    case Mode::ColumnGroup: return inColumnGroup(token);
    case Mode::TableBody: return inTableBody(token);
    case Mode::Row: return inRow(token);
    case Mode::Cell: return inCell(token);
    case Mode::Select: return inSelect(token);
    case Mode::SelectInTable: return inSelectInTable(token);
    case Mode::Template: return inTemplate(token);
    case Mode::Text:
        if (token.kind == Token::End) {
            pop();
            _mode = _original;
        }
        return false;
    }
    return false;
}

} // namespace Quillmere::Html::Internal
