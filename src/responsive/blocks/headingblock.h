#pragma once

#include "responsive/font.h"
#include "responsive/independentblock.h"
#include "responsive/linkcontainer.h"
#include "responsive/template.h"

#include <memory>

// The block of type "heading": one heading element (h1 to h6) with a
// personalised text, optionally inside a link.
//
//   "content"  template of the heading's text (written as text)
//   "size"     the level; default 1; kept within 1 to 6
//   "align"    when present, alignment of the content cell
//   "font"     font of the heading element
//   "link"     the link around the heading (linkcontainer.h)
//
// type() answers "button", as documents have always counted headings.
//
// Immutable; the settings are shared by all copies, the link container is
// replaced (never changed) in modified copies. See element.h for ownership
// and threads.

namespace Quillmere::Responsive {

class HeadingBlock : public IndependentBlock {
public:
    // What every copy shares.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        JSON::Value const& json() const { return _json; }
        Template const& content() const { return _content; }
        Font const& font() const { return _font; }

        // The level: 1 without "size", else "size" read as a number, kept
        // within 1 to 6.
        int size() const;

        // "align" as text (a value that is no string as its JSON text);
        // empty when missing or null.
        std::string align() const;

    private:
        JSON::Value _json;
        Template _content;
        Font _font;
    };

    // REQUIRES: context is not null.
    HeadingBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing every setting of `other`, with the data `data` and the
    // link container `container`. REQUIRES: container is not null.
    HeadingBlock(HeadingBlock const& other, Karvolin::Data const* data, std::shared_ptr<LinkContainer const> container);

    // "button".
    char const* type() const override { return "button"; }

    // The read JSON, deep-copied, with "content" (rendered), "link" (the
    // container's JSON when it has members), "size", "align" and "font"
    // (when not empty). The content renders leniently only once the block
    // was prepared with output flag 8.
    JSON::Value json() const override;

    // The link offered to the modifier with the rendered content as label;
    // a copy holding the rewritten link, or null when nothing was written or
    // the link may not be rewritten.
    std::shared_ptr<Element const> modifyLink(LinkModifier& modifier) const override;

    // A copy for the recipient with `data`; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // The content, the link's address and title templates.
    bool compile(bool lenient) const override;

    // The alignment on the cell, then the heading, inside an "a" element
    // when the link has an address. Throws the "Personalization: " error of
    // a failing content unless the block was prepared with output flag 8.
    void generate(Html::Dom::Element& cell) const override;

    // The shared settings and the link.
    ReadOnly const& heading() const { return *_heading; }
    LinkContainer const& container() const { return *_container; }

private:
    std::shared_ptr<ReadOnly const> _heading;
    std::shared_ptr<LinkContainer const> _container;
};

} // namespace Quillmere::Responsive
