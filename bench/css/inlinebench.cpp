// Inlining a style sheet of about 10 KB into an e-mail document of about
// 50 KB, as the HTML creation does once for every generated message; and
// parsing that sheet, which happens once per process.
//
// This program keeps glibc's allocator settings as they come: when the
// parser of a round's document frees its buffers, the top of the heap may
// go back to the system, and what inlining then allocates (the elements'
// new style texts) faults its pages in again, more or fewer of them as
// earlier rounds left glibc's caches. The daemon never trims its heap
// (Toolbox::Heap::keep); its settings, without another build:
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864.

#include "css/stylesheet.h"
#include "html/document.h"
#include "xml/library.h"

#include <benchmark/benchmark.h>
#include <stdexcept>
#include <string>

namespace {

using Sheet = Quillmere::CSS::Stylesheet<Quillmere::Html::Dom::Document, Quillmere::Html::Dom::Node>;

// Entry n - 1 holds the word for n, so the loops below index with n - 1 and the order must stay as
// it is. The document spells its width classes with the same words ("twelve", "six", "four"); a
// changed word here would leave those cells without their grid rules.
char const* const numbers[] = {"one", "two", "three", "four", "five", "six",
                               "seven", "eight", "nine", "ten", "eleven", "twelve"};

// A sheet in the manner of the built-in one: resets, a twelve-column grid,
// visibility classes, typography, panels, buttons and media queries.
std::string sheetText()
{
    // Some of these selectors, such as "#outlook a" and ".ExternalClass", match nothing in
    // documentText(); they cost parsing and matching without giving any element a style. The order
    // of the pieces counts as well: of two rules of equal specificity and importance, the later
    // one wins in CSS.
    std::string css =
        "#outlook a{padding:0}body{width:100%!important;min-width:100%;-webkit-text-size-adjust:100%;"
        "-ms-text-size-adjust:100%;margin:0;padding:0}.ExternalClass{width:100%}.ExternalClass,.ExternalClass p,"
        ".ExternalClass span,.ExternalClass font,.ExternalClass td,.ExternalClass div{line-height:100%}"
        "#backgroundTable{margin:0;padding:0;width:100%!important;line-height:100%!important}"
        "img{outline:0;text-decoration:none;-ms-interpolation-mode:bicubic;width:auto;max-width:100%;float:left;"
        "clear:both;display:block}center{width:100%;min-width:580px}a img{border:0}p{margin:0 0 0 10px}"
        "table{border-spacing:0;border-collapse:collapse}td{word-break:break-word;-webkit-hyphens:auto;"
        "-moz-hyphens:auto;hyphens:auto;border-collapse:collapse!important}table,tr,td{padding:0;"
        "vertical-align:top;text-align:left}hr{color:#d9d9d9;background-color:#d9d9d9;height:1px;border:0}"
        "table.body{height:100%;width:100%}table.container{width:580px;margin:0 auto;text-align:inherit}"
        "table.row{padding:0;width:100%;position:relative}table.container table.row{display:block}"
        "td.wrapper{padding:10px 20px 0 0;position:relative}table.columns,table.column{margin:0 auto}"
        "table.columns td,table.column td{padding:0 0 10px}table.columns td.sub-columns,"
        "table.column td.sub-columns,table.columns td.sub-column,table.column td.sub-column{padding-right:10px}"
        "td.sub-column,td.sub-columns{min-width:0}table.row td.last,table.container td.last{padding-right:0}";
    // One pass for each width of the twelve-column grid. For n = 4 it writes table.four at 180px,
    // the same table inside a panel at 160px, and the cells td.four at 33.333333%.
    for (int n = 1; n <= 12; ++n) {
        std::string name = numbers[n - 1];
        // A column is 30px wide and each further one adds 50px: n = 1 gives 30, n = 6 gives 280
        // and n = 12 gives 580, the width of table.container. The panel variant below starts from
        // 10 and so stays 20px narrower throughout.
        std::string width = std::to_string(30 + 50 * (n - 1));
        css += "table." + name + "{width:" + width + "px}";
        css += "table." + name + " center{min-width:" + width + "px}";
        css += ".body .panel table." + name + "{width:" + std::to_string(10 + 50 * (n - 1)) + "px}";
        // The 100.0 makes this a floating-point division; std::to_string then prints six decimals.
        // Cutting at nine characters leaves 8.333333 (n = 1) and 16.666667 (n = 2) whole and
        // shortens only n = 12, from 100.000000 to 100.00000.
        css += ".body .columns td." + name + ",.body .column td." + name + "{width:"
            + std::to_string(100.0 * n / 12).substr(0, 9) + "%}";
        // Offsets run from 50px for one column to 550px for eleven. Twelve has none, as a cell
        // moved by the full width would have no column left.
        if (n < 12) css += "td.offset-by-" + name + "{padding-left:" + std::to_string(50 * n) + "px}";
    }
    css += "td.expander{visibility:hidden;width:0;padding:0!important}table.columns .text-pad,"
           "table.column .text-pad{padding-left:10px;padding-right:10px}table.columns .left-text-pad,"
           "table.columns .text-pad-left,table.column .left-text-pad,table.column .text-pad-left{padding-left:10px}"
           "table.columns .right-text-pad,table.columns .text-pad-right,table.column .right-text-pad,"
           "table.column .text-pad-right{padding-right:10px}.block-grid{width:100%;max-width:580px}"
           ".block-grid td{display:inline-block;padding:10px}";
    // Writes the classes two-up to eight-up. The division is between integers and drops the
    // fraction, so that n tiles do not exceed 540px together: n = 2 gives 270px, n = 7 gives 77px
    // (539 in all) and n = 8 gives 67px (536 in all).
    for (int n = 2; n <= 8; ++n) {
        css += ".block-grid." + std::string(numbers[n - 1]) + "-up td{width:" + std::to_string(540 / n) + "px}";
    }
    // The "@media only screen" block opened near the end of this literal is left open on purpose:
    // the rules appended next belong inside it, and its closing brace comes only with the "}}"
    // that ends the literal after the next loop. A rule inserted between the two applies to narrow
    // screens only.
    css += "table.show-for-small,table.show-for-small img,.show-for-small.hide-from-gmail{display:none;"
           "max-height:0;line-height:0;font-size:0;mso-hide:all;overflow:hidden;width:0;height:0;"
           "visibility:hidden}.show-for-small.hide-from-gmail{float:left}body,table.body,h1,h2,h3,h4,h5,h6,p,td"
           "{color:#222;font-family:Helvetica,Arial,sans-serif;font-weight:normal;padding:0;margin:0;"
           "text-align:left;line-height:1.3}h1,h2,h3,h4,h5,h6{word-break:normal}h1{font-size:40px}"
           "h2{font-size:36px}h3{font-size:32px}h4{font-size:28px}h5{font-size:24px}h6{font-size:20px}"
           "body,table.body,p,td{font-size:14px;line-height:19px}p.lead,p.lede,p.leed{font-size:18px;"
           "line-height:21px}p{margin-bottom:10px}small{font-size:10px}a{color:#2ba6cb;text-decoration:none}"
           "a:hover{color:#2795b6!important}a:active{color:#2795b6!important}a:visited{color:#2ba6cb!important}"
           "h1 a,h2 a,h3 a,h4 a,h5 a,h6 a{color:#2ba6cb}h1 a:active,h2 a:active{color:#2ba6cb!important}"
           ".panel{background:#f2f2f2;border:1px solid #d9d9d9;padding:10px!important}.sub-grid table{width:100%}"
           ".sub-grid td.sub-columns{padding-bottom:0}table.button,table.tiny-button,table.small-button,"
           "table.medium-button,table.large-button{width:100%;overflow:hidden}table.button td,"
           "table.tiny-button td,table.small-button td,table.medium-button td,table.large-button td{"
           "display:block;width:auto!important;text-align:center;background:#2ba6cb;border:1px solid #2284a1;"
           "color:#fff;padding:8px 0}table.tiny-button td{padding:5px 0 4px}table.small-button td{"
           "padding:8px 0 7px}table.medium-button td{padding:12px 0 10px}table.large-button td{"
           "padding:21px 0 18px}table.button td a,table.tiny-button td a,table.small-button td a{"
           "font-weight:bold;text-decoration:none;font-family:Helvetica,Arial,sans-serif;color:#fff;"
           "font-size:16px}table.radius td{-webkit-border-radius:3px;-moz-border-radius:3px;border-radius:3px}"
           "table.round td{-webkit-border-radius:500px;-moz-border-radius:500px;border-radius:500px}"
           "body.outlook p{display:inline!important}.separator{line-height:0;font-size:0}"
           "@media only screen and (max-width:600px){table[class=\"body\"] img{width:auto!important;"
           "height:auto!important}table[class=\"body\"] center{min-width:0!important}"
           "table[class=\"body\"] .container{width:95%!important}table[class=\"body\"] .row{width:100%!important;"
           "display:block!important}table[class=\"body\"] .wrapper{display:block!important;"
           "padding-right:0!important}table[class=\"body\"] .columns,table[class=\"body\"] .column{"
           "table-layout:fixed!important;float:none!important;width:100%!important;padding-right:0!important;"
           "padding-left:0!important;display:block!important}";
    // Still inside the media block: repeats the percentage widths of the first grid loop, now with
    // !important and an attribute selector on the body table, for example td.six at 50.000000%.
    for (int n = 1; n <= 12; ++n) {
        std::string name = numbers[n - 1];
        css += "table[class=\"body\"] td." + name + "{width:" + std::to_string(100.0 * n / 12).substr(0, 9)
            + "%!important}";
        // Cancels the offsets written by the first loop, so it has the same bound: there is no
        // offset-by-twelve to reset.
        if (n < 12) css += "table[class=\"body\"] td.offset-by-" + name + "{padding-left:0!important}";
    }
    // The last two braces close the .show-for-small rule and then the media block, so everything
    // appended after this applies to all widths again.
    css += "table[class=\"body\"] table.columns td.expander{width:1px!important}"
           "table[class=\"body\"] .right-text-pad,table[class=\"body\"] .text-pad-right{padding-left:10px!important}"
           "table[class=\"body\"] .left-text-pad,table[class=\"body\"] .text-pad-left{padding-right:10px!important}"
           "table[class=\"body\"] .hide-for-small,table[class=\"body\"] .show-for-desktop{display:none!important}"
           "table[class=\"body\"] .show-for-small{display:block!important;width:auto!important;"
           "overflow:visible!important}}";
    // Alignment helpers and the remaining typography of the older sheets.
    for (char const* tag : {"h1", "h2", "h3", "h4", "h5", "h6", "p", "span", "img", "td"}) {
        // The copy into a std::string is what makes the + chains below compile, since two plain
        // character pointers cannot be added.
        std::string t = tag;
        css += t + ".center{text-align:center}" + t + ".left{text-align:left}" + t + ".right{text-align:right}";
        // Two separate rules in one line: for "h1" they are h1.text-center{...} and
        // .hide-for-small h1{...}. With the three alignment rules above, the ten tags yield fifty
        // rules.
        css += t + ".text-center{text-align:center!important}" + ".hide-for-small " + t + "{display:block}";
    }
    // The text-pad rules at the end repeat declarations made earlier with the same values. They
    // change no result but give the parser and the matching more rules to work through.
    css += "table.facebook td{background:#3b5998;border-color:#2d4473}table.twitter td{background:#00acee;"
           "border-color:#0087bb}table.google-plus td{background-color:#db4a39;border-color:#c00}"
           "table.facebook:hover td{background:#2d4473!important}table.twitter:hover td{background:#0087bb!important}"
           "table.google-plus:hover td{background:#c00!important}table.socialmedia td{width:auto}"
           ".template-label{color:#fff;font-weight:bold;font-size:11px}.callout .panel{background:#ecf8ff;"
           "border-color:#b9e5ff}.header{background:#999}.footer .wrapper{background:#ebebeb}"
           ".footer h5{padding-bottom:10px}table.columns .text-pad{padding-left:10px;padding-right:10px}"
           "table.columns .left-text-pad{padding-left:10px}table.columns .right-text-pad{padding-right:10px}";
    return css;
}

// An e-mail document in the manner of the block layout: nested tables of the
// grid with classes and inline styles, headings, text, pictures and buttons.
std::string documentText()
{
    // Leaves the body table, its center element and the container table open; the rows of the loop
    // go into the container's single cell, and the literal after the loop closes them in reverse
    // order. A change to one end needs the matching change to the other.
    std::string html = "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"><html><head>"
                       "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">"
                       "<title>News</title></head><body><table class=\"body\"><tr><td class=\"center\" "
                       "align=\"center\" valign=\"top\"><center><table class=\"container\"><tr><td>";
    int block = 0;
    // The size is tested between whole rows, so the text ends up somewhat above 51,200 bytes: the
    // last row may pass the limit and the closing tags are added after it.
    while (html.size() < 50 * 1024) {
        // Rows cycle through one, two and three columns as block counts up. The width class below
        // keeps each row at twelve grid columns: 1 x twelve, 2 x six or 3 x four.
        int columns = 1 + block % 3;
        char const* width = columns == 1 ? "twelve" : columns == 2 ? "six" : "four";
        html += "<table class=\"row\"><tr>";
        for (int c = 0; c < columns; ++c) {
            // Only the last cell of a row also gets the class "last", which the sheet uses to drop
            // the right padding. The style attributes written here mean that inlining meets
            // elements that already have declarations of their own, not just bare ones.
            html += std::string("<td class=\"wrapper") + (c + 1 == columns ? " last" : "")
                + "\" style=\"padding-top:10px\"><table class=\"" + width + " columns\"><tr><td class=\"text-pad\" "
                  "style=\"background-color:#ffffff;color:#333333\">";
            // Adding c gives neighbouring cells different content: block 2 has three columns and
            // takes cases 2, 3 and 0, a button, two paragraphs and a heading. Together with the
            // cycle of three column counts, the layout repeats after twelve blocks, apart from the
            // block numbers in the texts and links.
            switch ((block + c) % 4) {
            case 0:
                html += "<h2 style=\"text-align:center\">Heading of block " + std::to_string(block)
                    + "</h2><p>Some text of the block with <a href=\"https://example.com/" + std::to_string(block)
                    + "\">a link</a> and more words to read.</p>";
                break;
            case 1:
                html += "<img src=\"https://example.com/image" + std::to_string(block)
                    + ".png\" width=\"270\" alt=\"Picture\" style=\"width:270px\">";
                break;
            case 2:
                html += "<table class=\"button radius\"><tr><td><a href=\"https://example.com/buy\">Buy now</a>"
                        "</td></tr></table>";
                break;
            default:
                html += "<p class=\"lead\">A leading paragraph.</p><p>Second paragraph with <b>bold</b> and "
                        "<i>italic</i> words.</p><hr>";
                break;
            }
            // Closes the content cell, adds the empty expander cell that the sheet hides, and then
            // closes the column table and its wrapper cell.
            html += "</td><td class=\"expander\"></td></tr></table></td>";
        }
        html += "</tr></table>";
        ++block;
    }
    html += "</td></tr></table></center></td></tr></table></body></html>";
    return html;
}

std::string const& sheetSource()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The benchmarks call this before their timing loop, which keeps the string building
    // out of the figures.
    static std::string const text = sheetText();
    return text;
}

