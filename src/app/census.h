#pragma once

#include <cstddef>
#include <cstdint>

// What a request's body will hold and make once the daemon has it, counted
// before it is parsed, for admission to price (app/admission.h): its JSON
// values by kind and by the member of the request they stand in, and what
// the build makes of its document's strings: the markup they write, the
// inline files they carry and the text their templates write. Every figure
// about the build is an upper bound of what the build makes: where the
// census cannot tell what a construct makes, it counts the most the
// request's budgets (toolbox/limits.h) let that construct make.
//
// The values are counted in one walk over the body (json/walker.h), which
// delimits them as the parse does and builds nothing; the document's
// strings are read as the build reads them: their escapes decoded, their
// template code by the template language's own scanner in the document's
// syntax version (karvolin/uses.h), and the markup they write by the
// reader of markup (html/markupreader.h) for the parser of the document's
// version. A body the parse refuses is counted all the same, as far as it
// goes.
//
// The census keeps nothing that grows with a value beyond that value: a
// template's loops are followed no deeper than the template language lets
// a template nest and compile, and the counting of markup stops once it
// passes what the request's budgets let its parses build (the markup is
// then counted at that budget).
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

    // The markup the document's strings write (those that hold a "<" as
    // the build reads them, or that write a value that does), as the parser
    // of the document's version builds it: its elements (those of start
    // tags and those the parser makes beyond them), their attributes, and
    // its texts and comments, each as often as the template writes it: a
    // template loop ("{foreach $items as $item}") writes its body once for
    // each item of what it runs over (loops within loops as often as all
    // their items together), and a value a template writes counts with
    // what its markup builds. Markup that could build more than the
    // request's budget lets its parses build counts as that budget: that
    // many elements, no attributes or texts.
    struct Markup {
        uint64_t elements = 0;
        uint64_t attributes = 0;
        uint64_t texts = 0;
    } markup;

    // The version of the document the build reads ("mime" where the request
    // has it, else "body"; its member "version" read as the build reads a
    // number, the current version when it names none): the markup's parser
    // and the templates' syntax go by it.
    uint64_t version = 0;

    // The bytes of the document's inline files as written: the strings of
    // its members named "data" (base64 text, decoded into the message and
    // encoded again). They hold neither markup nor template code.
    uint64_t inlineBytes = 0;

    // What the document's templates write beyond their own text: each
    // value they write (a member of "data", or what a variable assigned
    // holds, as modifiers change it), as often as the loops around it run
    // (a loop's own item writes the items of what the loop runs over, all
    // of them once for each run of the loops around it), and the text of a
    // loop's body each time beyond the first. A variable the data has no
    // member for writes nothing, unless the data holds more members than the
    // census keeps apart: it may name one of those, and counts as the
    // largest. At most what the request's budget of template text lets its
    // templates write.
    uint64_t written = 0;

    // Every value counted.
    uint64_t values() const;

    // No stop.
    static constexpr size_t unbounded = SIZE_MAX;

    // The census of the `size` bytes at `body`; once more than `stop`
    // values are counted, the count ends (what it found by then counts).
    // Throws std::bad_alloc.
    static Census count(char const* body, size_t size, size_t stop = unbounded);
};
