#include "responsive/wrappedlinkmodifier.h"

#include "responsive/documentwrapper.h"
#include "responsive/domlink.h"
#include "responsive/link.h"
#include "responsive/linkmodifier.h"
#include "responsive/nodewrapper.h"

#include <cstring>

namespace Quillmere::Responsive {

namespace {

char const* const closeMarker = "<![endif";
char const* const openMarker = "]>";

} // namespace

bool WrappedLinkModifier::operator()(HyperText::NodeWrapper& node)
{
    char const* name = node.name();
    if (name == nullptr || std::strcmp(name, "a") != 0) return true;
    std::string const label = node.content();
    DomLink impl(&node);
    Link link(&impl, label.c_str());
    if (!link) return true;
    _modifier.replaceLink(link);
    if (impl.modified()) ++_changed;
    return true;
}

bool WrappedLinkModifier::inside(std::string const& text, std::string& html)
{
    size_t const close = text.find(closeMarker);
    if (close == std::string::npos || text.find(openMarker) == std::string::npos) return false;
    html.assign(text, 0, close);
    size_t const open = html.rfind(openMarker);
    if (open != std::string::npos) html.erase(0, open + std::strlen(openMarker));
    return true;
}

bool WrappedLinkModifier::comment(HyperText::NodeWrapper& node, Wrap const& wrap)
{
    if (!node.isComment()) return true;
    std::string html;
    if (!inside(node.content(), html)) return true;
    std::shared_ptr<HyperText::DocumentWrapper> const inner = wrap(html);
    if (!inner) return true;
    unsigned const before = _changed;
    inner->traverse([this](HyperText::NodeWrapper& child) { return (*this)(child); });
    // Only a comment whose links changed is written anew, and then from its
    // own text: the libxml2 back end's tree comes back repaired (an
    // unbalanced "<table><tr><td>" gains its closing tags, "v:rect" loses its
    // prefix).
    if (_changed != before) node.replaceMSContent(inner->edited(html));
    return true;
}

} // namespace Quillmere::Responsive