std::string const& documentSource()
{
    static std::string const text = documentText();
    return text;
}

// The sheet parsed once: inlining only reads it.
Sheet const& parsedSheet()
{
    // The lambda runs once, on the first call, and allows the sheet to be filled by append() and
    // still be const afterwards. Being const, it can be shared by the inlining benchmarks without
    // one of them altering the rules another measures.
    static Sheet const sheet = [] {
        Sheet parsed;
        parsed.append(sheetSource().data(), sheetSource().size());
        return parsed;
    }();
    return sheet;
}

// SkipWithError does not leave the calling function; it marks the run as failed, and the timing
// loop that follows then ends without running a round. It therefore has to be called before that
// loop. ParseSheet goes without it, as it creates no document.
void ready(benchmark::State& state)
{
    if (!Quillmere::XML::available()) state.SkipWithError("libxml2 could not be loaded");
}

void ParseSheet(benchmark::State& state)
{
    std::string const& css = sheetSource();
    for (auto _ : state) {
        // A new sheet for each round, so that no round starts with the rules of an earlier one.
        // Its destruction at the end of the body falls within the measured time.
        Sheet sheet;
        sheet.append(css.data(), css.size());
        benchmark::DoNotOptimize(sheet.rules().size());
    }
    // Gives the throughput in bytes per second: 1,000 rounds over a sheet of 10,000 bytes count as
    // 10,000,000 bytes. The number of iterations is final only after the loop.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
    state.counters["sheet_bytes"] = static_cast<double>(css.size());
}
BENCHMARK(ParseSheet)->Unit(benchmark::kMicrosecond);

