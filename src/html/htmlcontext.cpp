#include "html/htmlcontext.h"

#include <climits>
#include <stdexcept>

namespace Quillmere::Html::Dom {

HtmlContext::HtmlContext(char const* data, size_t size)
    : _context(size <= INT_MAX ? XML::htmlCreateMemoryParserCtxt(data, static_cast<int>(size)) : nullptr)
{
    if (_context == nullptr) throw std::runtime_error("HTML context could not be constructed");
}

HtmlContext::~HtmlContext()
{
    try {
        if (_context->myDoc != nullptr) XML::freeDoc(_context->myDoc);
        XML::htmlFreeParserCtxt(_context);
    } catch (...) {
        // Only a missing binding can throw, and then no context could exist.
    }
}

xmlDoc* HtmlContext::take()
{
    xmlDoc* document = _context->myDoc;
    _context->myDoc = nullptr;
    return document;
}

} // namespace Quillmere::Html::Dom
