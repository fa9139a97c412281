#include "html/document.h"

#include "filter/utf8.h"

#include "html/htmlcontext.h"
#include "html/internal.h"
#include "html/nesting.h"
#include "html/writer.h"
#include "toolbox/ascii.h"
#include "toolbox/wordbytes.h"
#include "xml/library.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Quillmere::Html::Dom {

namespace {

// HTML_PARSE_NODEFDTD | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
// HTML_PARSE_NONET: no default document type, no reports, no network.
constexpr int documentOptions = HTML_PARSE_NODEFDTD | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;

// A fragment gets no implied html, head and body elements either.
constexpr int fragmentOptions = documentOptions | HTML_PARSE_NOIMPLIED;

static_assert(documentOptions == 2148 && fragmentOptions == 10340);

// Without it libxml2 stops at 256 levels and silently drops the rest of the
// text; what reaches the parser was scanned first (Nesting::admit) and nests
// at most Nesting::maximum levels.
constexpr int deepTrees = XML_PARSE_HUGE;

// libxml2's tree builder hangs every element that follows a closed
// top-level element under that element, so "<p>a</p><p>b</p>" would come
// back nested. When the first top-level node is not an element, later ones
// become its siblings: a fragment is parsed behind this empty comment, which
// is taken out again afterwards.
constexpr char marker[] = "<!---->";

// The UTF-8 byte order mark, which must stay in front for the parser to see it.
constexpr char byteOrderMark[] = "\xEF\xBB\xBF";

bool isDocumentType(xmlNode const* node)
{
    return node->type == XML_DTD_NODE || node->type == XML_DOCUMENT_TYPE_NODE;
}

// The length of the well-formed UTF-8 sequence at the start of the `size`
// bytes at `text`; 0 when they begin with none. REQUIRES: size is at least 1.
size_t sequence(unsigned char const* text, size_t size)
{
    // ASCII, by far the most text, without a call.
    if (text[0] < 0x80) return 1;
    return Filter::Utf8::sequence(reinterpret_cast<char const*>(text), size);
}

// Whether the numeric character reference whose digits (after "&#") begin
// the `size` bytes at `text` surely stands for a character outside ASCII:
// decimal or "x" and hexadecimal digits, at most seven, then ";", naming a
// character above U+007F that XML allows. Anything else (no digits, no
// ";", a value in ASCII, a value the parser refuses, which cuts the value
// short) may end up as, or around, an ASCII character.
bool beyondAscii(unsigned char const* text, size_t size)
{
    size_t at = 0;
    bool const hex = size > 0 && (text[0] == 'x' || text[0] == 'X');
    if (hex) ++at;
    unsigned long value = 0;
    size_t digits = 0;
    for (; at < size && text[at] != ';'; ++at, ++digits) {
        char const c = static_cast<char>(text[at]);
        int const digit = hex ? Toolbox::Ascii::hexValue(c) : Toolbox::Ascii::isDigit(c) ? c - '0' : -1;
        if (digit < 0) return false;
        if (digits == 7) return false;
        value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
    }
    if (at == size || digits == 0) return false;
    return (value >= 0x80 && value <= 0xD7FF) || (value >= 0xE000 && value <= 0xFFFD) ||
           (value >= 0x10000 && value <= 0x10FFFF);
}

// Takes the marker comment of a parsed fragment out of the tree.
void removeMarker(xmlDoc* document)
{
    if (document == nullptr) return;
    for (xmlNode* child = document->children; child != nullptr; child = child->next) {
        if (isDocumentType(child)) continue;
        if (child->type == XML_COMMENT_NODE && (child->content == nullptr || *child->content == '\0')) {
            XML::unlinkNode(child);
            XML::freeNode(child);
        }
        return;
    }
}

std::pair<xmlDoc*, std::optional<Nesting::Verdict>> parse(char const* data, size_t size, char const* encoding,
                                                          bool full, Nesting::Verdict const* verdict,
                                                          Nesting::Parsers judged)
{
    if (data == nullptr || size == 0) return {XML::htmlNewDoc(nullptr, nullptr), std::nullopt};
    // libxml2 takes the size as an int; larger text is refused before a byte
    // of it is read.
    if (size > static_cast<size_t>(INT_MAX) - sizeof marker) {
        throw std::runtime_error("HTML context could not be constructed");
    }
    xmlCharEncoding charset = XML::xmlParseCharEncoding(encoding);
    if (charset == XML_CHAR_ENCODING_ERROR) charset = XML_CHAR_ENCODING_NONE;
    // No tree of text the scan has not passed; it reads the bytes as libxml2
    // is told to.
    Nesting::Reading const reading = charset == XML_CHAR_ENCODING_UTF8   ? Nesting::Reading::Utf8
                                     : charset == XML_CHAR_ENCODING_NONE ? Nesting::Reading::Undeclared
                                                                         : Nesting::Reading::Declared;
    Nesting::Parsers const parser = full ? Nesting::libxml2Document : Nesting::libxml2Fragment;
    Nesting::Verdict admitted = Nesting::admit(std::string_view(data, size), verdict, reading, parser, judged);
    std::string fragment;
    if (!full) {
        size_t const skip = size >= 3 && std::memcmp(data, byteOrderMark, 3) == 0 ? 3 : 0;
        fragment.reserve(size + sizeof marker);
        fragment.append(data, skip).append(marker).append(data + skip, size - skip);
        data = fragment.data();
        size = fragment.size();
    }
    HtmlContext context(data, size);
    // The parser reads the bytes in this encoding; an unknown name leaves
    // the choice to the parser. A known one also wins over a charset named
    // by a meta element of the text, which would make libxml2 read the rest
    // again in that encoding: UTF-8 as Latin-1, or nothing more at all from
    // the first byte the named encoding refuses.
    int const ignoreHints = charset != XML_CHAR_ENCODING_NONE ? HTML_PARSE_IGNORE_ENC : 0;
    XML::htmlCtxtUseOptions(context.context(), (full ? documentOptions : fragmentOptions) | ignoreHints | deepTrees);
    context.context()->charset = charset;
    // Malformed markup is repaired, never reported: the result is ignored.
    XML::htmlParseDocument(context.context());
    xmlDoc* document = context.take();
    if (!full) removeMarker(document);
    return {document, std::move(admitted)};
}

} // namespace

