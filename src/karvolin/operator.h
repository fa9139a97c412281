#pragma once

#include <memory>

#include "karvolin/expression.h"

// The operator nodes of a template's syntax tree: logical not, and the binary
// arithmetic, comparison and boolean operators.
//
// Arithmetic operators have an integer, double and value form (the type says
// which one the operands call for); comparisons and boolean operators have an
// integer and a boolean form, which call the same generator operation. Forms
// not listed for a class throw (see expression.h). Nodes own their operands;
// see expression.h for threads and copying.

namespace Karvolin::Internal {

// not / !: the boolean negation of its operand.
class BooleanInverter : public Expression {
public:
    // REQUIRES: expression is not null.
    explicit BooleanInverter(std::unique_ptr<Expression> expression) noexcept
        : Expression(above(expression.get())), _expression(std::move(expression))
    {
    }

    ExpressionType type() const override { return ExpressionType::Boolean; }
    // Generator::negateBoolean.
    void toBoolean(Generator* generator) const override;

    Expression const* operand() const { return _expression.get(); }

private:
    std::unique_ptr<Expression> _expression;
};

class Operator : public Expression {
protected:
    using Expression::Expression;
};

class BinaryOperator : public Operator {
public:
    // Boolean unless a subclass says otherwise.
    ExpressionType type() const override { return ExpressionType::Boolean; }

    Expression const* left() const { return _left.get(); }
    Expression const* right() const { return _right.get(); }

    // REQUIRES: left and right are not null.
    BinaryOperator(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right) noexcept
        : Operator(above(left.get(), right.get())), _left(std::move(left)), _right(std::move(right))
    {
    }

protected:
    std::unique_ptr<Expression> _left;
    std::unique_ptr<Expression> _right;
};

// +, -, *, / and %.
class BinaryArithmetricOperator : public BinaryOperator {
public:
    // Integer when both operands are integers, else double when either is a
    // double, else value (decided once, when the node is made).
    ExpressionType type() const override { return _type; }

    BinaryArithmetricOperator(std::unique_ptr<Expression> left, std::unique_ptr<Expression> right) noexcept;

private:
    ExpressionType _type;
};

class BinaryPlusOperator : public BinaryArithmetricOperator {
public:
    using BinaryArithmetricOperator::BinaryArithmetricOperator;
    void toInteger(Generator* generator) const override;
    void toDouble(Generator* generator) const override;
    void toPointer(Generator* generator) const override;
};

class BinaryMinusOperator : public BinaryArithmetricOperator {
public:
    using BinaryArithmetricOperator::BinaryArithmetricOperator;
    void toInteger(Generator* generator) const override;
    void toDouble(Generator* generator) const override;
    void toPointer(Generator* generator) const override;
};

class BinaryMultiplyOperator : public BinaryArithmetricOperator {
public:
    using BinaryArithmetricOperator::BinaryArithmetricOperator;
    void toInteger(Generator* generator) const override;
    void toDouble(Generator* generator) const override;
    void toPointer(Generator* generator) const override;
};

class BinaryDivideOperator : public BinaryArithmetricOperator {
public:
    using BinaryArithmetricOperator::BinaryArithmetricOperator;
    void toInteger(Generator* generator) const override;
    void toDouble(Generator* generator) const override;
    void toPointer(Generator* generator) const override;
};

// The remainder works on integers only: its type is always integer and its
// double form is the integer remainder too.
class BinaryModuloOperator : public BinaryArithmetricOperator {
public:
    using BinaryArithmetricOperator::BinaryArithmetricOperator;
    ExpressionType type() const override { return ExpressionType::Integer; }
    void toInteger(Generator* generator) const override;
    void toDouble(Generator* generator) const override;
    void toPointer(Generator* generator) const override;
};

// ==, !=, <, <=, >, >= and =~.
class BinaryCompareOperator : public BinaryOperator {
public:
    using BinaryOperator::BinaryOperator;
};

class BinaryEqualsOperator : public BinaryCompareOperator {
public:
    using BinaryCompareOperator::BinaryCompareOperator;
    void toInteger(Generator* generator) const override;
    void toBoolean(Generator* generator) const override;
};

class BinaryNotEqualsOperator : public BinaryCompareOperator {
public:
    using BinaryCompareOperator::BinaryCompareOperator;
    void toInteger(Generator* generator) const override;
    void toBoolean(Generator* generator) const override;
};

class BinaryLesserOperator : public BinaryCompareOperator {
public:
    using BinaryCompareOperator::BinaryCompareOperator;
    void toInteger(Generator* generator) const override;
    void toBoolean(Generator* generator) const override;
};

class BinaryLesserEqualsOperator : public BinaryCompareOperator {
public:
    using BinaryCompareOperator::BinaryCompareOperator;
    void toInteger(Generator* generator) const override;
    void toBoolean(Generator* generator) const override;
};

class BinaryGreaterOperator : public BinaryCompareOperator {
public:
    using BinaryCompareOperator::BinaryCompareOperator;
    void toInteger(Generator* generator) const override;
    void toBoolean(Generator* generator) const override;
};

class BinaryGreaterEqualsOperator : public BinaryCompareOperator {
public:
    using BinaryCompareOperator::BinaryCompareOperator;
    void toInteger(Generator* generator) const override;
    void toBoolean(Generator* generator) const override;
};

// subject =~ pattern.
class BinaryRegexOperator : public BinaryCompareOperator {
public:
    using BinaryCompareOperator::BinaryCompareOperator;
    void toInteger(Generator* generator) const override;
    void toBoolean(Generator* generator) const override;
};

// and / or; their string form is the empty string.
class BinaryBooleanOperator : public BinaryOperator {
public:
    using BinaryOperator::BinaryOperator;
    void toString(Generator* generator) const override;
};

class BinaryAndOperator : public BinaryBooleanOperator {
public:
    using BinaryBooleanOperator::BinaryBooleanOperator;
    void toInteger(Generator* generator) const override;
    void toBoolean(Generator* generator) const override;
};

class BinaryOrOperator : public BinaryBooleanOperator {
public:
    using BinaryBooleanOperator::BinaryBooleanOperator;
    void toInteger(Generator* generator) const override;
    void toBoolean(Generator* generator) const override;
};

} // namespace Karvolin::Internal
