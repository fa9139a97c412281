#pragma once

#include "json/value.h"

#include <cstddef>
#include <cstdint>

struct fjson_tokener;

// Owns one libfastjson tokener and parses one JSON text with it.
//
// Bounds keep what a hostile text may cost in proportion. Nesting: the
// tokener reads values nested at most maximumDepth deep, from its own stack
// (the parse never recurses). Cost: a tokenizer made with a bound first
// measures the text in one pass that builds nothing (see cost()) and
// refuses a text beyond it. Parsed, a value takes a few hundred bytes, so
// a text of small values would take a hundred times its own size; and the
// library looks through an object's members for every member it adds, so
// the time an object takes grows with the square of its members.
//
// Not copyable or movable: the tokener is freed when the object goes. Used by
// one thread at a time.

namespace Quillmere::JSON {

class Tokenizer {
public:
    // How deep values may nest, counted along the path from the outermost
    // value to the innermost one, both included: "[]" is 1 deep, "[[1]]" 3.
    // Real documents reach some 35 (containers in columns five levels
    // down); at 1000 a block may sit in some 500 containers, while every
    // stage that walks a value recursively (written text, comparison,
    // copies, template data, the document reader, the layout) stays far
    // from the end of its stack. The library keeps a stack of 32 bytes per
    // level for each parse.
    static constexpr int maximumDepth = 1000;

    // No bound.
    static constexpr size_t unbounded = SIZE_MAX;

    // What a text costs the library to read (see cost()).
    struct Cost {
        // The JSON values it builds.
        size_t values = unbounded;
        // The member names it compares while it adds members to objects.
        size_t comparisons = unbounded;
    };

    // A tokenizer for texts of any cost, or of at most `bound`. Throws
    // std::bad_alloc when the library cannot make a tokener.
    Tokenizer();
    explicit Tokenizer(Cost bound);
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
    // value), with "JSON text nested too deeply at offset " and the offset
    // of the first value beyond maximumDepth, with the library's description
    // of another error, or for a text beyond the library's int range. With a
    // bound, a text that costs more throws, before a byte of it is parsed,
    // "JSON text holds more than " and the bound and " values", or "JSON
    // text holds objects of too many members: more than " and the bound
    // and " member comparisons". Use a new Tokenizer for every text.
    Value parse(char const* text, size_t size);

    // The same, except that a text ending inside a value it has begun (an
    // unclosed array, object or string, a member without its value) throws
    // std::runtime_error "unexpected end of JSON text at offset " and the
    // text's size. An empty text, or blanks only, still gives null.
    Value strict(char const* text, size_t size);

    // What the `size` bytes at `text` cost the library, measured in one
    // pass without parsing; once a figure passes its stop, the measuring
    // ends and that figure is above the stop.
    //
    // Strings (in double or single quotes, a backslash escaping the byte
    // after it) and comments ("/* */", "//" to the line's end) are
    // delimited as the library delimits them; one left open runs to the
    // end of the text. Values: outside strings and comments every "[" and
    // "{" counts, every run of bytes that are neither blanks nor one of
    // []{},:"' counts once (a number, true, false, null, or a token the
    // library refuses), and every string counts unless the next byte after
    // it that is neither a blank nor in a comment is ":" (a member name: its
    // member's value counts). Comparisons: a member name added to an object that holds n
    // names already is compared with each of them, and every 256 bytes of
    // the name count as one more comparison (the library compares whole
    // names): n * (1 + length / 256) for a name of that many bytes.
    //
    // Neither figure is below what the library does with any prefix of the
    // text; for a valid text whose objects name no member twice the values
    // are exactly its number of values.
    static Cost cost(char const* text, size_t size, Cost stop);
    static Cost cost(char const* text, size_t size);

private:
    // Both forms; `strict` selects the handling of an unfinished text.
    Value read(char const* text, size_t size, bool strict);

    fjson_tokener* _tokener;
    // The most a text may cost.
    Cost _bound;
};

} // namespace Quillmere::JSON
