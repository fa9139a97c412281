#pragma once

#include "mime/contentid.h"
#include "responsive/advancedproperties.h"
#include "responsive/block.h"
#include "responsive/blockgenerator.h"
#include "responsive/linkcontainer.h"
#include "responsive/linksettings.h"
#include "responsive/template.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The block of type "image": one picture, optionally inside a link, in the
// block layout. Preparing it measures the picture (or, when the message is
// to carry it, loads its bytes) and derives the width it is shown at.
//
//   "src"      template of the picture's address ("source" without "src")
//   "alt"      template of the alternative text
//   "width"    text: a pixel width when it contains "px" (its leading
//              number), a percentage of the natural width when it contains
//              "%" (values below 100 count as 100); a JSON number counts as
//              absent
//   "height"   text: a pixel height when it contains "px"
//   "align"    alignment of the cell; default "left"
//   "link"     the link object (linkcontainer.h)
//   "img"      {"css": {...}}: style of the picture ("attributes" are read
//              but not written)
//   "a"        {"css", "attributes"}: of the link element
//   "rewrite"  {"links": [...]}: link rules of this block alone, applied
//              after the document's
//
// Shown width, with avail the context's width less the block's margins and
// paddings: the given width (at most avail) when one is given; with only a
// height, the natural width scaled to that height (at most avail); with
// neither, the natural width times the percentage (at most avail). The
// height is always the given one, never scaled. A picture whose natural
// width or height is 0 is "Image: Invalid image".
//
// Immutable; the settings are shared by all copies, the link container is
// replaced (never changed) in modified copies. A copy made by an image
// modifier holds texts that are rendered already and never renders them
// again. See element.h for ownership and threads.

namespace Quillmere::Responsive {

class Resource;

class ImageBlock : public Block {
public:
    // What every copy shares.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        // The block's JSON object (shared).
        JSON::Value const& json() const { return _json; }
        Version const& version() const { return _version; }
        Template const& source() const { return _source; }
        Template const& alt() const { return _alt; }
        LinkSettings const& rules() const { return _rules; }

        // The "css" and "attributes" of "img" and of "a".
        AdvancedProperties const& picture() const { return _picture; }
        AdvancedProperties const& anchor() const { return _anchor; }

        // The pixel value of "width" and "height": the leading number of a
        // text that contains "px", 0 otherwise (also for a negative
        // number); at most the largest 32-bit number.
        int32_t width() const;
        int32_t height() const;

        // The percentage of the natural width shown when neither a pixel
        // width nor a pixel height is given: the leading number of a "width"
        // that contains "%", but never below 100; 100 without one.
        uint64_t percentage() const;

        // "align" as text; "left" when missing or null.
        std::string align() const;

        // Whether the picture's own style sets a visible border: a "border"
        // in the css of "img" that is not empty and does not contain "none".
        bool bordered() const;

    private:
        JSON::Value _json;
        Version _version;
        Template _source;
        Template _alt;
        LinkSettings _rules;
        AdvancedProperties _picture;
        AdvancedProperties _anchor;
    };

    // Writes the picture; the load started by ImageBlock::prepare sets its
    // shown width (and, when embedding, its bytes) before the document is
    // written.
    class ImageGenerator : public BlockGenerator {
    public:
        // A generator for the picture at `address` (the rendered source);
        // it embeds with output flag 4 unless flag 64 is set too.
        // REQUIRES: block is not null and outlives the generator.
        ImageGenerator(unsigned flags, ImageBlock const* block, std::string address);

        // Applies the width rules to the picture's natural size. A width or
        // height of 0 changes nothing.
        void setImageDimensions(unsigned long width, unsigned long height);

        // "border: none" and "align" on the cell, then the picture (inside
        // an "a" element when the link has an address) with its alternative
        // text, source (the "cid:" address of an embedded picture that
        // arrived, else its own address), style and sizes.
        // Throws the "Personalization: " error of a failing alternative
        // text unless prepared with output flag 8.
        void generate(Html::Dom::Element& cell) const override;

        // Adds the picture that arrived to the message under its
        // Content-ID when embedding; nothing otherwise. Never throws.
        void prepare(MIME& mime) const override;

        // Whether the picture goes into the message.
        bool embedded() const { return _id.has_value(); }

        // The rendered source address.
        std::string const& address() const { return _address; }

        // The width the picture is shown at.
        int32_t width() const { return _width; }

        // The Content-ID of an embedded picture. REQUIRES: embedded().
        Mime::ContentID const& id() const { return *_id; }

    private:
        friend class ImageBlock;

        ImageBlock const* _block;
        std::string _address;
        std::optional<Mime::ContentID> _id;
        std::shared_ptr<Resource const> _resource;
        int32_t _width;
    };

    // REQUIRES: context is not null.
    ImageBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing every setting of `other`, with the data `data` and the
    // link container `container`. REQUIRES: container is not null.
    ImageBlock(ImageBlock const& other, Karvolin::Data const* data, std::shared_ptr<LinkContainer const> container);

    // "image".
    char const* type() const override { return "image"; }

    // The read JSON, deep-copied, with "link" (the container's JSON when it
    // has members), "src" and "alt" (rendered leniently) where not empty.
    JSON::Value json() const override;

    // Offers json() to the modifier; when it wrote to it, a block read from
    // the changed JSON in this block's context, with this block's data,
    // whose texts count as rendered. Null otherwise.
    std::shared_ptr<Element const> modifyImage(ImageModifier& modifier) const override;

    // The link offered to the modifier, then to the block's own rules; a
    // copy holding the rewritten link, or null when nothing was written or
    // the link may not be rewritten.
    std::shared_ptr<Element const> modifyLink(LinkModifier& modifier) const override;

    // The generator, after starting exactly one load: the picture's bytes
    // when embedding (a failure throws "Image: Unable to retrieve image "
    // and the address from the callback), else its size (an unknown size
    // throws "Image: Invalid image " and the address). Without resources
    // that text is thrown from here. Throws the "Personalization: " error
    // of a failing source without output flag 8.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // A copy for the recipient with `data`; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // 1.
    unsigned images() const override { return 1; }

    // The source, the alternative text and the link's templates, each of
    // them; true when all compiled.
    bool compile(bool lenient) const override;

    // The faults of the block's link rules, as "Image: link rule N: ...".
    void problems(std::vector<std::string>& out) const override;

    // The shared settings and the link.
    ReadOnly const& image() const { return *_image; }
    LinkContainer const& container() const { return *_container; }

private:
    struct Rendered {};

public:
    // A copy of `other` with the data `data` whose own texts (source,
    // alternative text, link) are rendered already and are used as they
    // are. Made by modifyImage() only.
    ImageBlock(ImageBlock const& other, Karvolin::Data const* data, Rendered);

private:
    // The data the block's own texts are rendered with: none once they are
    // rendered.
    Karvolin::Data const* texts() const { return _rendered ? nullptr : data(); }

    std::shared_ptr<ReadOnly const> _image;
    std::shared_ptr<LinkContainer const> _container;
    bool _rendered = false;
};

} // namespace Quillmere::Responsive
