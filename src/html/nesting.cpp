#include "html/nesting.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <vector>

namespace Quillmere::Html {

namespace {

using Names = std::initializer_list<std::string_view>;

bool among(std::string_view name, Names names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never have content.
Names const voids = {"area", "base",  "basefont", "bgsound", "br",     "col",   "embed", "frame", "hr", "image",
                     "img",  "input", "keygen",   "link",    "meta",   "param", "source", "track", "wbr"};

// Elements whose content is text up to their own end tag.
Names const rawTexts = {"iframe", "noembed", "noframes", "script", "style", "textarea", "title", "xmp"};

// Elements that HTML closes by itself when a sibling or the parent goes on,
// and those the tree builder keeps only once.
Names const uncounted = {"body", "caption", "colgroup", "dd", "dt",    "head",  "html", "li", "optgroup", "option",
                         "p",    "rb",      "rp",       "rt", "rtc",   "tbody", "td",   "tfoot", "th",   "thead", "tr"};

// Elements an end tag does not look past for the element it names.
Names const boundaries = {"applet", "caption", "marquee", "object", "table", "td", "template", "th"};

// Elements an end tag of the table structure does not look past.
Names const tableBoundaries = {"table", "template"};

// The end tags of the table structure.
Names const tableParts = {"table", "tbody", "tfoot", "thead", "tr"};

// Elements of "svg" and "math" whose content is HTML again.
Names const integrationPoints = {"annotation-xml", "desc", "foreignobject", "mi", "mn", "mo", "ms", "mtext", "title"};

// HTML start tags that end the "svg" or "math" they appear in.
Names const breakouts = {"b",  "big", "blockquote", "body", "br",   "center", "code",  "dd",   "div",    "dl",
                         "dt", "em",  "embed",      "h1",   "h2",   "h3",     "h4",    "h5",   "h6",     "head",
                         "hr", "i",   "img",        "li",   "listing", "menu", "meta", "nobr", "ol",     "p",
                         "pre", "ruby", "s",        "small", "span", "strong", "strike", "sub", "sup",   "table",
                         "tt", "u",   "ul",         "var"};

// Headings, which close a heading they are started in.
Names const headings = {"h1", "h2", "h3", "h4", "h5", "h6"};

constexpr size_t none = static_cast<size_t>(-1);

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The elements open at the point of the scan, with their names' positions.
class Stack {
public:
    explicit Stack(size_t limit) : _limit(limit) {}

    // Opens `name`; false when that makes the levels exceed the limit.
    bool push(std::string const& name)
    {
        size_t const index = _entries.size();
        Entry entry{name, foreign() || !among(name, uncounted), scope(), tableScope(), foreign()};
        if (!foreign() && among(name, boundaries)) entry.scope = index;
        if (!foreign() && among(name, tableBoundaries)) entry.tableScope = index;
        if (name == "svg" || name == "math") entry.foreign = true;
        else if (foreign() && among(name, integrationPoints)) entry.foreign = false;
        if (entry.foreign != foreign() && !entry.foreign) entry.scope = index;
        _entries.push_back(std::move(entry));
        _positions[name].push_back(index);
        if (_entries.back().counted) ++_levels;
        return _levels <= _limit;
    }

    // Closes the element at `index` and everything inside it.
    void popTo(size_t index)
    {
        while (_entries.size() > index) {
            Entry& entry = _entries.back();
            auto found = _positions.find(entry.name);
            found->second.pop_back();
            if (found->second.empty()) _positions.erase(found);
            if (entry.counted) --_levels;
            _entries.pop_back();
        }
    }

    // The innermost open `name` within reach of an end tag, or none.
    size_t inScope(std::string const& name, bool table) const
    {
        auto found = _positions.find(name);
        if (found == _positions.end()) return none;
        size_t const index = found->second.back();
        size_t const reach = table ? tableScope() : scope();
        return reach == none || index >= reach ? index : none;
    }

    // Whether an element `name` is open anywhere.
    bool open(std::string const& name) const { return _positions.find(name) != _positions.end(); }

    // Whether the innermost element's content is "svg" or "math" content.
    bool foreign() const { return !_entries.empty() && _entries.back().foreign; }

    // Leaves the "svg" or "math" content the scan is in.
    void leaveForeign()
    {
        size_t index = _entries.size();
        while (index > 0 && _entries[index - 1].foreign) --index;
        popTo(index);
    }

    // The number of open elements.
    size_t size() const { return _entries.size(); }

    // The name of the innermost element; empty when none is open.
    std::string_view top() const { return _entries.empty() ? std::string_view() : _entries.back().name; }

private:
    struct Entry {
        std::string name;
        bool counted;
        size_t scope;      // innermost boundary at or below the entry
        size_t tableScope; // innermost table boundary at or below it
        bool foreign;      // its content is "svg" or "math" content
    };

    size_t scope() const { return _entries.empty() ? none : _entries.back().scope; }
    size_t tableScope() const { return _entries.empty() ? none : _entries.back().tableScope; }

    size_t _limit;
    size_t _levels = 0;
    std::vector<Entry> _entries;
    std::unordered_map<std::string, std::vector<size_t>> _positions;
};

class Scanner {
public:
    Scanner(std::string_view text, size_t limit) : _text(text), _stack(limit) {}

    bool exceeds()
    {
        while (_at < _text.size()) {
            size_t const open = _text.find('<', _at);
            if (open == std::string_view::npos) return false;
            _at = open + 1;
            if (_at >= _text.size()) return false;
            char const c = _text[_at];
            if (c == '!') {
                declaration();
            } else if (c == '?') {
                skipPast(">");
            } else if (c == '/') {
                ++_at;
                if (_at < _text.size() && letter(_text[_at])) {
                    std::string name = tagName();
                    attributes();
                    endTag(name);
                } else {
                    skipPast(">");
                }
            } else if (letter(c)) {
                std::string name = tagName();
                bool const closed = attributes();
                if (_at > _text.size()) return false; // the text ends inside the tag
                if (!startTag(name, closed)) return true;
            }
        }
        return false;
    }

private:
    // After "<!": a comment, CDATA in svg or math, or a declaration.
    void declaration()
    {
        std::string_view const rest = _text.substr(_at);
        if (rest.starts_with("!--")) {
            _at += 3;
            // "<!-->" and "<!--->" are empty comments.
            if (_text.substr(_at).starts_with(">")) ++_at;
            else if (_text.substr(_at).starts_with("->")) _at += 2;
            else skipPast("-->");
        } else if (rest.starts_with("![CDATA[") && _stack.foreign()) {
            skipPast("]]>");
        } else {
            skipPast(">");
        }
    }

    // Moves past the next `end`, or to the end of the text.
    void skipPast(std::string_view end)
    {
        size_t const found = _text.find(end, _at);
        _at = found == std::string_view::npos ? _text.size() : found + end.size();
    }

    // The tag name at the scan position, lower case.
    std::string tagName()
    {
        std::string name;
        while (_at < _text.size() && !blank(_text[_at]) && _text[_at] != '/' && _text[_at] != '>') {
            name += lower(_text[_at++]);
        }
        return name;
    }

    // Moves past the attributes and the ">" of a tag; true when it ends in
    // "/>". Beyond the text's end when the text ends inside the tag.
    bool attributes()
    {
        while (_at < _text.size()) {
            char const c = _text[_at];
            if (blank(c)) {
                ++_at;
            } else if (c == '>') {
                ++_at;
                return false;
            } else if (c == '/') {
                ++_at;
                if (_at < _text.size() && _text[_at] == '>') {
                    ++_at;
                    return true;
                }
            } else {
                // A name (which may start with "="), maybe "=" and a value.
                ++_at;
                while (_at < _text.size() && !blank(_text[_at]) && _text[_at] != '/' && _text[_at] != '>' &&
                       _text[_at] != '=')
                    ++_at;
                while (_at < _text.size() && blank(_text[_at])) ++_at;
                if (_at >= _text.size() || _text[_at] != '=') continue;
                ++_at;
                while (_at < _text.size() && blank(_text[_at])) ++_at;
                if (_at < _text.size() && (_text[_at] == '"' || _text[_at] == '\'')) {
                    size_t const end = _text.find(_text[_at], _at + 1);
                    if (end == std::string_view::npos) break;
                    _at = end + 1;
                } else {
                    while (_at < _text.size() && !blank(_text[_at]) && _text[_at] != '>') ++_at;
                }
            }
        }
        _at = _text.size() + 1;
        return false;
    }

    // False when the element makes the levels exceed the limit.
    bool startTag(std::string const& name, bool closed)
    {
        if (_stack.foreign()) {
            if (!among(name, breakouts)) return closed || _stack.push(name);
            _stack.leaveForeign();
        }
        if (among(name, voids) || name == "html" || name == "head" || name == "body") return true;
        if (name == "svg" || name == "math") return closed || _stack.push(name);
        if (among(name, rawTexts)) {
            skipRawText(name);
            return true;
        }
        if (name == "plaintext") {
            _at = _text.size();
            return _stack.push(name);
        }
        if (name == "a" || name == "nobr" || name == "button" || name == "select") {
            size_t const index = _stack.inScope(name, false);
            if (index != none) _stack.popTo(index);
            if (name == "select" && index != none) return true;
        } else if (among(name, headings) && among(_stack.top(), headings)) {
            _stack.popTo(_stack.size() - 1);
        } else if (name == "form" && _stack.open(name)) {
            return true;
        }
        return _stack.push(name);
    }

    void endTag(std::string const& name)
    {
        size_t const index = _stack.inScope(name, among(name, tableParts));
        if (index != none) _stack.popTo(index);
    }

    // Moves to the end tag of the raw-text element `name`, or to the end.
    void skipRawText(std::string const& name)
    {
        for (;;) {
            size_t const found = _text.find("</", _at);
            if (found == std::string_view::npos) {
                _at = _text.size();
                return;
            }
            size_t const after = found + 2 + name.size();
            bool same = after <= _text.size();
            for (size_t i = 0; same && i < name.size(); ++i) same = lower(_text[found + 2 + i]) == name[i];
            if (same && (after == _text.size() || blank(_text[after]) || _text[after] == '/' || _text[after] == '>')) {
                _at = found;
                return;
            }
            _at = found + 2;
        }
    }

    std::string_view _text;
    size_t _at = 0;
    Stack _stack;
};

} // namespace

bool Nesting::exceeds(std::string_view text, size_t limit)
{
    return Scanner(text, limit).exceeds();
}

std::string Nesting::problem(size_t limit)
{
    return "nested too deeply: more than " + std::to_string(limit) + " levels";
}

} // namespace Quillmere::Html
