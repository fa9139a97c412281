#pragma once

#include "responsive/block.h"
#include "responsive/blockgenerator.h"
#include "responsive/font.h"
#include "responsive/template.h"

#include <memory>
#include <string>

// The block of type "text": a plain, personalisable text in the block
// layout, written in the block's font with every line feed as a line break.
// The text is never read as HTML: markup characters in it stay text.
//
//   "content"  template of the text ("source" when there is no "content")
//   "url"      template of an address the text is loaded from when the
//              rendered text is empty
//   "font"     the font of the text
//
// Documents below version 15 read the type "text" as "html" (element.h).
//
// Immutable; the settings are shared by all copies. See element.h for
// ownership and threads.

namespace Quillmere::Responsive {

class TextBlock : public Block {
public:
    // What every copy shares.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        Template const& content() const { return _content; }
        Font const& font() const { return _font; }
        Template const& url() const { return _url; }

    private:
        Template _content;
        Font _font;
        Template _url;
    };

    // Writes the text; a load started by prepare() may still replace it.
    class TextGenerator : public BlockGenerator {
    public:
        // REQUIRES: block is not null and outlives the generator.
        TextGenerator(unsigned flags, TextBlock const* block, std::string text)
            : BlockGenerator(flags, block), _block(block), _text(std::move(text))
        {
        }

        // The block's font on the cell, then the lines of the text as text
        // nodes with a "br" between two lines; a final line feed adds nothing.
        void generate(Html::Dom::Element& cell) const override;

        // The text to write.
        std::string const& text() const { return _text; }

    private:
        friend class TextBlock;

        TextBlock const* _block;
        // Replaced once by the load of the block's address.
        std::string _text;
    };

    // REQUIRES: context is not null.
    TextBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing every setting of `other`, with the data `data`.
    TextBlock(TextBlock const& other, Karvolin::Data const* data);

    // "text".
    char const* type() const override { return "text"; }

    // The read JSON, deep-copied, with "url" set to the rendered address
    // when that is not empty, else "content" set to the rendered text when
    // that is not empty (both rendered leniently).
    JSON::Value json() const override;

    // The generator with the rendered text (lenient with output flag 8).
    // When that is empty and the rendered address is not, the text is
    // loaded from the address through `resources`; a failed load throws
    // "HTML: Unable to retrieve content " and the address from its callback
    // (or from here when there are no resources). Throws the
    // "Personalization: " error of a failing template without flag 8.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // A copy for the recipient with `data`; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // The content template, then (when it compiled) the address template.
    bool compile(bool lenient) const override;

    // The shared settings.
    ReadOnly const& text() const { return *_text; }

private:
    std::shared_ptr<ReadOnly const> _text;
};

} // namespace Quillmere::Responsive
