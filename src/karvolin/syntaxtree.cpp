#include "karvolin/syntaxtree.h"

#include "karvolin/compileerror.h"
#include "karvolin/statement.h"
#include "karvolin/v1tokenizer.h"
#include "karvolin/v2tokenizer.h"

namespace Karvolin::Internal {

namespace {

template <class Tokenizer>
void tokenize(SyntaxTree* tree, char const* data, size_t size)
{
    Tokenizer tokenizer;
    if (!tokenizer.process(tree, data, size)) throw CompileError(tree->error(), tokenizer.line());
}

} // namespace

void SyntaxTree::parse(char const* data, size_t size, std::int64_t version)
{
    if (version == 1) tokenize<v1::Tokenizer>(this, data, size);
    else tokenize<v2::Tokenizer>(this, data, size);
    // The tree outlives its parse, often for long (compiled templates are
    // kept for reuse).
    finish();
}

} // namespace Karvolin::Internal
