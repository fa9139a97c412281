#include "html/nesting.h"

#include "html/nestingnames.h"
#include "html/nestingtally.h"
#include "html/nestingtokenizer.h"

namespace Quillmere::Html {

Nesting::Parts Nesting::count(std::string_view text)
{
    using namespace Internal;
    NestingNames names;
    // No limits, and nothing charged: counting asks for no work.
    NestingTally tally(unbounded, unbounded, unbounded);
    NestingTokenizer tokens(text, names, tally);
    tokens.counting(true);
    Parts parts;
    Token token;
    while (true) {
        tokens.next(token);
        parts.comments += token.passed;
        if (token.kind == Token::Eof) return parts;
        if (token.kind == Token::Text) {
            ++parts.texts;
            continue;
        }
        if (token.kind != Token::Start) continue;
        ++parts.elements;
        parts.attributes += token.attributeCount;
        // The elements whose text the tree builder has the tokenizer read
        // in another state (in any insertion mode).
        tokens.enter(token.tag);
    }
}

} // namespace Quillmere::Html
