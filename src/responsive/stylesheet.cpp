#include "responsive/stylesheet.h"

#include "html/element.h"
#include "responsive/outputflags.h"

namespace Quillmere::Responsive {

void Stylesheet::Version::Helper::embed(Html::Dom::Element& parent, bool readable) const
{
    std::string const& text = readable ? _readable : _compact;
    Html::Dom::Element style = parent.append("style", text.c_str());
    style.attribute("rel", "stylesheet");
    style.attribute("type", "text/css");
}

void Stylesheet::Version::embed(Html::Dom::Element& head, unsigned flags) const
{
    // Without the separate media queries nothing is inlined that the head
    // could leave out.
    bool const whole =
        _mediaQueries.compact().empty() || (flags & (OutputFlags::notInlined | OutputFlags::fullStylesheet)) != 0;
    (whole ? _whole : _mediaQueries).embed(head, (flags & OutputFlags::readable) != 0);
}

Stylesheet::Stylesheet(Version v17, Version v18, Version v19, Version v26, Version v27, Version current)
    : _entries{std::move(v17), std::move(v18), std::move(v19), std::move(v26), std::move(v27), std::move(current)}
{
}

Stylesheet::Version const& Stylesheet::version(Responsive::Version const& document) const
{
    if (document < 18) return _entries[0];
    if (document == 18) return _entries[1];
    if (document == 19) return _entries[2];
    if (document <= 26) return _entries[3];
    if (document == 27) return _entries[4];
    return _entries[5];
}

} // namespace Quillmere::Responsive
