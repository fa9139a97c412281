#pragma once

// Request bodies made at random from a seed, for holding what the daemon's
// builds really hold to what it charges them and to its memory limit:
// documents that use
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
// Given a server (Loads), bodies load too: the loads family, and mixed
// documents besides their templates, import blocks from JSON (spacers,
// text, markup, templates that write the data, pictures, imports within
// imports), show RSS feeds (items with markup in their descriptions,
// escaped or as CDATA, pictures as enclosures or Media RSS content), show
// pictures (PNG and GIF measured from their headers, BMP that is decoded:
// each of random size in pixels and in bytes), load HTML by address and
// carry attachments and embedded items by address; every body, whatever
// its family, then begins with a picture, so that a server holding the
// pictures holds every request in progress. make() gives the files the
// server must serve with the body. The loads family's largest loads are
// imports of some 30,000 blocks, feeds of 1,000 items, 16 MB of
// attachments and pictures of 3000 by 3000 pixels decoded; nested imports,
// pictures and loads in all stay few (at most 12 pictures and some 64
// loads a body). Those documents, and the escaping
// family, also use every output mode of the templates ({escape},
// {mode=json}, ...) and every escaping modifier (escape with each escaper,
// jsonencode, urlencode, base64_encode and the decoders).
//
// The same family, seed and servers make the same body and files, byte for
// byte, on every machine (std::mt19937_64 and integer arithmetic only).
// Without a server no body loads anything (but those of the loads family,
// which name a server where nothing listens), and the families of
// families() make the bodies they always made.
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
    escaping,            // a value that escapes to more, through an output mode or modifiers
    loads,               // what a document loads by address, much of it
};

// The families that load nothing and write through no escaper of their
// own, mixed to markupContexts (those whose bodies the charge test
// measures), in the order above.
std::vector<Family> const& families();

// Every family, in the order above.
std::vector<Family> const& allFamilies();

// A short name of `family` ("LoopOfMarkup").
char const* name(Family family);

// Where a body's loads come from: the addresses of two HTTP servers,
// scheme, host and port without a slash at the end
// ("http://127.0.0.2:41234"). Pictures and embedded items lie below
// "/held/" on theirs, each under a file name of its own, so that a test
// server may hold them (tests/app/assetserver.h); imports, feeds, HTML and
// attachments on the other, which should answer at once. Two hosts,
// because a daemon loads at most two files at once from one host: the
// files behind held pictures would wait with them. Without `files` nothing
// is loaded. Intentionally copyable.
struct Loads {
    std::string files;
    // The pictures' server; `files` when empty.
    std::string pictures;
};

// A file that a body loads. Intentionally copyable.
struct File {
    // Which server of Loads serves it.
    enum class Server { files, pictures };
    Server server = Server::files;
    // Its path on that server ("/Loads-7/import-1.json", for pictures
    // "/held/Loads-7-3.png"), unique to its family and seed.
    std::string path;
    std::string body;
    // Its content type ("application/json", "image/png", ...).
    std::string type;
};

struct Request {
    // The JSON text of the request.
    std::string body;
    // What it holds, in one line: the family, the document's version (and
    // how it is written), the blocks, the data, the constructs used.
    std::string description;
    // The constructs it uses, by short names ("foreach-keyed",
    // "modifier-replace", "svg-title", ...), sorted, each once.
    std::vector<std::string> constructs;
    // The files its loads ask for (none without a server).
    std::vector<File> files;
};

// The body of `family` for `seed`, which loads nothing. The loads family
// then names a server at 127.0.0.1:9, where nothing answers.
Request make(Family family, uint64_t seed);

// The body of `family` for `seed` that loads from `loads`, and its files.
// REQUIRES: loads.files is not empty.
Request make(Family family, uint64_t seed, Loads const& loads);

// The files the server must serve for make(family, seed, loads).
std::vector<File> files(Family family, uint64_t seed, Loads const& loads);

} // namespace TestSupport::RandomRequest
