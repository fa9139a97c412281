#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A cheap look at how deeply a piece of HTML nests its elements, taken from
// the text before any parser builds a tree of it. The HTML5 tree build, the
// selector matching of the style sheet and every walk over the tree cost
// more the deeper the tree is, so hostile markup (a hundred thousand nested
// "div" elements) is turned away here, in time linear in its length.
//
// The scan follows the tags as the tree builder would, roughly: void
// elements, comments, declarations and the content of raw-text elements
// ("script", "style", "textarea" ...) open nothing; an end tag closes up to
// the element it names only when that one is in scope (not outside the
// table cell it stands in); "/>" closes only inside "svg" and "math". The
// elements that HTML closes by itself ("p", "li", "td", "tr", "option" ...)
// and "html", "head", "body" do not count as a level, so a sloppy long list
// or table never looks deep. A level counts once per element that stays
// open around the next one ("<div><div>" is two, "<table><tr><td>" one).
// Markup that the tree builder repairs ("<a>" inside "<a>", a table straight
// inside a table) may count a level more than it gets; well-formed markup
// counts what it has.
//
// Stateless; safe from any thread.

namespace Quillmere::Html {

class Nesting {
public:
    // The most levels a piece of HTML may nest. Browsers stop nesting at a
    // few hundred levels (Chromium's parser adds anything below 512 levels as
    // a sibling instead), and mail clients render far less, so no message
    // that anyone reads needs more; the figure keeps the work per request
    // small.
    static constexpr size_t maximum = 1000;

    // Whether `text` nests more than `limit` levels (see above). Never throws
    // but std::bad_alloc.
    static bool exceeds(std::string_view text, size_t limit = maximum);

    // The problem text for markup that exceeds `limit`: "nested too deeply:
    // more than " and the limit in decimal and " levels".
    static std::string problem(size_t limit = maximum);
};

} // namespace Quillmere::Html
