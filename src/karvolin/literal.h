#pragma once

#include <cstdint>
#include <memory>

#include "karvolin/expression.h"
#include "karvolin/token.h"

// The literal nodes of a template's syntax tree: true and false, integers,
// doubles and strings as written. Literals are also the only modifier
// parameters. See expression.h for ownership, threads and copying.

namespace Karvolin::Internal {

class Literal : public Expression {
};

// true or false.
class LiteralBoolean : public Literal {
public:
    explicit LiteralBoolean(bool value) noexcept : _value(value) {}

    ExpressionType type() const override { return ExpressionType::Boolean; }
    // 0 or 1.
    void toInteger(Generator* generator) const override;
    // 0.0 or 1.0.
    void toDouble(Generator* generator) const override;
    // 0 or 1, as an integer.
    void toBoolean(Generator* generator) const override;
    // The empty string, for true as for false.
    void toString(Generator* generator) const override;
    // Generator::pointerBoolean.
    void toPointer(Generator* generator) const override;

    bool value() const { return _value; }

private:
    bool _value;
};

// An integer, with the text it was written as (its string form keeps
// leading zeros: 007 stays "007").
class LiteralInteger : public Literal {
public:
    // REQUIRES: text is not null.
    LiteralInteger(std::int64_t value, std::unique_ptr<Token> text) noexcept : _value(value), _text(std::move(text)) {}

    ExpressionType type() const override { return ExpressionType::Integer; }
    void toInteger(Generator* generator) const override;
    void toDouble(Generator* generator) const override;
    // value != 0, as an integer.
    void toBoolean(Generator* generator) const override;
    // The source text.
    void toString(Generator* generator) const override;
    // Generator::pointerInteger.
    void toPointer(Generator* generator) const override;

    std::int64_t value() const { return _value; }
    Token const& text() const { return *_text; }

private:
    std::int64_t _value;
    std::unique_ptr<Token> _text;
};

// A floating-point number, with the text it was written as.
class LiteralDouble : public Literal {
public:
    // REQUIRES: text is not null.
    LiteralDouble(double value, std::unique_ptr<Token> text) noexcept : _value(value), _text(std::move(text)) {}

    ExpressionType type() const override { return ExpressionType::Double; }
    // Truncated toward zero; a value beyond the 64-bit range gives the
    // nearest end of the range, a NaN gives 0.
    void toInteger(Generator* generator) const override;
    void toDouble(Generator* generator) const override;
    // 1 unless the value equals 0.0 (a NaN counts as true), as an integer.
    void toBoolean(Generator* generator) const override;
    // The source text.
    void toString(Generator* generator) const override;
    // Generator::pointerDouble.
    void toPointer(Generator* generator) const override;

    double value() const { return _value; }
    Token const& text() const { return *_text; }

private:
    double _value;
    std::unique_ptr<Token> _text;
};

// A quoted string, after escape processing.
class LiteralString : public Literal {
public:
    // REQUIRES: text is not null.
    explicit LiteralString(std::unique_ptr<Token> text) noexcept : _text(std::move(text)) {}

    ExpressionType type() const override { return ExpressionType::String; }
    // The text read as a decimal number in the manner of strtoll (leading
    // white space and a sign allowed, 0 when there is no number).
    void toInteger(Generator* generator) const override;
    // The same in the manner of strtod.
    void toDouble(Generator* generator) const override;
    // Whether the text is not empty, as an integer.
    void toBoolean(Generator* generator) const override;
    void toString(Generator* generator) const override;
    // Generator::pointerString.
    void toPointer(Generator* generator) const override;

    Token const& text() const { return *_text; }

private:
    std::unique_ptr<Token> _text;
};

} // namespace Karvolin::Internal
