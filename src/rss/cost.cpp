#include "rss/cost.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <strings.h>
#include <vector>

namespace Quillmere::RSS {

namespace {

// Bytes of a comment, CDATA section or processing instruction that are
// passed over unread; past them the rest is read as markup.
constexpr size_t longest = 1000000;

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that end a name or a word of markup.
bool delimiter(char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '<':
    case '>':
    case '/':
    case '=':
    case '"':
    case '\'':
    case '&':
    case '%':
    case ';':
        return true;
    default:
        return false;
    }
}

// The length of the character that `text` begins with when it is one that
// XML allows, in UTF-8 (a tab, line feed, carriage return, or from U+0020
// on, without surrogates, U+FFFE and U+FFFF); 0 for anything else.
size_t character(std::string_view text)
{
    auto const byte = [&text](size_t index) { return static_cast<unsigned char>(text[index]); };
    auto const follows = [&](size_t count, unsigned char low, unsigned char high) {
        if (text.size() <= count) return false;
        if (byte(1) < low || byte(1) > high) return false;
        for (size_t index = 2; index <= count; ++index) {
            if (byte(index) < 0x80 || byte(index) > 0xBF) return false;
        }
        return true;
    };
    unsigned char const c = byte(0);
    if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    if (c >= 0xC2 && c <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (c == 0xE0) return follows(2, 0xA0, 0xBF) ? 3 : 0;
    if (c == 0xED) return follows(2, 0x80, 0x9F) ? 3 : 0;
    if (c == 0xEF && text.size() > 2 && byte(1) == 0xBF && (byte(2) == 0xBE || byte(2) == 0xBF)) return 0;
    if (c >= 0xE1 && c <= 0xEF) return follows(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xF0) return follows(3, 0x90, 0xBF) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return follows(3, 0x80, 0xBF) ? 4 : 0;
    if (c == 0xF4) return follows(3, 0x80, 0x8F) ? 4 : 0;
    return 0;
}

constexpr char const* declaredEntity = "an entity declaration";
constexpr char const* undeclaredEntity = "a reference to an undeclared entity";

// Entities that stand for a character, not a node.
bool predefined(std::string_view name)
{
    return name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos";
}

// Walks a text once, counting as the header says, and stops at the first
// bound passed.
class Scanner {
public:
    explicit Scanner(std::string_view text) : _text(text) {}

    // The problem of the first bound passed; empty within all.
    std::string run()
    {
        while (_problem.empty() && next()) {
            char const c = _text[_at];
            if (c == '&' || c == '%') reference();
            else if (c == ']') leaveSubset();
            else if (follows("<!--")) skipped(4, "-->");
            else if (follows("<![CDATA[")) skipped(9, "]]>");
            else if (follows("<?") && nameStart(2)) skipped(2, "?>");
            // Wherever it stands: libxml2 takes none outside the internal
            // subset, so no feed that it reads loses anything by this.
            else if (follows("<!ENTITY")) refuse(declaredEntity);
            // Declarations stand before the root element or in the
            // internal subset; elsewhere libxml2 reads on after "<!".
            else if (follows("<!") && (_subset || (!_rooted && follows("<!DOCTYPE")))) declaration();
            else if (follows("</")) endTag();
            else if (follows("<!") || follows("<?")) opening();
            else startTag();
        }
        return _problem;
    }

private:
    // Moves to the next byte that begins markup; false at the end.
    bool next()
    {
        for (; _at < _text.size(); ++_at) {
            char const c = _text[_at];
            if (c == '<' || c == '&' || (_subset && (c == '%' || c == ']'))) return true;
        }
        return false;
    }

    bool follows(std::string_view start) const { return _text.substr(_at).starts_with(start); }

    // Counts `count` nodes.
    void nodes(size_t count)
    {
        _nodes += count;
        if (_nodes > Cost::maximumNodes && _problem.empty()) {
            _problem = "more than " + std::to_string(Cost::maximumNodes) + " XML nodes";
        }
    }

    void refuse(char const* problem)
    {
        if (_problem.empty()) _problem = problem;
    }

    // A reference to an entity that no feed declares (every declaration
    // is refused). libxml2 refuses it where nothing else may declare it;
    // once the document type may bring entities from elsewhere, it keeps
    // it unresolved, and its text is lost.
    void undeclared()
    {
        _undeclared = true;
        if (_foreign) refuse(undeclaredEntity);
    }

    // The document type names an external subset (never loaded) or refers
    // to a parameter entity: entities may be declared outside the feed.
    void foreign()
    {
        _foreign = true;
        if (_undeclared) refuse(undeclaredEntity);
    }

    // Whether the "&" at `at` begins a reference to an entity other than
    // the five predefined ones (a character reference is none). A name cut
    // by the text's end is none either: libxml2 reads no unended reference,
    // and the name may be the start of a predefined one.
    bool entityAt(size_t at) const
    {
        size_t const start = at + 1;
        if (start < _text.size() && _text[start] == '#') return false;
        size_t end = start;
        while (end < _text.size() && !delimiter(_text[end])) ++end;
        return end < _text.size() && !predefined(_text.substr(start, end - start));
    }

    void tooManyAttributes()
    {
        if (_problem.empty()) {
            _problem = "an element of more than " + std::to_string(Cost::maximumAttributes) + " attributes";
        }
    }

    // Whether the byte `offset` on may begin a name (a letter, "_", ":" or a
    // byte of a character beyond ASCII).
    bool nameStart(size_t offset) const
    {
        if (_at + offset >= _text.size()) return false;
        auto const c = static_cast<unsigned char>(_text[_at + offset]);
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    }

    // "<!" or "<?" that begins nothing: libxml2 reads on from the next byte.
    void opening()
    {
        nodes(1);
        _at += 2;
    }

    // A comment, CDATA section or processing instruction whose opening is
    // `open` bytes long: one node, its content unread up to `end` (or the
    // text's end, where libxml2 ends it too). libxml2 ends one early at a
    // character that XML does not allow, and at 10,000,000 bytes, and reads
    // the rest as content: from such a byte, or after `longest` bytes, the
    // rest is read as markup here too.
    void skipped(size_t open, std::string_view end)
    {
        nodes(1);
        size_t const stop = std::min(_text.size(), _at + open + longest);
        for (_at += open; _at < stop;) {
            auto const c = static_cast<unsigned char>(_text[_at]);
            if (c == static_cast<unsigned char>(end[0]) && _text.substr(_at).starts_with(end)) {
                _at += end.size();
                return;
            }
            if (c >= 0x20 && c < 0x80) {
                ++_at;
                continue;
            }
            size_t const length = character(_text.substr(_at));
            if (length == 0) return;
            _at += length;
        }
    }

    // At "&" or "%": a reference. Character references and the predefined
    // entities are text.
    void reference()
    {
        char const kind = _text[_at];
        bool const entity = kind == '&' && entityAt(_at);
        size_t const start = ++_at;
        if (kind == '&' && start < _text.size() && _text[start] == '#') return;
        while (_at < _text.size() && !delimiter(_text[_at])) ++_at;
        if (kind == '%' || !predefined(_text.substr(start, _at - start))) nodes(1);
        if (kind == '%') foreign();
        else if (entity) undeclared();
    }

    // The quoted value from the quote at the current byte: references in it
    // count, and every "<" when `markup` (entity texts); without it a "<"
    // ends the value, as libxml2 reads on there after its error. An
    // `identifier` (of an external subset) holds no references, only bytes
    // counted as if it did.
    void quoted(bool markup, bool identifier = false)
    {
        char const quote = _text[_at++];
        for (; _at < _text.size() && _text[_at] != quote; ++_at) {
            char const c = _text[_at];
            if (c == '<' && !markup) return;
            if (markup && (c == '<' || c == '&' || c == '%')) {
                // Character references too: they may write markup into an
                // entity's text.
                nodes(1);
                if (c == '&' && !identifier && entityAt(_at)) undeclared();
            } else if (c == '&') {
                reference();
                --_at;
            }
        }
        if (_at < _text.size()) ++_at;
    }

    // At "<!" (no comment or CDATA): a declaration, or the document type
    // declaration, whose internal subset the main loop then reads.
    void declaration()
    {
        nodes(1);
        bool const doctype = follows("<!DOCTYPE");
        bool const attributes = follows("<!ATTLIST");
        _at += 2;
        size_t words = 0;
        bool word = false;
        while (_at < _text.size()) {
            char const c = _text[_at];
            if (c == '"' || c == '\'') {
                // Before its subset, a document type quotes only the
                // identifiers of an external one.
                if (doctype) foreign();
                quoted(true, doctype);
                word = false;
                continue;
            }
            ++_at;
            if (c == '>') break;
            if (c == '%') foreign();
            if (doctype && c == '[') {
                _subset = true;
                break;
            }
            if (blank(c)) {
                word = false;
            } else if (!word) {
                word = true;
                ++words;
            }
        }
        // "DOCTYPE", the root's name, and "SYSTEM" or "PUBLIC" when an
        // external subset follows.
        if (doctype && words > 2) foreign();
        if (attributes) {
            // Each word may declare an attribute that elements get by default.
            _defaults += words;
            if (_defaults > Cost::maximumAttributes) tooManyAttributes();
        }
    }

    // At "]" in the internal subset: its end.
    void leaveSubset()
    {
        _subset = false;
        ++_at;
    }

    // At "</": closes the innermost open element. libxml2 reads on after
    // the name when no ">" follows it, and so does the main loop.
    void endTag()
    {
        _at += 2;
        while (_at < _text.size() && !delimiter(_text[_at])) ++_at;
        while (_at < _text.size() && blank(_text[_at])) ++_at;
        if (_at < _text.size() && _text[_at] == '>') ++_at;
        if (!_scopes.empty()) {
            _namespaces -= _scopes.back();
            _scopes.pop_back();
        }
    }

    // At "<" and anything but "/", "!" or "?": a start tag and its
    // attributes.
    void startTag()
    {
        nodes(1 + _defaults);
        _rooted = true;
        ++_at;
        while (_at < _text.size() && !delimiter(_text[_at])) ++_at;
        size_t attributes = _defaults;
        size_t declarations = _defaults;
        while (_problem.empty() && _at < _text.size()) {
            char const c = _text[_at];
            if (blank(c)) {
                ++_at;
            } else if (c == '<') {
                // A tag libxml2 refuses: it reads on from the "<".
                return;
            } else if (c == '>') {
                ++_at;
                _scopes.push_back(declarations);
                _namespaces += declarations;
                return;
            } else if (c == '/') {
                ++_at;
                if (_at < _text.size() && _text[_at] == '>') {
                    ++_at;
                    return;
                }
            } else if (c == '"' || c == '\'') {
                quoted(false);
            } else if (c == '=') {
                ++_at;
            } else {
                size_t const start = _at;
                while (_at < _text.size() && !delimiter(_text[_at])) ++_at;
                // A lone "&", "%" or ";" is no name: one byte on, counted
                // all the same.
                if (_at == start) ++_at;
                std::string_view const name = _text.substr(start, _at - start);
                nodes(1);
                if (++attributes > Cost::maximumAttributes) tooManyAttributes();
                if (name == "xmlns" || name.starts_with("xmlns:")) ++declarations;
                if (_namespaces + declarations > Cost::maximumNamespaces && _problem.empty()) {
                    _problem =
                        "more than " + std::to_string(Cost::maximumNamespaces) + " XML namespaces declared at once";
                }
            }
        }
    }

    std::string_view _text;
    size_t _at = 0;
    size_t _nodes = 0;
    // Inside the document type declaration's internal subset.
    bool _subset = false;
    // Past the first start tag, where no document type may follow.
    bool _rooted = false;
    // Attributes that attribute list declarations may give every element.
    size_t _defaults = 0;
    // A reference to an entity not predefined was seen; the document type
    // may declare entities outside the feed.
    bool _undeclared = false;
    bool _foreign = false;
    // The namespace declarations of each open element, and their sum.
    std::vector<size_t> _scopes;
    size_t _namespaces = 0;
    std::string _problem;
};

bool starts(std::string_view text, std::initializer_list<unsigned char> bytes)
{
    if (text.size() < bytes.size()) return false;
    return std::equal(bytes.begin(), bytes.end(), text.begin(),
                      [](unsigned char byte, char c) { return byte == static_cast<unsigned char>(c); });
}

// Whether `name` is an encoding name as XML writes one: a letter, then
// letters, digits, ".", "_" and "-".
bool encodingName(std::string_view name)
{
    auto const letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.empty() || !letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&letter](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

// The encoding the XML declaration at the start of `text` names; empty
// without one, for a name libxml2 refuses (it then reads on in UTF-8), and
// for the names libxml2 reads as the bytes are (UTF-8, and UTF-16 for bytes
// that are not).
std::string declared(std::string_view text)
{
    if (!text.starts_with("<?xml") || text.size() < 6 || !blank(text[5])) return {};
    std::string_view declaration = text.substr(0, text.find("?>"));
    size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return {};
    at += 8;
    while (at < declaration.size() && blank(declaration[at])) ++at;
    if (at >= declaration.size() || declaration[at] != '=') return {};
    ++at;
    while (at < declaration.size() && blank(declaration[at])) ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
    size_t const end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos) return {};
    std::string const name(declaration.substr(at + 1, end - at - 1));
    if (!encodingName(name)) return {};
    for (char const* same : {"UTF-8", "UTF8", "UTF-16", "UTF16"}) {
        if (strcasecmp(name.c_str(), same) == 0) return {};
    }
    return name;
}

// The encoding libxml2 reads `text` in when that is not its bytes as they
// are (libxml2's signatures of the first bytes, else the declaration), and
// where in the bytes it starts; empty for the bytes as they are.
std::string encodingOf(std::string_view text, size_t& start)
{
    start = 0;
    if (starts(text, {0x00, 0x00, 0x00, 0x3C})) return "UCS-4BE";
    if (starts(text, {0x3C, 0x00, 0x00, 0x00})) return "UCS-4LE";
    if (starts(text, {0x4C, 0x6F, 0xA7, 0x94})) return "IBM037";
    if (starts(text, {0x00, 0x3C, 0x00, 0x3F})) return "UTF-16BE";
    if (starts(text, {0x3C, 0x00, 0x3F, 0x00})) return "UTF-16LE";
    if (starts(text, {0xEF, 0xBB, 0xBF})) start = 3;
    else if (starts(text, {0xFE, 0xFF})) start = 2;
    else if (starts(text, {0xFF, 0xFE})) start = 2;
    if (start == 2) return text[0] == '\xFE' ? "UTF-16BE" : "UTF-16LE";
    return declared(text.substr(start));
}

// A converter from `encoding` to UTF-8: under the name, else under the name
// without its "-" and "_" ("latin-1" is "LATIN1" here); (iconv_t) -1 when
// there is none.
iconv_t converter(std::string const& encoding)
{
    iconv_t const named = iconv_open("UTF-8", encoding.c_str());
    if (named != reinterpret_cast<iconv_t>(-1)) return named;
    std::string bare = encoding;
    std::erase_if(bare, [](char c) { return c == '-' || c == '_'; });
    return iconv_open("UTF-8", bare.c_str());
}

// `text` converted to UTF-8 by `converter`, which it closes, as far as it
// converts (libxml2 stops reading where a conversion fails).
std::string converted(std::string_view text, iconv_t converter)
{
    std::string result(text.size() + text.size() / 2 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t left = text.size();
    size_t used = 0;
    while (left > 0) {
        char* out = result.data() + used;
        size_t room = result.size() - used;
        size_t const done = iconv(converter, &in, &left, &out, &room);
        used = result.size() - room;
        if (done != static_cast<size_t>(-1) || errno != E2BIG) break;
        result.resize(result.size() * 2);
    }
    iconv_close(converter);
    result.resize(used);
    return result;
}

} // namespace

std::string Cost::excess(char const* data, size_t size)
{
    if (data == nullptr) size = 0;
    if (size > maximumBytes) return "more than " + std::to_string(maximumBytes) + " bytes";
    std::string_view const text(data, size);
    std::string problem = Scanner(text).run();
    if (!problem.empty()) return problem;
    size_t start = 0;
    std::string const encoding = encodingOf(text, start);
    if (encoding.empty()) return problem;
    iconv_t const to = converter(encoding);
    // libxml2 knows more encodings than the C library (ICU's), some of
    // which write markup in other bytes than ASCII's.
    if (to == reinterpret_cast<iconv_t>(-1)) return "an encoding that cannot be measured: " + encoding.substr(0, 64);
    return Scanner(converted(text.substr(start), to)).run();
}

} // namespace Quillmere::RSS