Document::Document(char const* data, size_t size, char const* encoding, bool full, Nesting::Parsers judged)
    : Document(parse(data, size, encoding, full, nullptr, judged))
{
}

Document::Document(char const* data, size_t size, char const* encoding, bool full, Nesting::Verdict const& verdict)
    : Document(parse(data, size, encoding, full, &verdict, 0))
{
}

Document::Document(std::pair<xmlDoc*, std::optional<Nesting::Verdict>> parsed)
    : Document(parsed.first, false)
{
    _verdict = std::move(parsed.second);
}

Document Document::adopt(xmlDoc* document, Nesting::Verdict const* verdict)
{
    Document adopted(document, false);
    if (verdict != nullptr) adopted._verdict = *verdict;
    return adopted;
}

Document::Document(char const* uri, char const* publicId)
    : Document(XML::htmlNewDoc(Internal::x(uri), Internal::x(publicId)), false)
{
}

Document::Document(Document&& other) noexcept
    : Node(other._node), _borrowed(other._borrowed), _verdict(std::move(other._verdict))
{
    other._verdict.reset();
    other._node = nullptr;
    other._borrowed = true;
}

Document& Document::operator=(Document&& other) noexcept
{
    if (this == &other) return *this;
    if (!_borrowed && _node != nullptr && _node != other._node) {
        try {
            XML::releaseDoc(doc());
        } catch (...) {
        }
    }
    _node = other._node;
    _borrowed = other._borrowed;
    _verdict = std::move(other._verdict);
    other._verdict.reset();
    other._node = nullptr;
    other._borrowed = true;
    return *this;
}

