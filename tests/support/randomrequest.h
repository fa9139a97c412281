#pragma once

// Request bodies made at random from a seed, for holding what the daemon
// charges a request to what its build really holds: documents that use
// every template construct (variables and their fields, conditions, loops
// nested, keyed and over the items of items, foreachelse, assignments and
// the aliases they make, written later and inside loops, modifiers of every
// kind, those that write more than they read among them, literal blocks and
// both syntax versions), markup in every context (plain elements,
// attributes with and without values, comments, the raw-text elements,
// svg and math with a title inside, select, tables, formatting elements
// left open across paragraphs, end tags that make elements) in every
// string that takes it (html blocks, text blocks, headings, buttons, the
// subject, the text alternative, a raw-HTML document), and data whose
// values hold markup, plainly or encoded for a modifier to decode.
//
// A family says what a body is made to stress: the mixed family draws
// everything at random; the others build one construct known to make much
// of little (a loop writing markup over many items, a modifier that
// multiplies markup, an alias written in a loop, ...) around a random rest.
// Sizes are drawn so that a build makes some ten thousands to some hundred
// thousands of nodes and up to some MB of text (a build under the address
// sanitizer takes a few seconds at the most, most well under one); the
// request's budgets may still end a build early, which is fine for a
// caller that measures what a build holds.
//
// The same family and seed make the same body, byte for byte, on every
// machine (std::mt19937_64 and integer arithmetic only). No body loads
// anything: no pictures, feeds, imports or attachments by address.
//
// Functions of their arguments alone; any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport::RandomRequest {

enum class Family {
    mixed,               // everything, at random
    loopOfMarkup,        // a loop writing markup over many items
    nestedLoops,         // loops within loops, keyed, over items of items
    multiplyingModifier, // a modifier that writes markup out of little
    aliasInLoop,         // an assigned value written inside a loop
    markupInData,        // data values with markup, written by templates
    markupContexts,      // markup read differently by where it stands
};

// Every family, in the order above.
std::vector<Family> const& families();

// A short name of `family` ("LoopOfMarkup").
char const* name(Family family);

struct Request {
    // The JSON text of the request.
    std::string body;
    // What it holds, in one line: the family, the document's version (and
    // how it is written), the blocks, the data, the constructs used.
    std::string description;
    // The constructs it uses, by short names ("foreach-keyed",
    // "modifier-replace", "svg-title", ...), sorted, each once.
    std::vector<std::string> constructs;
};

// The body of `family` for `seed`.
Request make(Family family, uint64_t seed);

} // namespace TestSupport::RandomRequest
