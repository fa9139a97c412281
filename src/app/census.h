#pragma once

#include <cstddef>
#include <cstdint>

// What a request's body holds, counted before it is parsed, for admission's
// estimate of what the request will hold (app/admission.h): its JSON values
// by kind and by the member of the request they stand in, the bytes of the
// document's inline files and the tags and attributes its strings write as
// they stand.
// An estimate only decides when a request starts (the memory a build
// really takes is counted as it is made, toolbox/memory.h), so the census
// reads no template and follows no parser: one walk over the body
// (json/walker.h), which delimits the values as the parse does and builds
// nothing, and one look at the bytes of each string of the document. Its
// cost is linear in the body, with a small constant, whatever the body
// holds; it keeps nothing that grows with it.
//
// Every figure is a plain count, saturating at 2^40. Intentionally
// copyable; count() is a function of the body's bytes alone, safe on any
// thread.

struct Census {
    // The values of a part of the request, as the walk delimits them.
    struct Part {
        // Numbers, words and refused tokens, and their bytes.
        uint64_t scalars = 0, scalarBytes = 0;
        // Strings, and their bytes between the quotes as written.
        uint64_t strings = 0, stringBytes = 0;
        uint64_t arrays = 0, objects = 0;
        // Member names, and their bytes as written.
        uint64_t members = 0, memberBytes = 0;

        // Its values.
        uint64_t values() const;
    };

    // The members of the outermost object, by their names as the parse
    // reads them (escapes decoded, cut at a NUL): "data" (made into template
    // data as well), "mime" and "body" (a document, built into a message),
    // and every other (the rest of the body, the outermost value included).
    Part data;
    Part document;
    Part other;

    // The "<" of the document's strings (as written, or written as a JSON
    // escape): each starts at most one tag of the markup they write as they
    // stand; and their "=", of which each gives a tag one attribute at the
    // most.
    uint64_t tags = 0;
    uint64_t attributes = 0;

    // The bytes of the document's inline files as written: the strings of
    // its members named "data" (base64 text, decoded into the message and
    // encoded again). They are not counted among the tags and attributes.
    uint64_t inlineBytes = 0;

    // Every value counted.
    uint64_t values() const;

    // No stop.
    static constexpr size_t unbounded = SIZE_MAX;

    // The census of the `size` bytes at `body`; once more than `stop`
    // values are counted, the count ends (what it found by then counts).
    // Never throws.
    static Census count(char const* body, size_t size, size_t stop = unbounded);
};