Document::~Document()
{
    if (_borrowed || _node == nullptr) return;
    // A tree in a request's arena goes with the arena, unwalked.
    try {
        XML::releaseDoc(doc());
    } catch (...) {
        // Only a missing binding can throw, and then no tree could exist.
    }
}

std::string Document::html(bool format) const
{
    if (_node == nullptr) return {};
    std::string text;
    Writer writer(text, Writer::Characters::References);
    writer.document(doc(), format);
    writer.flush();
    return text;
}

void Document::write(bool format, Filter::Result* result) const
{
    if (_node == nullptr) return;
    Writer writer(result, Writer::Characters::References);
    writer.document(doc(), format);
    writer.flush();
}

std::string Document::content() const
{
    if (_node == nullptr) return {};
    // Node by node as HTML: as XML, empty elements would come out as "<a/>"
    // (an open tag to an HTML reader) and style sheets in CDATA sections.
    std::string text;
    Writer writer(text, Writer::Characters::Utf8);
    for (xmlNode* child = _node->children; child != nullptr; child = child->next) {
        if (isDocumentType(child)) continue;
        writer.node(doc(), child, false);
    }
    writer.flush();
    return text;
}

bool Document::mayHoldValue(char const* data, size_t size, char const* value)
{
    return mayHoldValue(data, size, std::vector<char const*>{value});
}

bool Document::mayHoldValue(char const* data, size_t size, std::vector<char const*> const& values)
{
    // Values that are not printable ASCII are left to the parse. Only five
    // ASCII characters come from named references (quot, amp, apos, lt,
    // gt): a value with none of them cannot come from one.
    bool named = false;
    for (char const* value : values) {
        if (value == nullptr || *value == '\0') return true;
        for (char const* c = value; *c != '\0'; ++c) {
            if (*c < 0x20 || *c > 0x7E) return true;
            if (std::strchr("\"&'<>", *c) != nullptr) named = true;
        }
    }
    if (data == nullptr || size == 0) return false;
    // Once over the text, for all values: anything but UTF-8 without control
    // bytes (a byte that is no UTF-8 turns the parser to Latin-1), and any
    // reference that may stand for an ASCII character, leaves it to the
    // parse.
    auto const* text = reinterpret_cast<unsigned char const*>(data);
    for (size_t at = 0; at < size;) {
        // Eight bytes of plain ASCII at a time: none at 0x80 or above, none
        // below a blank, no DEL and no "&" (the common case of a page).
        if (at + 8 <= size) {
            using namespace Toolbox::WordBytes;
            uint64_t const word = load(text + at);
            if ((highBytes(word) | bytesBelow(word, 0x20) | bytesOf(word, '&') | bytesOf(word, 0x7F)) == 0) {
                at += 8;
                continue;
            }
        }
        unsigned char const c = text[at];
        if (c >= 0x80) {
            size_t const taken = sequence(text + at, size - at);
            if (taken == 0) return true;
            at += taken;
            continue;
        }
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return true;
        if (c == '&') {
            bool const numeric = at + 1 < size && text[at + 1] == '#';
            if (numeric ? !beyondAscii(text + at + 2, size - at - 2) : named) return true;
        }
        ++at;
    }
    // What is left reaches an attribute value byte for byte (CR LF and CR
    // as LF, which no value here holds), or as characters beyond ASCII.
    for (char const* value : values) {
        size_t const length = std::strlen(value);
        if (length <= size && memmem(data, size, value, length) != nullptr) return true;
    }
    return false;
}

bool Document::empty() const
{
    bool result = true;
    traverse([&result](Node& node) {
        if (node.node()->type == XML_DTD_NODE) return true;
        result = false;
        return false;
    });
    return result;
}

} // namespace Quillmere::Html::Dom
