#pragma once

#include "mime/contentid.h"
#include "responsive/block.h"
#include "responsive/blockgenerator.h"
#include "responsive/linkcontainer.h"
#include "responsive/linksettings.h"
#include "responsive/platforms/videothumbnail.h"
#include "responsive/template.h"

#include <memory>
#include <optional>
#include <string>

// The block of type "video": a YouTube or Vimeo video, shown in mail as a
// still picture from the thumbnail service inside a link to the video, and
// in the web version (output flag 64) optionally as the provider's player.
//
//   "url"      template of the video's address ("source" without "url")
//   "align"    alignment of the cell; "left"
//   "embed"    true (also any string or a number other than 0): the web
//              version writes the player instead of the picture
//   "link"     the link object around the picture (linkcontainer.h);
//              without an address of its own the picture links to the video
//   "rewrite"  {"links": [...]}: link rules of this block alone, applied
//              after the document's
//
// The picture or player keeps the provider's aspect ratio and is at most
// as wide as the context less the block's margins and paddings, and never
// larger than the provider's natural size. With output flag 4 (and not 64)
// the picture is loaded (over https, from the thumbnail service) and
// embedded in the message.
//
// Up to document version 22 a video without a link of its own is left out
// of link rewriting; from 23 on its video address is rewritten and becomes
// its link.
//
// Immutable; the settings are shared by all copies, the link container is
// replaced (never changed) in modified copies. See element.h for ownership
// and threads.

namespace Quillmere::Responsive {

class Resource;

class VideoBlock : public Block {
public:
    // What every copy shares.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        // The video's address.
        Template const& address() const { return _address; }

        // The block's JSON object (shared).
        JSON::Value const& json() const { return _json; }

        // The block's own link rules.
        LinkSettings const& rules() const { return _rules; }

        // "align" as text; "left" when missing or null.
        std::string align() const;

        // Whether "embed" asks for the player (see above).
        bool embed() const;

    private:
        Template _address;
        JSON::Value _json;
        LinkSettings _rules;
    };

    // Writes the picture or the player.
    class VideoGenerator : public BlockGenerator {
    public:
        // The video `thumbnail` found at the rendered `address`.
        // REQUIRES: block is not null and outlives the generator.
        VideoGenerator(unsigned flags, VideoBlock const* block, VideoThumbnail thumbnail, std::string address);

        // "align" on the cell; then, in the web version with "embed", an
        // "iframe" with the player; otherwise an "a" (the link's style and
        // attributes, the video address when the link has none) holding an
        // "img" (the embedded picture's "cid:" address, else the thumbnail
        // address) with its width and height.
        void generate(Html::Dom::Element& cell) const override;

        // Adds the picture that arrived to the message. Never throws.
        void prepare(MIME& mime) const override;

        VideoThumbnail const& thumbnail() const { return _thumbnail; }

        // The rendered video address.
        std::string const& address() const { return _address; }

    private:
        friend class VideoBlock;

        VideoBlock const* _block;
        VideoThumbnail _thumbnail;
        std::string _address;
        std::shared_ptr<Resource const> _resource;
        std::optional<Mime::ContentID> _id;
    };

    // REQUIRES: context is not null.
    VideoBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing every setting of `other`, with the data `data` and the
    // link container `container`. REQUIRES: container is not null.
    VideoBlock(VideoBlock const& other, Karvolin::Data const* data, std::shared_ptr<LinkContainer const> container);

    // "video".
    char const* type() const override { return "video"; }

    // The read JSON, deep-copied, with "link" (the container's JSON when it
    // has members); the video address stays as read.
    JSON::Value json() const override;

    // The link (the video address where there is none, from version 23)
    // offered to the modifier, then to the block's own rules; a copy
    // holding the rewritten link, or null when nothing was written.
    std::shared_ptr<Element const> modifyLink(LinkModifier& modifier) const override;

    // The generator of the video at the rendered address. Throws "Video:
    // Invalid video URL: " and the address when no provider accepts it,
    // and the "Personalization: " error of a failing address without
    // output flag 8. When embedding, loads the picture: a failure throws
    // "Video: Unable to retrieve video image " and the thumbnail address
    // from the callback (from here without resources).
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // A copy for the recipient with `data`; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // The address, then the link's templates; true when all compiled.
    bool compile(bool lenient) const override;

    // The faults of the block's link rules, as "Video: link rule N: ...".
    void problems(std::vector<std::string>& out) const override;

    // The shared settings and the link.
    ReadOnly const& video() const { return *_video; }
    LinkContainer const& container() const { return *_container; }

private:
    std::shared_ptr<ReadOnly const> _video;
    std::shared_ptr<LinkContainer const> _container;
};

} // namespace Quillmere::Responsive
