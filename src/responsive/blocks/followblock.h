#pragma once

#include "responsive/block.h"
#include "responsive/blockgenerator.h"
#include "responsive/blocks/followlink.h"
#include "responsive/blocks/socialicons.h"
#include "responsive/font.h"
#include "responsive/platforms/base.h"
#include "responsive/template.h"

#include <memory>
#include <vector>

// The block of type "follow": a row of social icons, each linked to the
// sender's profile on a service.
//
//   "platforms"    object: platform name -> settings (platforms/base.h),
//                  in icon order; a settings value may be the identifier
//                  itself
//   "label"        template of the label row above the icons
//   "font"         font of the label
//   "align"        alignment of the icon table and its cells; "left"
//   "icon"         {"size": icon width (32), "type": style ("Rounded")}
//
// An icon whose profile address is empty is written without a link. From
// document version 26 each icon sits in a table of its own whose cell
// carries the spacing. Link rewriting and tracking see every platform link.
// With output flag 4 (and not 64) the icons are embedded.
//
// Immutable; the settings and platforms are shared by all copies, the links
// are copied. See element.h for ownership and threads.

namespace Quillmere::Responsive {

class FollowBlock : public Block {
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
        Version const& version() const { return _version; }
        Font const& font() const { return _font; }
        Template const& label() const { return _label; }

        // The platforms in icon order.
        std::vector<std::unique_ptr<Platform::Base const>> const& platforms() const { return _platforms; }

    private:
        JSON::Value _json;
        Version _version;
        Font _font;
        Template _label;
        std::vector<std::unique_ptr<Platform::Base const>> _platforms;
    };

    // Writes one icon of the block.
    class PlatformGenerator : public SocialIcon {
    public:
        // The icon of the block's platform number `index`. REQUIRES: block
        // is not null and outlives the generator; index is below the
        // number of platforms.
        PlatformGenerator(FollowBlock const* block, size_t index, bool embed, bool lenient);

        // "align" on the cell, then the picture, inside an "a" with the
        // link's address and attributes when the address is not empty;
        // from version 26 inside a table cell of its own.
        void generate(Html::Dom::Element& cell) const;

    private:
        FollowBlock const* _block;
        size_t _index;
    };

    // Writes the icon grid.
    class FollowGenerator : public BlockGenerator {
    public:
        // REQUIRES: block is not null and outlives the generator.
        FollowGenerator(unsigned flags, FollowBlock const* block);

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
        friend class FollowBlock;

        FollowBlock const* _block;
        std::vector<std::shared_ptr<PlatformGenerator>> _platforms;
    };

    // REQUIRES: context is not null.
    FollowBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy of `other` for `data`, its links copied from other's.
    FollowBlock(FollowBlock const& other, Karvolin::Data const* data);

    ~FollowBlock() override;

    // "follow".
    char const* type() const override { return "follow"; }

    // The read JSON, deep-copied, with "label" rendered leniently (where
    // not empty), and under "platforms" each platform as an object with
    // all its link attributes (an identifier given as a string becomes
    // {"identifier", "attributes"}).
    JSON::Value json() const override;

    // A copy whose every platform link was offered to the modifier; never
    // null.
    std::shared_ptr<Element const> modifyLink(LinkModifier& modifier) const override;

    // A new generator on every call; with output flag 4 and not 64 it loads
    // every icon. Throws "Follow: Unable to retrieve image " and the address
    // when icons are to be embedded without resources.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // A copy for the recipient with `data`; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // The number of platforms.
    unsigned images() const override;

    // The shared settings and the platform links (one per platform, in the
    // same order).
    ReadOnly const& follow() const { return *_follow; }
    std::vector<std::unique_ptr<FollowLink>> const& links() const { return _links; }

private:
    std::shared_ptr<ReadOnly const> _follow;
    std::vector<std::unique_ptr<FollowLink>> _links;
};

} // namespace Quillmere::Responsive
