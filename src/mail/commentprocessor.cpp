#include "mail/commentprocessor.h"

#include "html/mscomment.h"

#include <functional>
#include <string>

namespace Quillmere::Mail {

bool CommentProcessor::operator()(Html::Dom::Node& node) const
{
    if (node.node() == nullptr || node.node()->type != XML_COMMENT_NODE) return true;
    try {
        Html::Dom::MSComment comment(node);
        try {
            std::string const before = comment.empty() ? std::string() : comment.html(false);
            comment.traverse(std::cref(*_links));
            std::string const after = comment.empty() ? std::string() : comment.html(false);
            // Writing an untouched inside back would still change the
            // comment's bytes (the parser repairs, the writer reformats).
            if (before == after) comment.discard();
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
