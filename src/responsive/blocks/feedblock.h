#pragma once

#include "json/value.h"
#include "responsive/blocks/loadinggenerator.h"
#include "responsive/element.h"
#include "responsive/template.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The element of type "feed": the items of an RSS 2.0 feed shown as
// ordinary blocks. While the document is prepared, the feed is loaded
// through the conversion's resources and every item becomes a heading with
// its title linked to the item, an image with its picture linked to the
// item, and an html block with its description, in the order "blocks"
// names, with a separator block between two items. The blocks form a
// container that is shown in the feed block's place (container.h).
//
//   "url"        template of the feed's address ("source" without "url")
//   "blocks"     what each item shows, in order: "heading", "image",
//                "html"; default all three; other names show nothing
//   "heading", "image", "html", "separator"
//                settings copied into every block of that kind
//
// The feed is third-party content. Its titles, links, descriptions and
// picture addresses are inserted as literal text: the template engine
// renders the feed block's own settings for the recipient, never template
// syntax that a feed carries. Descriptions are cleaned of everything that
// could run code (safehtml.h); a link or picture address that would run a
// script is left out. Character references of titles, links and
// descriptions are decoded (the feed reader hands them over escaped).
//
// A feed that cannot be loaded is the problem "Feed: Unable to retrieve
// feed " and the address; a text that is no RSS 2.0 feed shows nothing.
//
// What a feed may cost is bounded, and a feed beyond a bound is the problem
// "Feed: " and the bound's text and " in " and the address, found before
// the work the bound keeps small. Before the feed is parsed, the bounds of
// the feed reader (rss/cost.h: "more than 16000000 bytes", "more than
// 200000 XML nodes", "an element of more than 256 attributes", "more than
// 256 XML namespaces declared at once", "an entity declaration", "a
// reference to an undeclared entity", "an encoding that cannot be
// measured: " and its name); before any description is cleaned, more than
// maximumItems items ("more than 1000 items"), a description of more than
// maximumDescription bytes once its references are decoded ("a description
// of more than 1000000 bytes"), and a description that nests its HTML
// deeper than Html::Nesting allows ("a description nested too deeply: more
// than 1000 levels"). A whole feed is refused, not cut: a message that
// silently lacks part of a feed would go out all the same.
//
// An element, not a block: the generated blocks carry their own settings;
// the feed block's visibility and conditions decide whether they are shown
// at all. Immutable; the settings are shared by all copies. Ownership and
// threads as element.h.

namespace Quillmere::Responsive {

class Container;
class Resource;

class FeedBlock : public Element {
public:
    // The most items a feed may have. Feeds carry some ten to a hundred;
    // a message could not show many more.
    static constexpr size_t maximumItems = 1000;

    // The most bytes the description of an item may have, references
    // decoded. Descriptions that hold a whole article stay far below.
    static constexpr size_t maximumDescription = 1000000;

    // What every copy shares.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        // The feed's address.
        Template const& url() const { return _url; }

        // What each item shows, in order.
        std::vector<std::string> const& blocks() const { return _blocks; }

        // The settings of the generated blocks of each kind (null: none).
        JSON::Value const& separator() const { return _separator; }
        JSON::Value const& heading() const { return _heading; }
        JSON::Value const& image() const { return _image; }
        JSON::Value const& html() const { return _html; }

    private:
        Template _url;
        std::vector<std::string> _blocks;
        JSON::Value _separator;
        JSON::Value _heading;
        JSON::Value _image;
        JSON::Value _html;
    };

    // Loads the feed when made and shows its items once they arrived.
    class FeedGenerator : public LoadingGenerator {
    public:
        using LoadingGenerator::LoadingGenerator;
    };

    // REQUIRES: context is not null.
    FeedBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing every setting of `other`, with the data `data`.
    FeedBlock(FeedBlock const& other, Karvolin::Data const* data) : Element(other, data), _feed(other._feed) {}

    // "feed".
    char const* type() const override { return "feed"; }

    // The generator, which starts loading the feed. Throws the
    // "Personalization: " error of the address without output flag 8, and
    // the load's problem when there are no resources.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // Hands the container of the loaded items, itself expanded, to
    // `callback`; the block itself when its address depends on data it has
    // not got yet, or when the feed cannot be loaded.
    void expand(Resources* resources,
                std::function<void(std::shared_ptr<Element const>&&)> const& callback) const override;

    // A copy with the data `data`; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // Compiles the address template.
    bool compile(bool lenient) const override;

    // The container of the feed's items (`data` and `size` its bytes),
    // personalised with the block's data. With `literal` the feed's texts
    // are written so that the template engine renders them as they are
    // (needed whenever the blocks are rendered with data, now or later).
    // Throws std::runtime_error with the problem of a feed beyond a bound
    // (see above), which names `address` when it is not empty.
    std::shared_ptr<Container const> items(char const* data, size_t size, bool literal,
                                           std::string const& address = std::string()) const;

    // The shared settings.
    ReadOnly const& feed() const { return *_feed; }

private:
    std::shared_ptr<ReadOnly const> _feed;
};

} // namespace Quillmere::Responsive
