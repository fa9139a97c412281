#include "karvolin/tokenprocessor.h"

#include <cstdlib>
#include <new>

#include "karvolin/expression.h"
#include "karvolin/parser.h"
#include "karvolin/statement.h"

namespace Karvolin::Internal {

TokenProcessor::TokenProcessor() : _mode(std::make_unique<Token>("raw"))
{
    _parser = KarvolinParseAlloc(std::malloc);
    if (!_parser) throw std::bad_alloc();
}

TokenProcessor::~TokenProcessor()
{
    KarvolinParseFree(_parser, std::free);
}

void TokenProcessor::finish() noexcept
{
    KarvolinParseFree(_parser, std::free);
    _parser = nullptr;
}

bool TokenProcessor::process(int token, Token* value)
{
    bool const overflowed = _overflowed;
    KarvolinParse(_parser, token, value, this);
    // A token that overflows the stack is neither stored nor destroyed by
    // the parser: it is still ours.
    if (_overflowed && !overflowed) delete value;
    if (_tooDeep && _error.empty()) _error = "Stack overflow";
    if (_tooMany && _error.empty()) _error = "Too many operations";
    // The end of input may pass a bound in the same call that accepts the
    // template: a failed parse leaves no tree.
    if (!_error.empty()) _statements.reset();
    return _error.empty();
}

void TokenProcessor::syntaxError()
{
    _error.append("Syntax error");
}

void TokenProcessor::parseFailure()
{
    _error = "Parse failure";
}

void TokenProcessor::stackOverflow()
{
    _overflowed = true;
    _error = "Stack overflow";
}

void TokenProcessor::accept(Statements* statements) noexcept
{
    _statements.reset(statements);
}

void TokenProcessor::mode(Token* mode) noexcept
{
    _mode.reset(mode);
}

void TokenProcessor::checkDepth(Expression const* expression) noexcept
{
    // Recorded as a flag: a parser action must not throw once it has
    // adopted its children.
    if (expression->depth() > maximumDepth) _tooDeep = true;
}

void TokenProcessor::spend(size_t operations) noexcept
{
    // A flag, as above.
    _operations += operations;
    if (_operations > maximumOperations) _tooMany = true;
}

} // namespace Karvolin::Internal
