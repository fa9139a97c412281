#pragma once

#include "json/value.h"
#include "mime/contentid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

// What the share and follow blocks have in common: their settings "align"
// and "icon" ({"size", "type"}), the grid of icons they write, and the
// loading and embedding of one icon picture.
//
// The grid is a table of class "socialmedia": a label row whose cell spans
// the icons of one row, then rows of at most n icons, where n is the width
// available (less than 0 counts as very large) divided by the icon size
// plus 5, and never less than 1 (an icon too wide for the row still gets
// one).
//
// SocialIcons reads the block's JSON (shared) on every call; immutable,
// intentionally copyable, one thread at a time like every JSON value.

namespace Quillmere::Html::Dom {
class Element;
class Node;
}

namespace Quillmere::Responsive {

class Font;
class MIME;
class Resource;
class Resources;

namespace Platform {
class Base;
}

class SocialIcons {
public:
    // Over the block's JSON, with `type` as the icon style when "icon" names
    // none.
    SocialIcons(JSON::Value const& json, char const* type) : _json(json), _type(type) {}
    SocialIcons(SocialIcons const&) = default;
    SocialIcons& operator=(SocialIcons const&) = default;
    virtual ~SocialIcons() = default;

    // "align" as text (a value that is no string as its JSON text); "left"
    // when missing or null.
    std::string align() const;

    // "icon" "size" as a number (strings read as decimal, booleans 0 or 1),
    // 0 for a negative one; 32 when missing or null.
    int64_t size() const;

    // "icon" "type" as text; the block's default when missing or null.
    std::string iconType() const;

    // Icons per row for `available` pixels: see above.
    uint64_t perRow(int64_t available) const;

    // Appends the grid to `cell`: the label row with `label` in the font
    // `font`, then `count` icon cells, each filled by `icon(index, cell)`.
    void grid(Html::Dom::Element& cell, std::string const& label, Font const& font, int64_t available, size_t count,
              std::function<void(size_t index, Html::Dom::Element& cell)> const& icon) const;

private:
    JSON::Value _json;
    char const* _type;
};

// One icon of a block's generator: its picture address and, when the
// message is to carry the picture, its Content-ID (from a hash of the
// address, so that the same icon always gets the same identifier) and the
// picture once loaded.
//
// Held through a std::shared_ptr: a load in progress keeps it alive. Refers
// to its platform, which the block's settings keep alive. One thread. Not
// copyable.
class SocialIcon : public std::enable_shared_from_this<SocialIcon> {
public:
    // `prefix` names the block in problem texts ("Share", "Follow").
    // REQUIRES: platform is not null.
    SocialIcon(Platform::Base const* platform, std::string address, bool embed, bool lenient, char const* prefix);
    SocialIcon(SocialIcon const&) = delete;
    SocialIcon& operator=(SocialIcon const&) = delete;
    virtual ~SocialIcon();

    // Loads the picture through `resources` (raw). A failed load throws
    // prefix + ": Unable to retrieve image " and the address from the
    // callback; so does this call when there are no resources.
    // REQUIRES: embedded(), and the icon is held by a std::shared_ptr.
    void initEmbed(Resources* resources);

    // Appends the "img" to `parent`: "src" (the "cid:" address when the
    // picture arrived to be embedded, else the picture's address), "width"
    // `size` and "alt", style width `size` px and height auto.
    Html::Dom::Element picture(Html::Dom::Node const& parent, int64_t size) const;

    // Adds the picture that arrived to the message, unless `done` (the
    // Content-IDs the block added so far) holds its identifier already.
    // A picture that did not arrive was reported when its load failed:
    // nothing happens. Never throws.
    void embed(MIME& mime, std::set<std::string>& done) const;

    Platform::Base const& platform() const { return *_platform; }
    std::string const& address() const { return _address; }
    bool embedded() const { return _id.has_value(); }
    bool lenient() const { return _lenient; }

private:
    Platform::Base const* _platform;
    std::string _address;
    bool _lenient;
    char const* _prefix;
    std::optional<Mime::ContentID> _id;
    std::shared_ptr<Resource const> _resource;
};

} // namespace Quillmere::Responsive
