#include "mail/commentprocessor.h"

#include "html/mscomment.h"

#include <functional>

namespace Quillmere::Mail {

bool CommentProcessor::operator()(Html::Dom::Node& node) const
{
    if (node.node() == nullptr || node.node()->type != XML_COMMENT_NODE) return true;
    try {
        Html::Dom::MSComment comment(node);
        try {
            // Written back when it goes: a comment that no callback touched
            // keeps its bytes, a rewritten one differs in the new values.
            comment.traverse(std::cref(*_links));
        } catch (...) {
            comment.discard();
            throw;
        }
    } catch (...) {
        // Not a conditional comment, or one that cannot be handled: it stays
        // as it was.
    }
    return false;
}

} // namespace Quillmere::Mail
