#include "html/mscomment.h"

#include "html/internal.h"
#include "html/sourcepatch.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

namespace Quillmere::Html::Dom {

namespace {

// The two markers of a conditional comment: the end of the condition and the
// start of the closing part.
constexpr char open[] = "]>";
constexpr char close[] = "<![endif";

} // namespace

std::string MSComment::inside(Node const& node)
{
    // Read without a Comment handle, which would free a detached node.
    xmlNode const* comment = node.node();
    if (comment == nullptr || comment->type != XML_COMMENT_NODE) throw std::bad_cast();
    std::string text = Internal::contentOf(comment);
    if (text.find(close) == std::string::npos || text.find(open) == std::string::npos) {
        throw std::runtime_error("Not a conditonal comment");
    }
    std::string inside = text.substr(0, text.find(close));
    size_t condition = inside.rfind(open);
    if (condition != std::string::npos) inside.erase(0, condition + 2);
    return inside;
}

MSComment::MSComment(Node const& node) : MSComment(node, inside(node)) {}

MSComment::MSComment(Node const& node, std::string inside)
    : Document(inside.data(), inside.size(), "utf-8", false),
      _comment(node),
      _inside(std::move(inside)),
      // A copy costs a fraction of parsing the body again.
      _original(adopt(doc() != nullptr ? XML::copyDoc(doc(), 1) : nullptr, verdict()))
{
}

MSComment::~MSComment()
{
    if (_node == nullptr) return;
    try {
        std::string text = _comment.text();
        size_t end = text.find(close);
        std::string tail = end != std::string::npos ? text.substr(end) : std::string();
        // The condition is looked for before the closing part, as when the
        // body was taken out, so a "]>" after it cannot duplicate the text.
        size_t condition = text.rfind(open, end != std::string::npos ? end : std::string::npos);
        std::string head = condition != std::string::npos ? text.substr(0, condition + 2) : std::string();
        // The body's own text with the edits carried into it. Parsed and
        // written anew it would come back repaired and reformatted.
        std::optional<std::string> inside = _original.doc() != nullptr ? SourcePatch::apply(_inside, _original, *this)
                                                                        : SourcePatch::apply(_inside, *this);
        if (inside && *inside == _inside) return;
        if (!inside) inside = content();
        XML::setContent(_comment.node(), Internal::x((head + *inside + tail).c_str()));
    } catch (...) {
        // A destructor must not throw: the comment keeps its text.
    }
}

void MSComment::discard()
{
    // The moved-to document frees the body; this object is left empty, so
    // the destructor has nothing to write.
    Document released(std::move(static_cast<Document&>(*this)));
}

} // namespace Quillmere::Html::Dom
