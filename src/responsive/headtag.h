#pragma once

#include "html/element.h"

#include <string>

// The head of a generated document, appended to its "html" element and
// filled in this order:
//
//   <meta http-equiv="content-type" content="text/html; charset=utf-8">
//   <meta name="viewport" content="width=device-width">
//   <!--[if !mso]><!-- -->
//   <meta http-equiv="X-UA-Compatible" content="IE=edge">
//   <!--<![endif]-->                 (the third meta is hidden from Outlook)
//   <style rel="stylesheet" type="text/css">...</style>
//   <title>...</title>
//
// The style element holds the built-in stylesheet of the document version
// (stylesheet.h): the whole text, or only its media queries where the rest
// is inlined into the elements; readable with output flag 1.
//
// A handle on the node, owned by the document's tree (see html/element.h).
// REQUIRES: the document outlives the handle. One thread.

namespace Quillmere::Responsive {

class HtmlTag;
class Stylesheet;
class Version;

class HeadTag : public Html::Dom::Element {
public:
    // Appends the head to `html` and fills it; `title` is the rendered
    // subject (written as text; empty gives an empty title element),
    // `flags` the output flags, `stylesheets` the built-in table.
    HeadTag(HtmlTag& html, std::string const& title, Version const& version, unsigned flags,
            Stylesheet const& stylesheets);
};

} // namespace Quillmere::Responsive
