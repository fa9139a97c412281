#pragma once

#include "responsive/block.h"
#include "responsive/blockgenerator.h"
#include "responsive/blocks/sharelink.h"
#include "responsive/blocks/socialicons.h"
#include "responsive/font.h"
#include "responsive/linkcontainer.h"
#include "responsive/platforms/base.h"
#include "responsive/template.h"

#include <memory>
#include <vector>

// The block of type "share": a row of social icons, each linked to a
// service's share request for one page.
//
//   "platforms"    array of platform names, in icon order (non-strings
//                  skipped; a name given twice gives two icons)
//   <name>         the settings of the platform of that name
//                  (platforms/base.h), for example "twitter"
//   "link"         the link object of the shared page (linkcontainer.h);
//                  without one the block itself is read as the link object
//   "description"  template of the text shared with the page
//   "label"        template of the label row above the icons
//   "font"         font of the label
//   "align"        alignment of the icon table and its cells; "left"
//   "icon"         {"size": icon width (32), "type": style ("rounded")}
//
// Link rewriting and tracking apply to the service addresses, never to the
// shared page: every platform link is offered to a modifier, whatever its
// address. With output flag 4 (and not 64) the icons are embedded.
//
// Immutable; the settings and platforms are shared by all copies, the link
// container and the links are copied. See element.h for ownership and
// threads.

namespace Quillmere::Responsive {

class ShareBlock : public Block {
public:
    // What every copy shares.
    class ReadOnly : public SocialIcons {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        ~ReadOnly() override;

        // The block's JSON object (shared).
        JSON::Value const& json() const { return _json; }
        Font const& font() const { return _font; }
        Template const& description() const { return _description; }
        Template const& label() const { return _label; }

        // The platforms in icon order.
        std::vector<std::unique_ptr<Platform::Base const>> const& platforms() const { return _platforms; }

    private:
        JSON::Value _json;
        Font _font;
        Template _description;
        Template _label;
        std::vector<std::unique_ptr<Platform::Base const>> _platforms;
    };

    // Writes one icon of the block.
    class PlatformGenerator : public SocialIcon {
    public:
        // The icon of the block's platform number `index`. REQUIRES: block
        // is not null and outlives the generator; index is below the
        // number of platforms.
        PlatformGenerator(ShareBlock const* block, size_t index, bool embed, bool lenient);

        // "align" on the cell, then an "a" with the link's address and
        // attributes (also when the address is empty), the picture in it.
        void generate(Html::Dom::Element& cell) const;

    private:
        ShareBlock const* _block;
        size_t _index;
    };

    // Writes the icon grid.
    class ShareGenerator : public BlockGenerator {
    public:
        // REQUIRES: block is not null and outlives the generator.
        ShareGenerator(unsigned flags, ShareBlock const* block);

        // The common container settings, then "text-align" and "align".
        void container(Html::Dom::Element& cell) const override;

        // The grid (socialicons.h) with the label rendered for the block's
        // data. Throws the "Personalization: " error of a failing label
        // unless prepared with output flag 8.
        void generate(Html::Dom::Element& cell) const override;

        // Adds the embedded icons that arrived. Never throws.
        void prepare(MIME& mime) const override;

        // The icons, in platform order.
        std::vector<std::shared_ptr<PlatformGenerator>> const& platforms() const { return _platforms; }

    private:
        friend class ShareBlock;

        ShareBlock const* _block;
        std::vector<std::shared_ptr<PlatformGenerator>> _platforms;
    };

    // REQUIRES: context is not null.
    ShareBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy of `other` for `data`, reading the page from `container`, its
    // links copied from other's. REQUIRES: container is not null.
    ShareBlock(ShareBlock const& other, Karvolin::Data const* data, std::shared_ptr<LinkContainer const> container);

    ~ShareBlock() override;

    // "share".
    char const* type() const override { return "share"; }

    // The read JSON, deep-copied, with "label" and "description" rendered
    // leniently (where not empty), and under each platform's member the
    // link attributes that differ from the "link" "attributes".
    JSON::Value json() const override;

    // A copy whose every platform link was offered to the modifier; never
    // null.
    std::shared_ptr<Element const> modifyLink(LinkModifier& modifier) const override;

    // A new generator on every call; with output flag 4 and not 64 it loads
    // every icon. Throws "Share: Unable to retrieve image " and the address
    // when icons are to be embedded without resources.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // A copy for the recipient with `data`; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // The number of platforms.
    unsigned images() const override;

    // The shared settings, the link container and the platform links (one
    // per platform, in the same order).
    ReadOnly const& share() const { return *_share; }
    LinkContainer const& container() const { return *_container; }
    std::vector<std::unique_ptr<ShareLink>> const& links() const { return _links; }

private:
    std::shared_ptr<ReadOnly const> _share;
    std::shared_ptr<LinkContainer const> _container;
    std::vector<std::unique_ptr<ShareLink>> _links;
};

} // namespace Quillmere::Responsive
