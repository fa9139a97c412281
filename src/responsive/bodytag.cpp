/*
 * Adds the "body" element to the given "html" element on construction.
 */
#include "responsive/bodytag.h"

#include "responsive/htmltag.h"

namespace Quillmere::Responsive {

BodyTag::BodyTag(HtmlTag& html) : Element(html, "body") {}

} // namespace Quillmere::Responsive
