// How an HTML5 parser (a browser, a mail reader) reads what the writer
// writes, and what the writer does so that it reads the tree: which
// elements hold raw text and where (HTML, svg and MathML, their integration
// points, select), how raw text is kept from ending its element early, where
// a li may go without its end tag, and the comments and processing
// instructions that would end early, or end the raw text they stand in. The
// rules themselves are told in html/writer.h.

#include "html/writer.h"

#include "filter/utf8.h"
#include "html/comment.h"
#include "html/writerinternal.h"
#include "toolbox/ascii.h"

#include <cstring>
#include <string>
#include <string_view>

namespace Quillmere::Html::Dom {

using WriterInternal::chars;
using WriterInternal::isPiece;
using WriterInternal::lowered;
using WriterInternal::same;

namespace {

// Whether the `size` bytes at `data` are `lower` without regard to ASCII
// case. REQUIRES: `size` bytes of `lower` exist.
bool caseEqual(char const* data, char const* lower, size_t size)
{
    for (size_t at = 0; at < size; ++at) {
        if (Toolbox::Ascii::lower(data[at]) != lower[at]) return false;
    }
    return true;
}

// Whether "</" and the `length` bytes of `name` (in any case) stand at `at`.
bool endTagAt(char const* data, size_t size, size_t at, char const* name, size_t length)
{
    return at + 2 + length <= size && data[at + 1] == '/' && caseEqual(data + at + 2, name, length);
}

// The offset of the first "<" of the `size` bytes at `data` from `from` on;
// `size` for none.
size_t lessFrom(char const* data, size_t size, size_t from)
{
    auto const* const found = static_cast<char const*>(std::memchr(data + from, '<', size - from));
    return found != nullptr ? static_cast<size_t>(found - data) : size;
}

// The number of backslashes right before `at`.
size_t backslashesBefore(char const* data, size_t at)
{
    size_t count = 0;
    while (count < at && data[at - 1 - count] == '\\') ++count;
    return count;
}

// Whether the text of a script, read by an HTML5 parser, ends the script
// before its end tag, or leaves the parser where that end tag ends nothing
// (after a "<!--" and a "<script" that nothing closed again): the states of
// HTML5's script data, escaped and double escaped.
bool scriptEndsAmiss(char const* data, size_t size)
{
    // "<script" (or "</script") at `at` with a blank, "/" or ">" after it
    // in the text (what follows the text is the end tag's "<").
    auto const tagAt = [data, size](size_t at, bool end) {
        size_t const name = at + (end ? 2 : 1);
        if (name + 6 >= size || (end && data[at + 1] != '/') || !caseEqual(data + name, "script", 6)) return false;
        char const next = data[name + 6];
        return next == ' ' || next == '\t' || next == '\n' || next == '\f' || next == '\r' || next == '/' ||
               next == '>';
    };
    enum class State { Data, Escaped, Double } state = State::Data;
    size_t dashes = 0;
    for (size_t at = 0; at < size; ++at) {
        char const c = data[at];
        if (state == State::Data) {
            if (c != '<') continue;
            if (tagAt(at, true)) return true;
            if (at + 3 < size && data[at + 1] == '!' && data[at + 2] == '-' && data[at + 3] == '-') {
                state = State::Escaped;
                dashes = 2;
                at += 3;
            }
            continue;
        }
        if (c == '-') {
            ++dashes;
            continue;
        }
        if (c == '>' && dashes >= 2) {
            state = State::Data;
            dashes = 0;
            continue;
        }
        dashes = 0;
        if (c != '<') continue;
        if (state == State::Escaped) {
            if (tagAt(at, true)) return true;
            // The blank, "/" or ">" after the name is read next.
            if (tagAt(at, false)) {
                state = State::Double;
                at += 6;
            }
        } else if (tagAt(at, true)) {
            state = State::Escaped;
            at += 7;
        }
    }
    return state == State::Double;
}

// The names the reading of an HTML5 parser turns on.
enum class Tag : unsigned char {
    Other,
    Svg,
    Math,
    Select,
    Template,
    Style,
    Script,
    RawText,
    Plaintext,
    Title,
    Textarea,
    Integration,
    MathText,
    Mglyph,
    AnnotationXml,
};

Tag tagOf(xmlNode const* element)
{
    // A prefixed name is written so, and is none of them.
    if (element->ns != nullptr && element->ns->prefix != nullptr) return Tag::Other;
    char lower[14];
    size_t const length = lowered(element->name, lower).size();
    auto const equal = [&lower](char const* text, size_t size) { return std::memcmp(lower, text, size) == 0; };
    // By length: most names are looked at once, or not at all. svg's
    // foreignObject, desc and title are integration points; a title and a
    // textarea of HTML hold text.
    switch (length) {
    case 2:
        return lower[0] == 'm' && (lower[1] == 'i' || lower[1] == 'o' || lower[1] == 'n' || lower[1] == 's')
                   ? Tag::MathText
                   : Tag::Other;
    case 3:
        return equal("svg", 3) ? Tag::Svg : equal("xmp", 3) ? Tag::RawText : Tag::Other;
    case 4:
        return equal("math", 4) ? Tag::Math : equal("desc", 4) ? Tag::Integration : Tag::Other;
    case 5:
        return equal("style", 5)   ? Tag::Style
               : equal("title", 5) ? Tag::Title
               : equal("mtext", 5) ? Tag::MathText
                                   : Tag::Other;
    case 6:
        return equal("select", 6)   ? Tag::Select
               : equal("script", 6) ? Tag::Script
               : equal("iframe", 6) ? Tag::RawText
               : equal("mglyph", 6) ? Tag::Mglyph
                                    : Tag::Other;
    case 7:
        return equal("noembed", 7) ? Tag::RawText : Tag::Other;
    case 8:
        return equal("template", 8)   ? Tag::Template
               : equal("noframes", 8) ? Tag::RawText
               : equal("textarea", 8) ? Tag::Textarea
                                      : Tag::Other;
    case 9:
        return equal("plaintext", 9) ? Tag::Plaintext : Tag::Other;
    case 10:
        return equal("malignmark", 10) ? Tag::Mglyph : Tag::Other;
    case 13:
        return equal("foreignobject", 13) ? Tag::Integration : Tag::Other;
    case 14:
        return equal("annotation-xml", 14) ? Tag::AnnotationXml : Tag::Other;
    default:
        return Tag::Other;
    }
}

// Whether an annotation-xml element holds HTML: its encoding is text/html
// or application/xhtml+xml, in any case.
bool holdsHtml(xmlNode const* element)
{
    for (xmlAttr const* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        if (attribute->ns != nullptr || !same(attribute->name, "encoding")) continue;
        std::string value;
        for (xmlNode const* piece = attribute->children; piece != nullptr; piece = piece->next) {
            if (isPiece(piece) && piece->content != nullptr) value += chars(piece->content);
        }
        auto const* text = reinterpret_cast<xmlChar const*>(value.c_str());
        return same(text, "text/html") || same(text, "application/xhtml+xml");
    }
    return false;
}

// `text` appended to `joined`, repaired where it is no UTF-8.
void appendRepaired(std::string& joined, xmlChar const* text)
{
    size_t const size = std::strlen(chars(text));
    if (Filter::Utf8::wellFormed(chars(text), size)) joined.append(chars(text), size);
    else joined += Filter::Utf8::repaired(chars(text), size);
}

// Whether Comment::escape may change `text`: only a text that holds "--"
// or begins with ">" or "->" can end a comment early, and most comments
// (Outlook's conditional ones among them) hold neither.
bool mayEndEarly(char const* text)
{
    return text[0] == '>' || (text[0] == '-' && text[1] == '>') || std::strstr(text, "--") != nullptr;
}

} // namespace

Writer::Frame Writer::frameOf(xmlNode const* element, Frame parent)
{
    // Inside raw text a reader sees no elements: all is text.
    if (parent.reading == Reading::Text) return {Reading::Text, Raw::None, parent.holder};
    Tag const tag = tagOf(element);
    enum class Space { Html, Svg, MathMl } space = Space::Html;
    switch (parent.reading) {
    case Reading::Svg:
        space = Space::Svg;
        break;
    case Reading::MathMl:
        space = Space::MathMl;
        break;
    case Reading::Annotation:
        space = tag == Tag::Svg ? Space::Svg : Space::MathMl;
        break;
    case Reading::MathText:
        if (tag == Tag::Mglyph) {
            space = Space::MathMl;
            break;
        }
        [[fallthrough]];
    case Reading::Html:
        space = tag == Tag::Svg ? Space::Svg : tag == Tag::Math ? Space::MathMl : Space::Html;
        break;
    case Reading::Select:
        // A select passes over svg and math, and reads on as before.
    case Reading::Text:
        break;
    }
    if (space == Space::Svg) {
        return {tag == Tag::Integration || tag == Tag::Title ? Reading::Html : Reading::Svg, Raw::None};
    }
    if (space == Space::MathMl) {
        if (tag == Tag::MathText) return {Reading::MathText, Raw::None};
        if (tag == Tag::AnnotationXml) return {holdsHtml(element) ? Reading::Html : Reading::Annotation, Raw::None};
        return {Reading::MathMl, Raw::None};
    }
    // Inside a select, only a script's text is read as it is.
    bool const select = parent.reading == Reading::Select;
    Reading const reading = tag == Tag::Select     ? Reading::Select
                            : tag == Tag::Template ? Reading::Html
                            : select               ? Reading::Select
                                                   : Reading::Html;
    switch (tag) {
    case Tag::Script: return {Reading::Text, Raw::Script, element};
    case Tag::Style: return select ? Frame{reading, Raw::None} : Frame{Reading::Text, Raw::Style, element};
    case Tag::RawText: return select ? Frame{reading, Raw::None} : Frame{Reading::Text, Raw::Other, element};
    case Tag::Plaintext:
        return select ? Frame{reading, Raw::None} : Frame{Reading::Text, Raw::Plaintext, element};
    // Text too, with references decoded: escaped as all text. A select
    // ignores a title, and ends itself at a textarea.
    case Tag::Title: return select ? Frame{reading, Raw::None} : Frame{Reading::Text, Raw::None, element};
    case Tag::Textarea: return {Reading::Text, Raw::None, element};
    default: return {reading, Raw::None};
    }
}

Writer::Frame Writer::frameOf(xmlNode const* node)
{
    std::vector<xmlNode const*> ancestors;
    for (; node != nullptr && node->type == XML_ELEMENT_NODE; node = node->parent) ancestors.push_back(node);
    Frame frame{Reading::Html, Raw::None};
    for (size_t at = ancestors.size(); at > 0; --at) frame = frameOf(ancestors[at - 1], frame);
    return frame;
}

bool Writer::endsBare(xmlNode const* li, xmlNode const* parent)
{
    // At the start tag of a li right after it, or at the end tag of its
    // list. Elsewhere what follows would be read into it.
    xmlNode const* const next = li->next;
    if (next != nullptr) return next->type == XML_ELEMENT_NODE && next->ns == nullptr && same(next->name, "li");
    return parent != nullptr && parent->type == XML_ELEMENT_NODE && parent->ns == nullptr &&
           (same(parent->name, "ul") || same(parent->name, "ol") || same(parent->name, "menu") ||
            same(parent->name, "dir"));
}

bool Writer::tagInRawText(xmlNode const* element, Frame const& context)
{
    if (context.reading != Reading::Text || context.holder == nullptr) return false;
    if (element->ns != nullptr && element->ns->prefix != nullptr) return false;
    // The holder's name is one of those of tagOf(), in any case.
    char buffer[16];
    std::string_view const name = lowered(context.holder->name, buffer);
    return !name.empty() && same(element->name, name);
}

void Writer::rawText(xmlNode const* text, Raw raw, xmlChar const* name)
{
    // Written with the first of its run, which a reader reads as one text.
    if (text != _root && isPiece(text->prev)) return;
    std::string joined;
    char const* data = "";
    if (text == _root || !isPiece(text->next)) {
        if (text->content != nullptr) data = chars(text->content);
    } else {
        // Each repaired as the text of a node of its own.
        for (xmlNode const* piece = text; isPiece(piece); piece = piece->next) {
            if (piece->content != nullptr) appendRepaired(joined, piece->content);
        }
        data = joined.c_str();
    }
    size_t const size = joined.empty() ? std::strlen(data) : joined.size();
    switch (raw) {
    case Raw::Style:
        // CSS reads "\3c" as "<" in strings, addresses and names.
        lessEscaped(data, size, "\\3c", [](char const* bytes, size_t count, size_t at) {
            return endTagAt(bytes, count, at, "style", 5);
        });
        return;
    case Raw::Script:
        if (!scriptEndsAmiss(data, size)) break;
        // No "<script" and no "</script" left: the text neither ends early
        // nor leaves the reader where the end tag ends nothing. Script
        // strings, regular expressions and JSON read "\u003C" as "<".
        lessEscaped(data, size, "\\u003C", [](char const* bytes, size_t count, size_t at) {
            return (at + 7 <= count && caseEqual(bytes + at + 1, "script", 6)) ||
                   endTagAt(bytes, count, at, "script", 6);
        });
        return;
    case Raw::Other: {
        // No escape keeps such a text: one that holds the element's end tag
        // is written escaped.
        char buffer[16];
        std::string_view const lower = lowered(name, buffer);
        bool ends = false;
        for (size_t at = lessFrom(data, size, 0); !lower.empty() && !ends && at < size;
             at = lessFrom(data, size, at + 1)) {
            ends = endTagAt(data, size, at, lower.data(), lower.size());
        }
        if (!ends) break;
        escapedText(reinterpret_cast<xmlChar const*>(data));
        return;
    }
    case Raw::Plaintext:
    case Raw::None:
        break;
    }
    plain(data, size, false, true);
}

template <typename Ends>
void Writer::lessEscaped(char const* data, size_t size, std::string_view escape, Ends const& ends)
{
    size_t run = 0;
    for (size_t at = lessFrom(data, size, 0); at < size; at = lessFrom(data, size, at + 1)) {
        if (!ends(data, size, at)) continue;
        plain(data + run, at - run, false, true);
        // After an odd number of backslashes, the last of them begins the
        // escape in place of its own.
        size_t const odd = backslashesBefore(data, at) % 2;
        put(escape.data() + odd, escape.size() - odd);
        run = at + 1;
    }
    plain(data + run, size - run, false, true);
}

bool Writer::mayEndRawText(xmlChar const* text) const
{
    // A reader reads all inside raw text as text, up to an end tag.
    return _frames.back().reading == Reading::Text && text != nullptr && std::strstr(chars(text), "</") != nullptr;
}

void Writer::comment(xmlNode const* comment)
{
    if (comment->content == nullptr) return;
    // Made safe first, as the tree repaired would hold it.
    xmlChar const* text = comment->content;
    std::string safe;
    if (mayEndEarly(chars(text))) {
        safe = Comment::escape(chars(text));
        text = reinterpret_cast<xmlChar const*>(safe.c_str());
    }
    put("<!--", 4);
    // Escaped, it holds no "</", and no ">" that could end it early.
    if (mayEndRawText(text)) escapedText(text);
    else plain(text, false, true);
    put("-->", 3);
}

void Writer::instruction(xmlNode const* instruction)
{
    // An HTML5 parser reads it as a comment up to its first ">".
    if (instruction->name == nullptr) return;
    bool const escaped = mayEndRawText(instruction->name) || mayEndRawText(instruction->content);
    put("<?", 2);
    if (escaped) escapedText(instruction->name);
    else plain(instruction->name, true);
    if (instruction->content != nullptr) {
        put(' ');
        if (escaped) escapedText(instruction->content);
        else plain(instruction->content, true);
    }
    put('>');
}

} // namespace Quillmere::Html::Dom
