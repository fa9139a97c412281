#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "karvolin/tokenprocessor.h"

// The parsed form of one template, as the code generators read it: the root
// statements, the output mode and whether the template refers to any
// variable.
//
// The tree owns every node; pointers handed out stay valid for as long as the
// tree lives. Parsing happens once, by parse() or by feeding a tokenizer
// directly; after that the tree is only read, so several threads may read
// one tree at a time. Not copyable, not movable.

namespace Karvolin::Internal {

class SyntaxTree : public TokenProcessor {
public:
    SyntaxTree() = default;

    // Tokenizes and parses a template text: syntax version 1 with the
    // version 1 tokenizer, any other version with the version 2 tokenizer;
    // then frees the parser's own state (finish()).
    // Throws Karvolin::CompileError with the error text and the line the
    // tokenizer reached.
    // REQUIRES: nothing has been parsed into this tree yet.
    void parse(char const* data, size_t size, std::int64_t version);

    // The root statements; null for an empty template (and after a failed
    // parse).
    Statements const* statements() const { return _statements.get(); }

    // The output encoding named by a leading "{escape}" ("html") or
    // "{mode=name}" (name, as written); "raw" otherwise.
    std::string const& mode() const { return *_mode; }

    // Whether the template refers to any variable.
    bool personalized() const { return _personalized; }
};

} // namespace Karvolin::Internal
