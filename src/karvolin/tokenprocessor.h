#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "karvolin/token.h"

// The driver of the template parser and the holder of its result: it feeds
// tokens to the parser, and the parser's actions leave here the root of the
// syntax tree, the output mode named by a leading "{escape}" or
// "{mode=name}", whether the template refers to any variable, and the error
// text of a failed parse ("Syntax error", "Parse failure", "Stack overflow",
// "Too many operations", or a tokenizer's own text such as "Unknown token").
//
// A template has a budget of operations while it is parsed: compiling
// costs the back ends far more per operation than running (the native back
// end some microseconds for each call it emits), so the code of one
// template may hold at most maximumOperations, a tenth of what one run may
// make (Handler::maximumSteps), which keeps the compile of any template that
// passes within about a second. Every node of the tree counts one
// operation, and a node whose code makes several calls counts each: a
// modifier two (look-up and use), a loop six for its first pass, two more
// with a key, one more with a foreachelse. Code without calls (literals,
// native arithmetic) counts too, for it is there to compile; lists and
// parentheses count nothing of their own. The parse fails with "Too many
// operations" at the token that passes the budget, before the tree, and the
// native code or C text made from it, grow with the text.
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
    // REQUIRES: finish() has not been called.
    virtual bool process(int token, Token* value);

    // Frees the parser state (its stack takes some kilobytes) once the input
    // has ended, so that a tree kept for long holds only its nodes.
    void finish() noexcept;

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
    // The operations the code of one template may hold (see above).
    static constexpr size_t maximumOperations = 100000;

    // Returns the new node after counting its operations against the
    // budget; passing it makes the parse fail with "Too many operations"
    // (the node stays the caller's).
    template <class Node>
    Node* count(Node* node, size_t operations = 1) noexcept
    {
        spend(operations);
        return node;
    }
    // Returns the new expression after checking it against maximumDepth and
    // counting it as one operation; a deeper one makes the parse fail with
    // "Stack overflow" (the expression stays the caller's).
    template <class Node>
    Node* nest(Node* expression) noexcept
    {
        checkDepth(static_cast<Expression const*>(expression));
        spend(1);
        return expression;
    }

    // The operations counted so far (of the whole template once parsed).
    size_t operations() const { return _operations; }

protected:
    void checkDepth(Expression const* expression) noexcept;
    void spend(size_t operations) noexcept;

    // The parser state, owned (made with malloc, freed with free); null
    // after finish().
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
    // The operations of the nodes made so far, and whether they passed the
    // budget.
    size_t _operations = 0;
    bool _tooMany = false;
};

} // namespace Karvolin::Internal
