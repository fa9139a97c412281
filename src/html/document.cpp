#include "html/document.h"

#include "html/comment.h"
#include "html/htmlcontext.h"
#include "html/internal.h"
#include "html/outputbuffer.h"
#include "xml/library.h"

#include <climits>
#include <cstring>
#include <stdexcept>

namespace Quillmere::Html::Dom {

namespace {

// HTML_PARSE_NODEFDTD | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
// HTML_PARSE_NONET: no default document type, no reports, no network.
constexpr int documentOptions = HTML_PARSE_NODEFDTD | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;

// A fragment gets no implied html, head and body elements either.
constexpr int fragmentOptions = documentOptions | HTML_PARSE_NOIMPLIED;

static_assert(documentOptions == 2148 && fragmentOptions == 10340);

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

xmlDoc* parse(char const* data, size_t size, char const* encoding, bool full)
{
    if (data == nullptr || size == 0) return XML::htmlNewDoc(nullptr, nullptr);
    // libxml2 takes the size as an int; larger text is refused before a byte
    // of it is read.
    if (size > static_cast<size_t>(INT_MAX) - sizeof marker) {
        throw std::runtime_error("HTML context could not be constructed");
    }
    std::string fragment;
    if (!full) {
        size_t const skip = size >= 3 && std::memcmp(data, byteOrderMark, 3) == 0 ? 3 : 0;
        fragment.reserve(size + sizeof marker);
        fragment.append(data, skip).append(marker).append(data + skip, size - skip);
        data = fragment.data();
        size = fragment.size();
    }
    HtmlContext context(data, size);
    XML::htmlCtxtUseOptions(context.context(), full ? documentOptions : fragmentOptions);
    // The parser reads the bytes in this encoding; an unknown name leaves
    // the choice to the parser.
    xmlCharEncoding charset = XML::xmlParseCharEncoding(encoding);
    context.context()->charset = charset == XML_CHAR_ENCODING_ERROR ? XML_CHAR_ENCODING_NONE : charset;
    // Malformed markup is repaired, never reported: the result is ignored.
    XML::htmlParseDocument(context.context());
    xmlDoc* document = context.take();
    if (!full) removeMarker(document);
    return document;
}

} // namespace

Document::Document(char const* data, size_t size, char const* encoding, bool full)
    : Document(parse(data, size, encoding, full), false)
{
}

Document::Document(char const* uri, char const* publicId)
    : Document(XML::htmlNewDoc(Internal::x(uri), Internal::x(publicId)), false)
{
}

Document::Document(Document&& other) noexcept : Node(other._node), _borrowed(other._borrowed)
{
    other._node = nullptr;
    other._borrowed = true;
}

Document& Document::operator=(Document&& other) noexcept
{
    if (this == &other) return *this;
    if (!_borrowed && _node != nullptr && _node != other._node) {
        try {
            XML::freeDoc(doc());
        } catch (...) {
        }
    }
    _node = other._node;
    _borrowed = other._borrowed;
    other._node = nullptr;
    other._borrowed = true;
    return *this;
}

Document::~Document()
{
    if (_borrowed || _node == nullptr) return;
    try {
        XML::freeDoc(doc());
    } catch (...) {
        // Only a missing binding can throw, and then no tree could exist.
    }
}

void Document::guardComments() const
{
    traverse([](Node& node) {
        xmlNode* current = node.node();
        if (current->type != XML_COMMENT_NODE) return true;
        std::string text = Internal::contentOf(current);
        if (Comment::unsafe(text)) XML::setContent(current, Internal::x(Comment::escape(text).c_str()));
        return false;
    });
}

std::string Document::html(bool format) const
{
    if (_node == nullptr) return {};
    guardComments();
    OutputBuffer buffer(XML::xmlFindCharEncodingHandler("HTML"));
    XML::htmlDocContentDumpFormatOutput(buffer.output(), doc(), nullptr, format ? 1 : 0);
    return buffer.take();
}

std::string Document::content() const
{
    if (_node == nullptr) return {};
    guardComments();
    // The HTML serialiser, node by node: the XML one would write empty
    // elements as "<a/>" (an open tag to an HTML reader) and wrap style
    // sheets in CDATA sections. Without an encoder the text stays UTF-8.
    OutputBuffer buffer(nullptr);
    for (xmlNode* child = _node->children; child != nullptr; child = child->next) {
        if (isDocumentType(child)) continue;
        XML::htmlNodeDumpFormatOutput(buffer.output(), doc(), child, nullptr, 0);
    }
    return buffer.take();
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
