#pragma once

#include "responsive/advancedproperties.h"
#include "responsive/block.h"
#include "responsive/blockgenerator.h"
#include "responsive/font.h"
#include "responsive/linkcontainer.h"
#include "responsive/linksettings.h"
#include "responsive/paddings.h"
#include "responsive/template.h"

#include <memory>

// The block of type "button": a coloured, padded table cell with a label
// and, when the block has a link, an "a" element around the label.
//
//   "label"       template of the button text
//   "link"        the link object (linkcontainer.h)
//   "size"        above version 20 the paddings of the button cell (an
//                 integer, or {"left", "right", "top", "bottom"}; default
//                 0, 0, 10, 10); up to version 18 a size class ("small")
//   "color"       background of the button; default "#2ba6cb" (colour names
//                 are translated up to version 15)
//   "corners"     one more class of the button table ("round", "radius")
//   "font"        font of the label; its "color" defaults to "#ffffff"
//   "css"         inline style of the button cell
//   "attributes"  further attributes of the button cell, or of the "a"
//                 element when there is a link
//   "rewrite"     {"links": [...]}: link rules of this block alone,
//                 applied after the document's
//
// Versions above 20 use the common block layout; up to 20 the block writes
// a legacy row of its own (blockgenerator.h shows the common one), with
// further differences at 18/19 and 15/16.
//
// Immutable; the settings are shared by all copies, the link container is
// replaced (never changed) in modified copies. See element.h for ownership
// and threads.

namespace Quillmere::Responsive {

class ButtonBlock : public Block {
public:
    // The paddings of the button cell from "size" (versions above 20).
    class ButtonSize : public Paddings {
    public:
        // An integer or an object as Paddings reads them; anything else gives
        // left 0, right 0, top 10, bottom 10.
        explicit ButtonSize(JSON::Value const& size);
    };

    // The label's font: "color" is "#ffffff" unless the font names one.
    // Holds its own object when it adds the colour; the block's JSON is never
    // changed.
    class ButtonFont : public Font {
    public:
        ButtonFont(Version const& version, JSON::Value const& font);
    };

    // What every copy shares.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        JSON::Value const& json() const { return _json; }
        Version const& version() const { return _version; }
        Template const& label() const { return _label; }
        LinkSettings const& rules() const { return _rules; }
        ButtonSize const& paddings() const { return _size; }
        AdvancedProperties const& properties() const { return _properties; }
        ButtonFont const& font() const { return _font; }

        // "size" as text (a value that is no string as its JSON text);
        // "small" when missing or null: the size class of old versions.
        std::string size() const;

        // "color" as text; "#2ba6cb" when missing or null. Up to version 15
        // "blue", "red", "gray", "grey" and "green" name the old palette.
        std::string color() const;

        // "corners" as text; empty when missing or null.
        std::string corners() const;

    private:
        JSON::Value _json;
        Version _version;
        Template _label;
        LinkSettings _rules;
        ButtonSize _size;
        AdvancedProperties _properties;
        ButtonFont _font;
    };

    // Writes the button (row and cell by the version, see above).
    class ButtonGenerator : public BlockGenerator {
    public:
        // REQUIRES: block is not null and outlives the generator.
        ButtonGenerator(unsigned flags, ButtonBlock const* block) : BlockGenerator(flags, block), _block(block) {}

        // Above version 20 the common row; up to 20 the legacy row: no
        // outer cell, a "wrapper last" cell with the grid table whose cell
        // is as wide as the context less the block's margins and paddings.
        void row(Html::Dom::Element& table) const override;

        // Above version 20 the common one; up to 20 the background, the
        // margin as padding, then the container settings.
        void container(Html::Dom::Element& cell) const override;

        // The button table. Throws the "Personalization: " error of a
        // failing label unless prepared with output flag 8.
        void generate(Html::Dom::Element& cell) const override;

    private:
        ButtonBlock const* _block;
    };

    // REQUIRES: context is not null.
    ButtonBlock(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing every setting of `other`, with the data `data` and the
    // link container `container`. REQUIRES: container is not null.
    ButtonBlock(ButtonBlock const& other, Karvolin::Data const* data, std::shared_ptr<LinkContainer const> container);

    // "button".
    char const* type() const override { return "button"; }

    // The read JSON, deep-copied, with "label" (rendered leniently; left as
    // read when it renders empty), "link" (the container's JSON when it has
    // members), and a "font" object that names its colour.
    JSON::Value json() const override;

    // The link offered to the modifier, then to the block's own rules; a
    // copy holding the rewritten link, or null when nothing was written or
    // the link may not be rewritten.
    std::shared_ptr<Element const> modifyLink(LinkModifier& modifier) const override;

    // A new generator on every call; nothing is loaded.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // A copy for the recipient with `data`; never null.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;

    // The label, the link's address and its title templates.
    bool compile(bool lenient) const override;

    // The faults of the block's link rules, as "Button: link rule N: ...".
    void problems(std::vector<std::string>& out) const override;

    // The shared settings and the link.
    ReadOnly const& button() const { return *_button; }
    LinkContainer const& container() const { return *_container; }

private:
    std::shared_ptr<ReadOnly const> _button;
    std::shared_ptr<LinkContainer const> _container;
};

} // namespace Quillmere::Responsive
