#pragma once

#include "mime/contentid.h"
#include "responsive/block.h"
#include "responsive/blockgenerator.h"
#include "responsive/documentwrapper.h"
#include "responsive/font.h"
#include "responsive/linksettings.h"
#include "responsive/template.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The block of type "html" (and of type "text" below version 15): a piece
// of raw HTML, personalised per recipient, open to link rewriting (inside
// Outlook conditional comments too) and image rewriting, and copied node by
// node into the block's content cell.
//
//   "content"  template of the HTML
//   "source"   template of the HTML when there is no "content"
//   "url"      template of an address the HTML is loaded from, used only
//              when neither "content" nor "source" is there
//   "font"     the font of the cell
//   "rewrite"  {"links": [...]}: link rules of this block alone, applied
//              after the document's
//
// The HTML is parsed (on first use, per recipient) with libxml2 before
// Version::firstGumbo and with the source-preserving editor from it on.
// With output flag 4 the pictures of the HTML are loaded and embedded in
// the message; the HTML written then refers to each picture that arrived
// by its "cid:" address, and a picture that did not arrive keeps its own
// address.
//
// Immutable apart from the parse cache; the settings and the content
// template are shared by all copies, and a modified copy carries its edited
// HTML in its cache. Generators work on their own copy of the HTML whenever
// they edit it, so the cached HTML is never changed after it was made. See
// element.h for ownership and threads.

namespace Quillmere::Responsive {

class Resource;

class HtmlBlock : public Block {
public:
    // What every copy shares.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        LinkSettings const& rules() const { return _rules; }
        Font const& font() const { return _font; }
        Template const& url() const { return _url; }

        // Whether the JSON has a member "content" or "source" (whatever
        // its value): then "url" is never used.
        bool hasContent() const { return _hasContent; }

    private:
        LinkSettings _rules;
        Font _font;
        Template _url;
        bool _hasContent;
    };

    // Writes the HTML and embeds the pictures it loaded. Held through a
    // std::shared_ptr (the load callbacks hold it too).
    class HtmlGenerator : public BlockGenerator, public std::enable_shared_from_this<HtmlGenerator> {
    public:
        // REQUIRES: block is not null and outlives the generator.
        HtmlGenerator(unsigned flags, HtmlBlock const* block, std::shared_ptr<HyperText::DocumentWrapper> document)
            : BlockGenerator(flags, block), _block(block), _document(std::move(document))
        {
        }

        // Throws "HTML: Unable to parse HTML content: " and the content text
        // when there is no HTML ("HTML: nested too deeply: more than 1000
        // levels" when that is why). Otherwise the block's font (and, below
        // version 15, paddings of 10px left and right) on the cell, then a
        // copy of every top-level node of the HTML, the pictures that
        // arrived pointing at their "cid:" addresses.
        void generate(Html::Dom::Element& cell) const override;

        // Embeds each picture that arrived, in the order they arrived. Never
        // throws: a picture the message cannot take is left out.
        void prepare(MIME& mime) const override;

        // With output flag 4: loads every "img" element's "src" through
        // `resources` (none when null) and keeps what arrives; each failed
        // load throws "HTML: Unable to retrieve image " and the address from
        // its callback. Throws as generate() when there is no HTML. Without
        // flag 4: nothing.
        // REQUIRES: the generator is held by a std::shared_ptr, and its
        // HTML is its own (the loads' results are written into it).
        void fetchImages(Resources* resources);

        // The HTML written; empty when it did not parse.
        std::shared_ptr<HyperText::DocumentWrapper> const& document() const { return _document; }

    private:
        friend class HtmlBlock;

        // One picture that arrived: the position of its "img" among those
        // with a "src", its Content-ID, and the bytes.
        struct Fetched {
            size_t index;
            Mime::ContentID id;
            std::shared_ptr<Resource const> resource;
        };

        // Points the pictures that arrived at their "cid:" addresses, once.
        void point() const;

        // Throws the problem of HTML that did not parse: the scan's or the
        // budget's refusal, or the content text.
        [[noreturn]] void unparsed() const;

        HtmlBlock const* _block;
        std::shared_ptr<HyperText::DocumentWrapper> _document;
        std::vector<Fetched> _images;
        mutable bool _pointed = false;
        std::string _refused; // why the HTML loaded from "url" was refused (RawHtml::refusal), if it was
    };

    // REQUIRES: context is not null.
    HtmlBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing every setting and the content of `other`, with the data
    // `data` and the parsed HTML `document` (null: parsed on first use).
    HtmlBlock(HtmlBlock const& other, Karvolin::Data const* data, std::shared_ptr<HyperText::DocumentWrapper> document);

    // "html".
    char const* type() const override { return "html"; }

    // The read JSON, deep-copied, with "url" set to the rendered address
    // when that is not empty, else "content" set to the HTML (edits
    // applied) when it parsed and is not empty.
    JSON::Value json() const override;

    // The image step over a copy of the HTML; a copy of the block holding
    // it when an image was written to, else null (also when the HTML does
    // not parse).
    std::shared_ptr<Element const> modifyImage(ImageModifier& modifier) const override;

    // The link and conditional-comment steps over a copy of the HTML, each
    // link offered to the modifier and then to the block's own rules; a copy
    // of the block holding the result when a link was written to, else null
    // (also when the HTML does not parse).
    std::shared_ptr<Element const> modifyLink(LinkModifier& modifier) const override;

    // The generator, never null. With content, its pictures are loaded
    // (output flag 4); else, when the rendered "url" is not empty, the HTML
    // is loaded from it and its failure throws "HTML: Unable to retrieve
    // content " and the address from the callback (or from here without
    // resources). Throws the "Personalization: " error of the address
    // without output flag 8, and the errors of fetchImages().
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // A copy for the recipient with `data`, which parses its HTML anew.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // The number of "img" elements of the HTML; 0 when it does not parse.
    unsigned images() const override;

    // The content template, then (when it compiled) the address template.
    bool compile(bool lenient) const override;

    // The faults of the block's link rules, as "HTML: link rule N: ...".
    void problems(std::vector<std::string>& out) const override;

    // The HTML, parsed on first use from the content rendered (leniently)
    // with the block's data; empty when it does not parse (tried again on
    // the next call). The cache is never edited: change a clone().
    std::shared_ptr<HyperText::DocumentWrapper> document() const;

    // The parse by this block's document version: libxml2 before
    // Version::firstGumbo, the source-preserving editor from it on; empty
    // when the text does not parse, nests too deeply or makes too many
    // elements (Html::Nesting), which is found before any tree is built,
    // or when the request's budget refuses it. Never throws.
    std::shared_ptr<HyperText::DocumentWrapper> wrap(std::string const& text) const;

    // The shared settings and the content template.
    ReadOnly const& html() const { return *_html; }
    Template const& content() const { return _content; }

private:
    // wrap() that sets *refused (when not null) to RawHtml::refusal() of a
    // text refused.
    std::shared_ptr<HyperText::DocumentWrapper> wrap(std::string const& text, std::string* refused) const;

    std::shared_ptr<ReadOnly const> _html;
    mutable std::shared_ptr<HyperText::DocumentWrapper> _document;
    mutable std::string _refused; // why document() was refused, if it was
    Template _content;
};

} // namespace Quillmere::Responsive
