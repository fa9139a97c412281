/*
 * Turns the CSS texts linked into the program into a table by document version, and applies an
 * entry to a document. instance() copies the linked texts into strings, and whole() or split()
 * makes each entry from them, parsing its compact rules on the way. A caller picks an entry with
 * version(), then uses embed() for the style element in the head and inlinize() for the style
 * attributes. Both work from the same entry, but embed() writes kept text while inlinize() uses
 * the parsed rules.
 */
#include "responsive/stylesheet.h"

#include "css/stylesheet.h"
#include "html/document.h"
#include "html/element.h"
#include "responsive/outputflags.h"

#include <string_view>

// The texts of stylesheets/*.css, placed by the generated source (see
// stylesheets/embed.cmake) between a start and an end symbol each.
#define GLIMMERANT_CSS(name)                                                                                           \
    extern "C" char const glimmerant_css_##name[];                                                                     \
    extern "C" char const glimmerant_css_##name##_end[];

// C linkage keeps these names unmangled, so they match the symbols of the generated source. A
// further text needs a line here as well as its use in instance().
GLIMMERANT_CSS(rules_17)
GLIMMERANT_CSS(rules_17_min)
GLIMMERANT_CSS(rules_18)
GLIMMERANT_CSS(rules_18_min)
GLIMMERANT_CSS(rules_19)
GLIMMERANT_CSS(rules_19_min)
GLIMMERANT_CSS(rules_26)
GLIMMERANT_CSS(rules_26_min)
GLIMMERANT_CSS(rules_27)
GLIMMERANT_CSS(rules_27_min)
GLIMMERANT_CSS(rules_current)
GLIMMERANT_CSS(rules_current_min)
GLIMMERANT_CSS(media_26)
GLIMMERANT_CSS(media_26_min)
GLIMMERANT_CSS(media_27)
GLIMMERANT_CSS(media_27_min)
GLIMMERANT_CSS(media_current)
GLIMMERANT_CSS(media_current_min)

#undef GLIMMERANT_CSS

namespace Quillmere::Responsive {

namespace {

std::string text(char const* begin, char const* end)
{
    // The length comes from the distance between the two symbols, so the text needs no terminating
    // null.
    return std::string(begin, static_cast<size_t>(end - begin));
}

// GLIMMERANT_TEXT(rules_17) becomes text(glimmerant_css_rules_17, glimmerant_css_rules_17_end).
#define GLIMMERANT_TEXT(name) text(glimmerant_css_##name, glimmerant_css_##name##_end)

// An entry whose media queries are part of its style rules.
Stylesheet::Version whole(std::string readable, std::string compact)
{
    // Copied before the next statement moves the compact text away; the rules to parse would
    // otherwise be taken from a moved-from string.
    std::string const rules = compact;
    return Stylesheet::Version(Stylesheet::Version::Helper(std::move(readable), std::move(compact)),
                               Stylesheet::Version::Helper(std::string(), std::string()), rules);
}

// An entry with separate media queries, which come first in its whole text.
Stylesheet::Version split(std::string const& rulesReadable, std::string const& rulesCompact, std::string mediaReadable,
                          std::string mediaCompact)
{
    // The joined texts must be made before the media texts are moved into their own helper below.
    // Only rulesCompact goes to the parser, so the separate media queries stay out of inlining.
    Stylesheet::Version::Helper all(mediaReadable + rulesReadable, mediaCompact + rulesCompact);
    Stylesheet::Version::Helper media(std::move(mediaReadable), std::move(mediaCompact));
    return Stylesheet::Version(std::move(all), std::move(media), rulesCompact);
}

} // namespace

void Stylesheet::Version::Helper::embed(Html::Dom::Element& parent, bool readable) const
{
    std::string const& text = readable ? _readable : _compact;
    Html::Dom::Element style = parent.append("style", text.c_str());
    style.attribute("rel", "stylesheet");
    style.attribute("type", "text/css");
}

Stylesheet::Version::Version(Helper whole, Helper mediaQueries, std::string const& rules)
    : _whole(std::move(whole)), _mediaQueries(std::move(mediaQueries))
{
    // Filled through a non-const pointer, then kept as a pointer to const, so that copies of the
    // entry can share the rules without changing them.
    auto parsed = std::make_shared<Parsed>();
    parsed->append(rules);
    _parsed = std::move(parsed);
}

// For version 27, flags 1 embeds the readable media queries and flags 3 the readable whole text;
// for version 18 both give the whole text, as its media text is empty.
void Stylesheet::Version::embed(Html::Dom::Element& head, unsigned flags) const
{
    // Without the separate media queries nothing is inlined that the head
    // could leave out.
    bool const whole =
        _mediaQueries.compact().empty() || (flags & (OutputFlags::notInlined | OutputFlags::fullStylesheet)) != 0;
    (whole ? _whole : _mediaQueries).embed(head, (flags & OutputFlags::readable) != 0);
}

void Stylesheet::Version::inlinize(Html::Dom::Document& document) const
{
    _parsed->inlinize(document);
}

Stylesheet const& Stylesheet::instance()
{
    static Stylesheet const table(
        whole(GLIMMERANT_TEXT(rules_17), GLIMMERANT_TEXT(rules_17_min)),
        whole(GLIMMERANT_TEXT(rules_18), GLIMMERANT_TEXT(rules_18_min)),
        whole(GLIMMERANT_TEXT(rules_19), GLIMMERANT_TEXT(rules_19_min)),
        split(GLIMMERANT_TEXT(rules_26), GLIMMERANT_TEXT(rules_26_min), GLIMMERANT_TEXT(media_26),
              GLIMMERANT_TEXT(media_26_min)),
        split(GLIMMERANT_TEXT(rules_27), GLIMMERANT_TEXT(rules_27_min), GLIMMERANT_TEXT(media_27),
              GLIMMERANT_TEXT(media_27_min)),
        split(GLIMMERANT_TEXT(rules_current), GLIMMERANT_TEXT(rules_current_min), GLIMMERANT_TEXT(media_current),
              GLIMMERANT_TEXT(media_current_min)));
    return table;
}

#undef GLIMMERANT_TEXT

// The order of the arguments fixes the indexes that version() returns, so the two must change
// together.
Stylesheet::Stylesheet(Version v17, Version v18, Version v19, Version v26, Version v27, Version current)
    : _entries{std::move(v17), std::move(v18), std::move(v19), std::move(v26), std::move(v27), std::move(current)}
{
}

Stylesheet::Version const& Stylesheet::version(Responsive::Version const& document) const
{
    // The tests run from the oldest range up, and each relies on those before it: 22 fails the
    // first three and takes entry 3 through the test for 26 or lower, while 30 fails them all and
    // takes entry 5.
    if (document < 18) return _entries[0];
    if (document == 18) return _entries[1];
    if (document == 19) return _entries[2];
    if (document <= 26) return _entries[3];
    if (document == 27) return _entries[4];
    return _entries[5];
}

} // namespace Quillmere::Responsive
