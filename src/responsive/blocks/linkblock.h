#pragma once

#include "responsive/advancedproperties.h"
#include "responsive/font.h"
#include "responsive/independentblock.h"
#include "responsive/linkcontainer.h"
#include "responsive/linksettings.h"
#include "responsive/template.h"

#include <memory>

// The block of types "link", "unsubscribe" and "webversion": one text link
// on a row of its own. The three names build the same block; only json()
// keeps the name it was read with.
//
//   "label"       template of the link text
//   "link"        the link object (linkcontainer.h)
//   "align"       alignment of the content cell; default "left"
//   "font"        font of the link text
//   "css"         inline style of the "a" element
//   "attributes"  further attributes of the "a" element
//   "rewrite"     {"links": [...]}: link rules of this block alone
//                 (linksettings.h), applied after the document's
//
// The "a" element is written whatever the link holds; a block without an
// address writes an empty "href" and "title".
//
// Immutable; the settings are shared by all copies, the link container is
// replaced (never changed) in modified copies. See element.h for ownership
// and threads.

namespace Quillmere::Responsive {

class LinkBlock : public IndependentBlock {
public:
    // What every copy shares.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        JSON::Value const& json() const { return _json; }
        Template const& label() const { return _label; }
        AdvancedProperties const& properties() const { return _properties; }
        LinkSettings const& rules() const { return _rules; }
        Font const& font() const { return _font; }

    private:
        JSON::Value _json;
        Template _label;
        AdvancedProperties _properties;
        LinkSettings _rules;
        Font _font;
    };

    // REQUIRES: context is not null.
    LinkBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing every setting of `other`, with the data `data` and the
    // link container `container`.
    // REQUIRES: container is not null.
    LinkBlock(LinkBlock const& other, Karvolin::Data const* data, std::shared_ptr<LinkContainer const> container);

    // "link", for all three names.
    char const* type() const override { return "link"; }

    // The read JSON, deep-copied, with "label" (rendered; left as read when
    // it renders empty) and "link" (the container's JSON, when it has
    // members). The label renders leniently only once the block was
    // prepared with output flag 8.
    JSON::Value json() const override;

    // The link offered to the modifier, then to the block's own rules, with
    // the rendered label; a copy holding the rewritten link, or null when
    // nothing was written or the link may not be rewritten (no address, an
    // anchor, a mailto: address).
    std::shared_ptr<Element const> modifyLink(LinkModifier& modifier) const override;

    // A copy for the recipient with `data`; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // The label template; when it compiled, the parameter templates of the
    // block's rules; then the link's address and title templates.
    bool compile(bool lenient) const override;

    // The faults of the block's link rules, as "Link: link rule N: ...".
    void problems(std::vector<std::string>& out) const override;

    // The alignment on the cell, then the "a" element with the label.
    // Throws the "Personalization: " error of a failing label unless the
    // block was prepared with output flag 8.
    void generate(Html::Dom::Element& cell) const override;

    // The shared settings and the link.
    ReadOnly const& link() const { return *_link; }
    LinkContainer const& container() const { return *_container; }

private:
    std::shared_ptr<ReadOnly const> _link;
    std::shared_ptr<LinkContainer const> _container;
};

} // namespace Quillmere::Responsive
