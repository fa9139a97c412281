/*
 * Fills the head of a generated document in its constructor, appending each child in the order in
 * which it must appear.
 */
#include "responsive/headtag.h"

#include "html/comment.h"
#include "responsive/htmltag.h"
#include "responsive/stylesheet.h"

namespace Quillmere::Responsive {

HeadTag::HeadTag(HtmlTag& html, std::string const& title, Version const& version, unsigned flags,
                 Stylesheet const& stylesheets)
    : Element(html, "head")
{
    Element type = append("meta");
    type.attribute("http-equiv", "content-type");
    type.attribute("content", "text/html; charset=utf-8");

    Element viewport = append("meta");
    viewport.attribute("name", "viewport");
    viewport.attribute("content", "width=device-width");

    // Outlook's renderer would take IE=edge as a reason to render worse.
    Html::Dom::Comment(*this, "[if !mso]><!-- ");
    // Outlook skips this meta as part of the conditional, while other readers see two complete
    // comments with the meta between them.
    Element compatible = append("meta");
    compatible.attribute("http-equiv", "X-UA-Compatible");
    compatible.attribute("content", "IE=edge");
    // Ends the conditional; without it Outlook would skip the stylesheet and title as well.
    Html::Dom::Comment(*this, "<![endif]");

    stylesheets.version(version).embed(*this, flags);

    append("title", title.empty() ? nullptr : title.c_str());
}

} // namespace Quillmere::Responsive