// The document is parsed afresh for each round, outside the timing.
void InlineSheet(benchmark::State& state)
{
    ready(state);
    std::string const& html = documentSource();
    Sheet const& sheet = parsedSheet();
    for (auto _ : state) {
        // Inlining changes the document in place, so a reused one would show later rounds the
        // styles of earlier ones. Pausing around the parser leaves inlinize() as the measured
        // work.
        state.PauseTiming();
        Quillmere::Html::Dom::Document document(html.data(), html.size(), "utf-8", true);
        state.ResumeTiming();
        sheet.inlinize(document);
        benchmark::DoNotOptimize(document.doc());
        // The document is declared in the loop body and would be destroyed at its end, when the
        // timer is running again. Moving it into an inner block makes the tree go while the timer
        // is still stopped.
        state.PauseTiming();
        {
            // The tree is freed outside the timing too.
            Quillmere::Html::Dom::Document done = std::move(document);
        }
        // Pauses and resumes must stay paired: the timer has to run when the body ends, because
        // the next round begins with a pause of its own.
        state.ResumeTiming();
    }
    state.counters["document_bytes"] = static_cast<double>(html.size());
    state.counters["sheet_bytes"] = static_cast<double>(sheetSource().size());
}
BENCHMARK(InlineSheet)->Unit(benchmark::kMicrosecond);

