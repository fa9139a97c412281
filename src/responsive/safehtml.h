#pragma once

#include "html/nesting.h"
#include "responsive/version.h"

#include <string>

// Third-party HTML (the descriptions of feed items) made fit to enter a
// message: nothing in it may run code, submit data or change the rest of
// the message.
//
// Removed: the elements script, style, iframe, frame, frameset, object,
// embed, applet, form, input, button, select, textarea, base, meta and link
// with everything inside them; comments (Outlook reads markup inside
// conditional comments) and processing instructions; every attribute whose
// name begins with "on"; every attribute whose value is a scripted address
// (scripted()); style attributes that hold a scripted address, an
// expression(), a binding or a CSS escape.
//
// The HTML is read by the parser that the html block of the document
// version reads it with (libxml2 before Version::firstGumbo, the
// source-preserving editor from it on), and the text given back reads, by
// that same parser, into a tree without any of the above: each cleaned
// text is read again and cleaned again until nothing is found, and HTML
// that does not settle so within a few rounds, or that a round leaves as
// it was, is given back as text (escaped), never as markup. So is HTML that costs more than
// Html::Nesting allows (depth, reopened elements), without being read.
//
// Stateless; any thread. REQUIRES: libxml2 was initialised
// (XML::available()) for versions before Version::firstGumbo.

namespace Quillmere::Responsive {

class SafeHtml {
public:
    // `text` cleaned as above; unchanged when it holds nothing to remove.
    static std::string clean(Version const& version, std::string const& text);

    // The same for text already scanned: `verdict` is Html::Nesting::judge()'s
    // on `text` (REQUIRES), taken instead of a second scan.
    static std::string clean(Version const& version, std::string const& text, Html::Nesting::Verdict const& verdict);

    // Whether following the address would run a script: it begins with
    // "javascript:" or "vbscript:" in any case, blanks and control
    // characters anywhere in it left out (as browsers leave them out).
    // False for null.
    static bool scripted(char const* address);

    // `text` written so that HTML shows it as it is ("&", "<", ">" and the
    // double quote as references).
    static std::string escape(std::string const& text);
};

} // namespace Quillmere::Responsive
