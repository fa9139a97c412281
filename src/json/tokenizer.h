#pragma once

#include "json/value.h"

#include <cstddef>

struct fjson_tokener;

// Owns one libfastjson tokener and parses one JSON text with it.
//
// Not copyable or movable: the tokener is freed when the object goes. Used by
// one thread at a time.

namespace Quillmere::JSON {

class Tokenizer {
public:
    // Throws std::bad_alloc when the library cannot make a tokener.
    Tokenizer();
    Tokenizer(Tokenizer const&) = delete;
    Tokenizer& operator=(Tokenizer const&) = delete;
    virtual ~Tokenizer();

    // The tokener, lent.
    fjson_tokener* pointer() const { return _tokener; }

    // Parses the `size` bytes at `text` (no NUL needed; a null text or a
    // size of 0 gives JSON null). A text that ends inside a value it has
    // begun, such as an unclosed array or blanks only, also gives null.
    // Throws std::runtime_error with "extraneous characters at offset " and
    // the offset where reading stopped (a syntax error, or data after the
    // value), with the library's description of another error, or for a text
    // beyond the library's int range. Use a new Tokenizer for every text.
    Value parse(char const* text, size_t size);

    // The same, except that a text ending inside a value it has begun (an
    // unclosed array, object or string, a member without its value) throws
    // std::runtime_error "unexpected end of JSON text at offset " and the
    // text's size. An empty text, or blanks only, still gives null.
    Value strict(char const* text, size_t size);

private:
    // Both forms; `strict` selects the handling of an unfinished text.
    Value read(char const* text, size_t size, bool strict);

    fjson_tokener* _tokener;
};

} // namespace Quillmere::JSON
