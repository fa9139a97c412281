#pragma once

#include "json/value.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Parses one JSON text into libfastjson values, as libfastjson's own
// tokener reads it (see json/reader.h), in time linear in the text.
//
// Bounds keep what a hostile text may cost in proportion. Nesting: values
// nest at most maximumDepth deep, read from a stack of the reader's own
// (the parse never recurses). Cost: a tokenizer made with a bound first
// measures the text in one pass that builds nothing (see cost()) and
// refuses a text beyond it. Parsed, a value takes a few hundred bytes, so a
// text of small values would take a hundred times its own size. Member
// comparisons bound the objects a text may hold: the parse compares no
// names (it indexes an object's names), but stages after it that look an
// object's members up one by one (a copy, a comparison) compare each name
// with those before it, and their time grows with the square of the
// object's members.
//
// Not copyable or movable: what the reader holds is freed when the object
// goes. Used by one thread at a time.

namespace Quillmere::JSON {

class Reader;

class Tokenizer {
public:
    // How deep values may nest, counted along the path from the outermost
    // value to the innermost one, both included: "[]" is 1 deep, "[[1]]" 3.
    // Real documents reach some 35 (containers in columns five levels
    // down); at 1000 a block may sit in some 500 containers, while every
    // stage that walks a value recursively (written text, comparison,
    // copies, template data, the document reader, the layout) stays far
    // from the end of its stack. The reader keeps about a hundred bytes for
    // each level a parse reaches.
    static constexpr int maximumDepth = 1000;

    // No bound.
    static constexpr size_t unbounded = SIZE_MAX;

    // What a text costs to read, and what its objects cost the steps after
    // the parse (see cost()).
    struct Cost {
        // The JSON values it builds.
        size_t values = unbounded;
        // The member names that looking each member up among those
        // before it in its object compares.
        size_t comparisons = unbounded;
    };

    // A tokenizer for texts of any cost, or of at most `bound`.
    Tokenizer();
    explicit Tokenizer(Cost bound);
    Tokenizer(Tokenizer const&) = delete;
    Tokenizer& operator=(Tokenizer const&) = delete;
    virtual ~Tokenizer();

    // How many member names the parses so far looked at to find a name
    // given twice in one object: a few for each member however many its
    // object holds.
    uint64_t lookups() const;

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
    // pass without parsing (json/walker.h, which delimits strings and
    // comments as the library does); once a figure passes its stop, the
    // measuring ends and that figure is above the stop.
    //
    // Values: every value the walk meets counts ("[" and "{", each run of
    // token bytes: a number, true, false, null, or a token the library
    // refuses, and every string that is no member's name: its member's
    // value counts). Comparisons: a member name added to an object that
    // holds n names already is compared with each of them, and every 256
    // bytes of the name count as one more comparison (whole names are
    // compared): n * (1 + length / 256) for a name of that many bytes.
    //
    // Neither figure is below what a parse builds, or what looking up the
    // members it adds compares, for any prefix of the text; for a valid
    // text whose objects name no member twice the values are exactly its
    // number of values.
    static Cost cost(char const* text, size_t size, Cost stop);
    static Cost cost(char const* text, size_t size);

private:
    // Both forms; `strict` selects the handling of an unfinished text.
    Value read(char const* text, size_t size, bool strict);

    std::unique_ptr<Reader> _reader;
    // The most a text may cost.
    Cost _bound;
};

} // namespace Quillmere::JSON
