/*
 * Supplies the fallbacks of expression nodes: a conversion that a node does not override throws
 * when a generator asks for it, whereas output hands the node itself to the generator.
 */
#include "karvolin/expression.h"

#include "karvolin/compileerror.h"
#include "karvolin/generator.h"

namespace Karvolin::Internal {

void Expression::toInteger(Generator*) const
{
    throw CompileError("Default internal toInteger implementation called");
}

void Expression::toDouble(Generator*) const
{
    throw CompileError("Default internal toDouble implementation called");
}

void Expression::toBoolean(Generator*) const
{
    throw CompileError("Default internal toBoolean implementation called");
}

void Expression::toString(Generator*) const
{
    throw CompileError("Default internal toString implementation called");
}

void Expression::toPointer(Generator*) const
{
    throw CompileError("Default internal toPointer implementation called");
}

void Expression::output(Generator* generator) const
{
    generator->write(this);
}

// Built on the first call, so it is ready even for another file's start-up code.
std::string const& emptyText()
{
    static std::string const empty;
    return empty;
}

} // namespace Karvolin::Internal
