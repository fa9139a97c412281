#include "karvolin/operator.h"

#include "karvolin/generator.h"

namespace Karvolin::Internal {

// Passes the operand itself, not its boolean form, so turning it into a truth value is left to the
// generator.
void BooleanInverter::toBoolean(Generator* generator) const
{
    generator->negateBoolean(_expression.get());
}

// Picks the result type from the operand types. The order of the tests matters only for mixed
// pairs: Integer with Double gives Double, Double with Value also gives Double, while Integer with
// Value, or two Booleans, falls through to Value.
static ExpressionType arithmetic(ExpressionType left, ExpressionType right)
{
    if (left == ExpressionType::Integer && right == ExpressionType::Integer) return ExpressionType::Integer;
    if (left == ExpressionType::Double || right == ExpressionType::Double) return ExpressionType::Double;
    return ExpressionType::Value;
}

// The type is read through _left and _right because the parameters have already been moved into
// the base class and are null by then. This works because a base is initialised before the members
// of the derived class.
BinaryArithmetricOperator::BinaryArithmetricOperator(std::unique_ptr<Expression> left,
                                                     std::unique_ptr<Expression> right) noexcept
    : BinaryOperator(std::move(left), std::move(right)), _type(arithmetic(_left->type(), _right->type()))
{
}

// Neither operand reaches the generator in this form, so the text does not depend on them.
void BinaryBooleanOperator::toString(Generator* generator) const
{
    generator->stringValue(emptyText());
}

void BinaryPlusOperator::toInteger(Generator* generator) const
{
    generator->integerPlus(_left.get(), _right.get());
}

void BinaryPlusOperator::toDouble(Generator* generator) const
{
    generator->doublePlus(_left.get(), _right.get());
}

// The value form, matching the type that results when neither operand is a double and at least one
// is not an integer.
void BinaryPlusOperator::toPointer(Generator* generator) const
{
    generator->pointerPlus(_left.get(), _right.get());
}

// Left is the minuend and right the subtrahend; unlike for plus, swapping the arguments would
// change the result.
void BinaryMinusOperator::toInteger(Generator* generator) const
{
    generator->integerMinus(_left.get(), _right.get());
}

void BinaryMinusOperator::toDouble(Generator* generator) const
{
    generator->doubleMinus(_left.get(), _right.get());
}

void BinaryMinusOperator::toPointer(Generator* generator) const
{
    generator->pointerMinus(_left.get(), _right.get());
}

void BinaryMultiplyOperator::toInteger(Generator* generator) const
{
    generator->integerMultiply(_left.get(), _right.get());
}

void BinaryMultiplyOperator::toDouble(Generator* generator) const
{
    generator->doubleMultiply(_left.get(), _right.get());
}

void BinaryMultiplyOperator::toPointer(Generator* generator) const
{
    generator->pointerMultiply(_left.get(), _right.get());
}

void BinaryDivideOperator::toInteger(Generator* generator) const
{
    generator->integerDivide(_left.get(), _right.get());
}

void BinaryDivideOperator::toDouble(Generator* generator) const
{
    generator->doubleDivide(_left.get(), _right.get());
}

void BinaryDivideOperator::toPointer(Generator* generator) const
{
    generator->pointerDivide(_left.get(), _right.get());
}

void BinaryModuloOperator::toInteger(Generator* generator) const
{
    generator->integerModulo(_left.get(), _right.get());
}

// Makes the same call as toInteger, even when an operand is a double. For Double % Integer the
// base constructor stores Double, but the overridden type() ignores that and still reports
// Integer.
void BinaryModuloOperator::toDouble(Generator* generator) const
{
    generator->integerModulo(_left.get(), _right.get());
}

void BinaryModuloOperator::toPointer(Generator* generator) const
{
    generator->pointerModulo(_left.get(), _right.get());
}

// The generator gets the same call for both forms and cannot tell which was requested, so its
// result has to serve as an integer and as a truth value.
void BinaryEqualsOperator::toInteger(Generator* generator) const
{
    generator->equals(_left.get(), _right.get());
}

void BinaryEqualsOperator::toBoolean(Generator* generator) const
{
    generator->equals(_left.get(), _right.get());
}

void BinaryNotEqualsOperator::toInteger(Generator* generator) const
{
    generator->notEquals(_left.get(), _right.get());
}

void BinaryNotEqualsOperator::toBoolean(Generator* generator) const
{
    generator->notEquals(_left.get(), _right.get());
}

void BinaryLesserOperator::toInteger(Generator* generator) const
{
    generator->lesser(_left.get(), _right.get());
}

void BinaryLesserOperator::toBoolean(Generator* generator) const
{
    generator->lesser(_left.get(), _right.get());
}

void BinaryLesserEqualsOperator::toInteger(Generator* generator) const
{
    generator->lesserEquals(_left.get(), _right.get());
}

void BinaryLesserEqualsOperator::toBoolean(Generator* generator) const
{
    generator->lesserEquals(_left.get(), _right.get());
}

// Has its own generator operation instead of reusing lesser with the operands swapped, so operands
// keep their template order.
void BinaryGreaterOperator::toInteger(Generator* generator) const
{
    generator->greater(_left.get(), _right.get());
}

void BinaryGreaterOperator::toBoolean(Generator* generator) const
{
    generator->greater(_left.get(), _right.get());
}

void BinaryGreaterEqualsOperator::toInteger(Generator* generator) const
{
    generator->greaterEquals(_left.get(), _right.get());
}

void BinaryGreaterEqualsOperator::toBoolean(Generator* generator) const
{
    generator->greaterEquals(_left.get(), _right.get());
}

// The order is fixed: the left operand is the subject and the right one the pattern.
void BinaryRegexOperator::toInteger(Generator* generator) const
{
    generator->regex(_left.get(), _right.get());
}

void BinaryRegexOperator::toBoolean(Generator* generator) const
{
    generator->regex(_left.get(), _right.get());
}

// Both operands go over unevaluated in one call, so whether the right one is skipped when the left
// is false is decided by the generator.
void BinaryAndOperator::toInteger(Generator* generator) const
{
    generator->booleanAnd(_left.get(), _right.get());
}

void BinaryAndOperator::toBoolean(Generator* generator) const
{
    generator->booleanAnd(_left.get(), _right.get());
}

void BinaryOrOperator::toInteger(Generator* generator) const
{
    generator->booleanOr(_left.get(), _right.get());
}

// As with and, any skipping of the right operand, here when the left is true, is up to the
// generator.
void BinaryOrOperator::toBoolean(Generator* generator) const
{
    generator->booleanOr(_left.get(), _right.get());
}

} // namespace Karvolin::Internal
