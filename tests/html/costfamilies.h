/*
 * Builds HTML strings of a chosen size from a constant table, each row pairing a name with a
 * generator and two counts. A caller walks families(), passes a row's small and large counts to
 * its make, and gets a new string back by value. The cost test then finds the recorded
 * instructions by name, count and parser, and compares them with the work charged for that string.
 * This holds only while a generator gives the same bytes for the same count, so generators take
 * nothing but the count and keep no state between calls.
 */
#pragma once

// Families of markup for the weights of the nesting scan's work charge
// (Html::Internal::Steps): each a text that grows with a count, made so
// that one kind of a parser's work grows with it (many attributes on one
// element, end tags under a deep stack, references, long names, ...), and
// the ordinary texts beside them. The benchmark bench/html/costbench.cpp
// counts the instructions each parser spends on them, and the test
// costtest.cpp holds the charge to those counts; both take their texts
// from here, so that a family changed here is measured again.

#include "../support/repeated.h"

#include <cstddef>
#include <string>
#include <vector>

namespace HtmlCost {

using TestSupport::repeated;

// " a0 a1 ..." with `value` after each name.
inline std::string attributes(size_t count, std::string const& value = "")
{
    // The blank before each name lets the result follow a tag name directly: a count of 3 with
    // "=1" gives " a0=1 a1=1 a2=1", and 0 gives an empty string. The value is pasted as it stands,
    // so it must bring its own equals sign. Numbering keeps the names different from each other;
    // the "equal attributes" family repeats one name instead.
    std::string text;
    for (size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + value;
    return text;
}

// The generator is a plain function pointer, so a lambda in the table must not capture anything.
// The cost test looks a row up by name and count, so two rows must not share a name: with the same
// counts they would be held to the same recorded entry.
struct Family {
    // Matched character for character with the recorded measurements, so a renamed family fails
    // the cost test as not measured until the table is recorded again.
    char const* name;
    // The text of count `n`.
    std::string (*make)(size_t n);
    // The counts of the two texts measured: the larger some eight times the
    // smaller, so that a cost growing faster than its charge shows.
    size_t small;
    // With a charge that grows linearly and a cost that grows with the square, a ratio of 1 at the
    // small count falls to 1/8 here, under the test's lower bound of 1/3. Both counts are part of
    // the lookup, so changing either one needs a new measurement.
    size_t large;
};

// Every family: a table rather than code.
inline std::vector<Family> const familyTable = {
    // Ordinary markup.
    {"newsletter",
     [](size_t n) {
         // The two outer tables are opened once, a fixed cost beside the rows that grow with the
         // count.
         std::string html = "<table width=\"100%\" cellpadding=\"0\"><tr><td align=\"center\"><table "
                            "width=\"600\" style=\"background:#fff\">";
         // Each row closes what it opens, so the rows are siblings and the nesting stays equally
         // deep at 100 and at 800.
         for (size_t i = 0; i < n; ++i) {
             html += "<tr><td class=\"article\" style=\"padding:10px 20px;font-family:Arial\"><h2>Article " +
                     std::to_string(i) + "</h2><p>Lorem ipsum dolor sit amet, <b>incididunt</b> ut labore &amp; "
                     "dolore.</p><a href=\"https://shop.example/a/" + std::to_string(i) +
                     "?utm_source=news\">Read more &raquo;</a></td></tr>\n";
         }
         // Closes the inner table first, then the cell, row and table around it.
         return html + "</table></td></tr></table>";
     },
     100, 800},
    {"paragraphs",
     [](size_t n) {
         // Closed paragraphs do not pile up as open elements, and the newline after each adds a
         // short run of text between them.
         return repeated("<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                         "incididunt ut labore et dolore magna aliqua.</p>\n", n);
     },
     500, 4000},
    {"plain text", [](size_t n) { return std::string(n, 'x'); }, 100000, 800000},
    {"empty elements", [](size_t n) { return repeated("<i></i>", n); }, 2500, 20000},
    {"rows", [](size_t n) { return "<table>" + repeated("<tr><td>x</td></tr>", n) + "</table>"; }, 2000, 16000},
    {"legacy table", [](size_t n) { return "<table>" + repeated("<tr><td><font face=Arial>x", n) + "</table>"; },
     1000, 8000},
    {"nested divs", [](size_t n) { return repeated("<div>", n) + "x"; }, 900, 7200},
    {"links", [](size_t n) {
         std::string text;
         // Each link is closed before the next begins, unlike in "anchors", where a new start tag
         // meets a link still open.
         for (size_t i = 0; i < n; ++i)
             text += "<a href=\"https://shop.example/item/" + std::to_string(i) + "?utm_source=news\">Item " +
                     std::to_string(i) + "</a> &nbsp;|&nbsp; ";
         return text;
     }, 500, 4000},
    {"images", [](size_t n) { return repeated("<img src=\"https://cdn.example/a.png\" width=\"600\" alt=\"A\">", n); },
     1000, 8000},
    {"styles", [](size_t n) { return repeated("<style>td{padding:0;color:#333}</style>", n); }, 1000, 8000},
    {"headings", [](size_t n) { return repeated("<h1>Title<h2>Sub", n); }, 1000, 8000},
    {"paragraphs and blocks", [](size_t n) { return repeated("<p>x<div>y", n); }, 100, 800},
    {"definitions", [](size_t n) { return "<dl>" + repeated("<dt>x<dd>y", n); }, 1000, 8000},
    {"ruby", [](size_t n) { return repeated("<ruby>x<rt>y", n); }, 100, 800},
    {"forms", [](size_t n) { return repeated("<form><input name=a value=b>", n); }, 1000, 8000},
    {"buttons", [](size_t n) { return repeated("<button>x", n); }, 1000, 8000},
    {"preformatted", [](size_t n) { return repeated("<pre>\nx</pre>", n); }, 1000, 8000},
    {"unknown elements", [](size_t n) { return repeated("<custom-x a=1>", n); }, 100, 800},
    {"nested tables", [](size_t n) { return repeated("<table><tr><td>", n); }, 30, 240},
    {"foster parented", [](size_t n) { return "<table>" + repeated("x<i>y</i>", n); }, 100, 800},
    {"select in a table", [](size_t n) { return "<table><tr><td><select>" + repeated("<option>x", n); }, 1000, 8000},
    {"anchors", [](size_t n) { return repeated("<a href=x>y", n); }, 500, 4000},
    {"nobr", [](size_t n) { return repeated("<nobr>x", n); }, 500, 4000},
    {"templates", [](size_t n) { return repeated("<template>x", n); }, 100, 800},
    {"math", [](size_t n) { return "<math>" + repeated("<mi>x</mi>", n); }, 1000, 8000},
    // Attributes compared with each other.
    {"attributes", [](size_t n) { return "<i" + attributes(n) + "></i>"; }, 500, 4000},
    {"equal attributes", [](size_t n) { return "<i" + repeated(" a", n) + "></i>"; }, 1000, 8000},
    {"formatting",
     [](size_t n) {
         std::string text;
         // The count sets both the number of elements and the attributes on each: 12 gives 12 tags
         // of 13 attributes, 156 in all, and 96 gives 9312. Any two tags agree on every attribute
         // but z, so HTML5's limit of three identical entries in the list of active formatting
         // elements never shortens that list. Work grows much faster than the count here, hence
         // the low counts.
         for (size_t j = 0; j < n; ++j) text += "<b" + attributes(n, "=1") + " z=" + std::to_string(j) + ">";
         return text;
     },
     12, 96},
    {"few formatting attributes", [](size_t n) { return repeated("<b a=1 b=2 c=3>", n) + "x"; }, 500, 4000},
    {"roots", [](size_t n) { return repeated("<html a>", n); }, 1000, 8000},
    {"distinct roots", [](size_t n) {
         std::string text;
         // A further html tag makes no new element in HTML5; it only adds the attributes the root
         // lacks. Every name here is new, so the root gathers them all and each tag is checked
         // against a longer list, while "roots" repeats one name.
         for (size_t i = 0; i < n; ++i) text += "<html a" + std::to_string(i) + ">";
         return text;
     }, 500, 4000},
    {"listed", [](size_t n) {
         std::string text;
         // A different z keeps each unclosed tag in the list of active formatting elements, which
         // grows to the full count with just one attribute per entry. In "few formatting
         // attributes" the tags are identical, so at most three stay listed.
         for (size_t i = 0; i < n; ++i) text += "<b z=" + std::to_string(i) + ">";
         return text;
     }, 400, 3200},
    // Open elements looked at.
    {"end tags", [](size_t n) { return repeated("<span>", 999) + repeated("</x>", n); }, 1000, 8000},
    {"stray end tags", [](size_t n) { return repeated("</x>", n); }, 25000, 200000},
    {"end tags under spans", [](size_t n) { return repeated("<span>", n) + "</x></x></x></x>"; }, 900, 7200},
    {"blocked end tags", [](size_t n) { return "<span><div>" + repeated("<b>", 997) + repeated("</span>", n); },
     250, 2000},
    {"text under bold", [](size_t n) { return repeated("<span>", 998) + "<b>" + std::string(n, 'x'); },
     15000, 120000},
    {"text in bold", [](size_t n) { return "<span><span><b>" + std::string(n, 'x'); }, 100000, 800000},
    {"rules", [](size_t n) { return repeated("<span>", 998) + repeated("<hr>", n); }, 2000, 16000},
    {"tables", [](size_t n) { return repeated("<span>", 998) + repeated("<table></table>", n); }, 1000, 8000},
    {"bodies", [](size_t n) { return repeated("<span>", 998) + repeated("<body>", n); }, 1000, 8000},
    {"few bodies", [](size_t n) { return "<span><span>" + repeated("<body>", n); }, 5000, 40000},
    // The tree builder's repairs.
    {"adoption", [](size_t n) { return "<b><div>" + repeated("<i>x</b>", n); }, 250, 2000},
    {"copies", [](size_t n) { return "<p><a href=" + std::string(n, 'x') + ">1" + repeated("<p>2", 2000); },
     500, 4000},
    {"list items", [](size_t n) { return "<div>" + repeated("<li>x", n); }, 2000, 16000},
    {"options", [](size_t n) { return "<select>" + repeated("<option>x", n); }, 2000, 16000},
    {"svg", [](size_t n) { return repeated("<svg><path d=1 e=2/></svg>", n); }, 1000, 8000},
    {"comments", [](size_t n) { return "<span>" + repeated("<!-- -->", n); }, 5000, 40000},
    // References.
    {"references", [](size_t n) { return repeated("&a;", n); }, 5000, 40000},
    {"known references", [](size_t n) { return repeated("&lt;&gt;&amp;\"", n); }, 5000, 40000},
    {"numeric references", [](size_t n) { return repeated("&#65;&#x42;", n); }, 5000, 40000},
    {"attribute references", [](size_t n) { return "<i title=\"" + repeated("&a", n) + "\">"; }, 5000, 40000},
    // Text the tokenizers read slowly.
    {"textarea end tags", [](size_t n) { return "<textarea>" + repeated("</textare", n); }, 10000, 80000},
    {"script end tags", [](size_t n) { return "<script>" + repeated("</scrip", n); }, 10000, 80000},
    {"lone less-than signs", [](size_t n) { return repeated("a < b ", n); }, 10000, 80000},
    {"less-than signs", [](size_t n) { return std::string(n, '<'); }, 50000, 400000},
    {"blanks and NUL in a table",
     [](size_t n) {
         std::string text = "<table>";
         // Even positions get a blank and odd ones a NUL, so neither forms a run longer than one
         // character. The NULs are part of the string, 50007 bytes for a count of 50000, so it
         // must be passed on with its length: read as a C string it would end after the first
         // blank.
         for (size_t i = 0; i < n; ++i) text += i % 2 == 0 ? ' ' : '\0';
         return text;
     },
     50000, 400000},
    {"control characters", [](size_t n) { return "<p>" + std::string(n, '\x01'); }, 20000, 160000},
    // Long names.
    {"long tag name", [](size_t n) { return "<" + std::string(n, 'a') + ">x"; }, 4096, 32768},
    {"long attribute name", [](size_t n) { return "<i " + std::string(n, 'a') + "=1>x"; }, 4096, 32768},
    {"long end tag name", [](size_t n) { return "<p>x</" + std::string(n, 'a') + ">"; }, 4096, 32768},
};

// Hands out the shared table itself, not a copy, so references to its rows stay valid as long as
// the table lives.
inline std::vector<Family> const& families() { return familyTable; }

} // namespace HtmlCost