// What a user of the library does with a document's text: parse it (the
// nesting scan included), inline the sheet and write the text again.
void TextToInlinedText(benchmark::State& state)
{
    ready(state);
    std::string const& html = documentSource();
    Sheet const& sheet = parsedSheet();
    for (auto _ : state) {
        // Nothing is paused here, so the figure also includes freeing the document and the output
        // text at the end of each round.
        Quillmere::Html::Dom::Document document(html.data(), html.size(), "utf-8", true);
        sheet.inlinize(document);
        std::string text = document.html(false);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["document_bytes"] = static_cast<double>(html.size());
}
BENCHMARK(TextToInlinedText)->Unit(benchmark::kMicrosecond);

// The fixed cost of one inlining: a document of a few elements.
void InlineSheetSmallDocument(benchmark::State& state)
{
    ready(state);
    // The classes and the paragraph match rules of the sheet (table.body, td.wrapper, p), so a
    // round includes some real matches along with the cost of going through the sheet.
    std::string const html = "<table class=\"body\"><tr><td class=\"wrapper\"><p>Hello</p></td></tr></table>";
    Sheet const& sheet = parsedSheet();
    // Parsed once, before the loop, and inlined again in every round. After the first round the
    // elements already carry the styles of the round before, unlike in InlineSheet, where each
    // round gets a fresh document.
    Quillmere::Html::Dom::Document document(html.data(), html.size(), "utf-8", false);
    for (auto _ : state) {
        sheet.inlinize(document);
        benchmark::DoNotOptimize(document.doc());
    }
}
BENCHMARK(InlineSheetSmallDocument)->Unit(benchmark::kMicrosecond);

} // namespace
