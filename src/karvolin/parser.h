#pragma once

#include <cstddef>
#include <cstdio>

// The entry points of the template parser, a table-driven LALR(1) parser
// generated at build time from grammar.y. A parser state is made by
// KarvolinParseAlloc, fed one token at a time by KarvolinParse (token 0 is the
// end of input; the token object, if any, then belongs to the parser) and
// released by KarvolinParseFree, which destroys whatever is left on its
// stack. Karvolin::Internal::TokenProcessor drives it; nothing else needs to.
// A parser state belongs to one thread at a time; tracing is process-wide.

namespace Karvolin::Internal {
class Token;
class TokenProcessor;
} // namespace Karvolin::Internal

// Allocates a parser with `allocate` (malloc-like); null when that fails.
void* KarvolinParseAlloc(void* (*allocate)(size_t));

// Prepares a parser state in caller-provided memory of the parser's size.
void KarvolinParseInit(void* parser);

// Feeds one token.
void KarvolinParse(void* parser, int token, Karvolin::Internal::Token* value,
                   Karvolin::Internal::TokenProcessor* processor);

// Pops and destroys everything on the stack.
void KarvolinParseFinalize(void* parser);

// KarvolinParseFinalize, then releases the state with `release`; null is
// allowed.
void KarvolinParseFree(void* parser, void (*release)(void*));

// Always 0: the grammar has no fallback tokens.
int KarvolinParseFallback(int token);

// Writes a trace of every input, shift, reduce, pop and accept to `stream`,
// each line starting with `prefix`; a null stream or prefix switches it off.
void KarvolinParseTrace(FILE* stream, char* prefix);
