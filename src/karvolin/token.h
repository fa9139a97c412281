#pragma once

#include <string>

// The text of one template token, and the codes of all token kinds.
//
// A Token carries the text of the kinds that have one: VARIABLE (the name
// without its "$"), IDENTIFIER, INTEGER and DOUBLE (their source text),
// STRING (the contents after escape processing) and RAW (literal output
// text). Every other kind travels without a token object. A token is made by
// a tokenizer and handed to the parser, which then owns it; the syntax tree
// keeps the tokens it needs and the parser deletes the rest.
// Not thread-safe; intentionally copyable and movable.

namespace Karvolin::Internal {

class Token : public std::string {
public:
    using std::string::string;
    Token() = default;
    explicit Token(std::string const& text) : std::string(text) {}
    explicit Token(std::string&& text) : std::string(std::move(text)) {}
    virtual ~Token() = default;

    Token(Token const&) = default;
    Token(Token&&) = default;
    Token& operator=(Token const&) = default;
    Token& operator=(Token&&) = default;
};

} // namespace Karvolin::Internal

// Codes of the terminal symbols, as the tokenizers return them and the
// parser numbers them (Tokens::Raw and so on; they convert to int). The
// grammar checks at compile time that its own numbering is this one. Exp and
// UMinus are declared but never produced.
namespace Karvolin::Internal::Tokens {

enum Code : int {
    EndOfInput = 0,
    Or = 1,
    And,
    Not,
    Eq,
    Ne,
    Regex,
    Lt,
    Le,
    Gt,
    Ge,
    Integer,
    Double,
    Plus,
    Minus,
    Multiply,
    Divide,
    Mod,
    Exp,
    UMinus,
    Colon,
    Pipe,
    Dot,
    LBrack,
    RBrack,
    Mode,
    Identifier,
    EndBraces,
    Escape,
    Raw,
    Expression,
    If,
    EndIf,
    Else,
    ElseIf,
    ForEach,
    Variable,
    In,
    EndForEach,
    As,
    AssignForEach,
    ForEachElse,
    Assign,
    To,
    Is,
    LParen,
    RParen,
    True,
    False,
    String,
    // Returned by a tokenizer for a character sequence that no rule takes.
    Unknown = -1,
};

} // namespace Karvolin::Internal::Tokens
