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
        switch (token.tag) {
        case Title:
        case Textarea: tokens.state(NestingTokenizer::State::Rcdata, spelling(token.tag)); break;
        case Style:
        case Xmp:
        case Iframe:
        case Noembed:
        case Noframes: tokens.state(NestingTokenizer::State::Rawtext, spelling(token.tag)); break;
        case Script: tokens.state(NestingTokenizer::State::Script, spelling(token.tag)); break;
        case Plaintext: tokens.state(NestingTokenizer::State::Plaintext, {}); break;
        default: break;
        }
    }
}

} // namespace Quillmere::Html
