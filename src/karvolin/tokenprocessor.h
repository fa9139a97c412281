#pragma once

#include <memory>
#include <string>

#include "karvolin/token.h"

// The driver of the template parser and the holder of its result: it feeds
// tokens to the parser, and the parser's actions leave here the root of the
// syntax tree, the output mode named by a leading "{escape}" or
// "{mode=name}", whether the template refers to any variable, and the error
// text of a failed parse ("Syntax error", "Parse failure", "Stack overflow",
// or a tokenizer's own text such as "Unknown token").
//
// One processor serves one template: a tokenizer feeds it once. It owns the
// parser state, the tree and the mode token. Not thread-safe; not copyable,
// not movable (the parser's actions keep a pointer to it).

namespace Karvolin::Internal {

class Statements;
class Expression;

class TokenProcessor {
public:
    // Expressions deeper than this fail with "Stack overflow": back ends and
    // destructors walk them recursively, and operator and member chains do
    // not grow the parser's stack.
    static constexpr int maximumDepth = 1000;

    // Makes the parser; the mode is "raw" until a leading tag names another.
    // Throws std::bad_alloc when the parser cannot be allocated.
    TokenProcessor();
    virtual ~TokenProcessor();
    TokenProcessor(TokenProcessor const&) = delete;
    TokenProcessor& operator=(TokenProcessor const&) = delete;

    // Hands one token to the parser, which takes `value` over (null for the
    // kinds without text). Token 0 is the end of input. Returns true as long
    // as no error has been recorded.
    virtual bool process(int token, Token* value);

    // The error text; empty while no error has occurred.
    std::string const& error() const { return _error; }

    // Replaces the error text (a tokenizer's own failure).
    void error(std::string text) { _error = std::move(text); }

    // The following are called by the parser's actions only.
    // A syntax error: appends "Syntax error".
    void syntaxError();
    // The parse failed at the end of input: "Parse failure".
    void parseFailure();
    // The parser's stack is full: "Stack overflow".
    void stackOverflow();
    // The input was accepted with these root statements (taken over).
    void accept(Statements* statements) noexcept;
    // A leading tag named the output mode (taken over).
    void mode(Token* mode) noexcept;
    // A variable is referred to.
    void personalize() noexcept { _personalized = true; }
    // Returns the expression after checking it against maximumDepth; a deeper
    // one makes the parse fail with "Stack overflow" (the expression stays
    // the caller's).
    template <class Node>
    Node* nest(Node* expression) noexcept
    {
        checkDepth(static_cast<Expression const*>(expression));
        return expression;
    }

protected:
    void checkDepth(Expression const* expression) noexcept;

    // The parser state, owned (made with malloc, freed with free).
    void* _parser = nullptr;
    bool _personalized = false;
    // The root statements: null until the input is accepted, and for an
    // empty template.
    std::unique_ptr<Statements> _statements;
    std::string _error;
    std::unique_ptr<Token> _mode;

private:
    // Set when the parser's stack overflowed, which drops the token being
    // shifted without destroying it.
    bool _overflowed = false;
    // Set when an expression grew deeper than maximumDepth.
    bool _tooDeep = false;
};

} // namespace Karvolin::Internal
