/*
 * Manages handles on comment nodes and rewrites text that would end a comment early. Assignment
 * and destruction pass the node being given up to Internal::freeDetached, while a move nulls the
 * source so that only one handle still refers to the node. unsafe() and escape() share two search
 * helpers, so they agree on what counts; the constructor passes its text on unescaped.
 */
#include "html/comment.h"

#include "html/internal.h"

#include <typeinfo>

namespace Quillmere::Html::Dom {

Comment::Comment(Node const& parent, char const* text)
{
    xmlNode* node = XML::newDocComment(Internal::documentOf(parent.node()), Internal::x(text));
    _node = Internal::attach(parent.node(), node);
}

Comment::Comment(Node const& node) : Node(node.node())
{
    // Throwing here skips ~Comment(), so a rejected node is not freed.
    if (_node == nullptr || _node->type != XML_COMMENT_NODE) throw std::bad_cast();
}

Comment::Comment(Comment&& other) noexcept : Node(other._node)
{
    other._node = nullptr;
}

Comment& Comment::operator=(Comment const& other)
{
    // With both handles on one node, freeing it would leave both dangling.
    if (this != &other && _node != other._node) {
        Internal::freeDetached(_node);
        _node = other._node;
    }
    return *this;
}

Comment& Comment::operator=(Comment&& other) noexcept
{
    if (this == &other) return *this;
    if (_node != other._node) Internal::freeDetached(_node);
    _node = other._node;
    other._node = nullptr;
    return *this;
}

Comment::~Comment()
{
    Internal::freeDetached(_node);
}

std::string Comment::text() const
{
    return Internal::contentOf(_node);
}

namespace {

// The length of the start of `text` that a parser reads as the end of an
// empty comment right after "<!--": ">" or "->"; 0 when there is none.
size_t abruptEnd(std::string const& text)
{
    if (text.compare(0, 1, ">") == 0) return 1;
    if (text.compare(0, 2, "->") == 0) return 2;
    return 0;
}

// The position of the first "-->" or "--!>" at or after `from`, and the
// length of the text before its ">".
size_t closing(std::string const& text, size_t from, size_t& before)
{
    // Advancing by one byte lets dashes overlap: in "--->" the pair at 0 fails, the pair at 1
    // matches.
    for (size_t at = text.find("--", from); at != std::string::npos; at = text.find("--", at + 1)) {
        if (text.compare(at + 2, 1, ">") == 0) {
            before = 2;
            return at;
        }
        if (text.compare(at + 2, 2, "!>") == 0) {
            before = 3;
            return at;
        }
    }
    return std::string::npos;
}

} // namespace

bool Comment::unsafe(std::string const& text)
{
    size_t before = 0;
    return abruptEnd(text) > 0 || closing(text, 0, before) != std::string::npos;
}

std::string Comment::escape(std::string const& text)
{
    if (!unsafe(text)) return text;
    std::string result;
    result.reserve(text.size() + 8);
    size_t from = abruptEnd(text);
    if (from > 0) result.append(text, 0, from - 1).append("&gt;");
    size_t before = 0;
    for (size_t at = closing(text, from, before); at != std::string::npos; at = closing(text, from, before)) {
        // Keeps the dashes and replaces only the ">": "a-->b" has at 1 and before 2, giving
        // "a--&gt;", then from becomes 4 and "b" follows.
        result.append(text, from, at + before - from).append("&gt;");
        from = at + before + 1;
    }
    result.append(text, from, std::string::npos);
    return result;
}

} // namespace Quillmere::Html::Dom
