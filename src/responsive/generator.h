#pragma once

// A prepared element: made by Element::prepare for one conversion, it adds
// the element's parts to the MIME message and writes the element into the
// HTML tree.
//
// The conversion drives every top-level generator once all loads have
// finished: outerrow() of each enabled generator into the main layout cell
// as the HTML is written, and for a message prepare(MIME&) of each enabled
// generator before the HTML goes into it (see composition.h). Inside a
// column, cell() takes the place of outerrow(). The
// other operations are the steps these two call, overridden by the blocks.
//
// Generators are held as std::shared_ptr<Generator const> and live until the
// conversion ends; they may keep mutable results of loads. They refer to the
// element they were made from, which the conversion keeps alive meanwhile.
// One conversion uses them, on one thread.
//
// Every step styles the cell it is given through that very handle: the
// inline style of a handle is written back when its last copy goes, so a
// second handle made on the same node would overwrite the first one's
// properties.

namespace Quillmere::Html::Dom {
class Element;
}

namespace Quillmere::Responsive {

class MIME;

class Generator {
public:
    Generator() = default;
    Generator(Generator const&) = delete;
    Generator& operator=(Generator const&) = delete;
    virtual ~Generator() = default;

    // Adds the element's MIME parts (embedded pictures, files) to the
    // message. A block's generator must not throw: the conversion cannot
    // collect errors there. The generators of attachments and embedded
    // items, which the message build drives itself, throw
    // std::runtime_error for a problem that it records. Default: nothing.
    virtual void prepare(MIME& mime) const;

    // Writes the element as a row of the main layout table: appends a
    // "table" with class "row" to `parent`, then calls visibility() and
    // row() on it.
    virtual void outerrow(Html::Dom::Element& parent) const;

    // Fills the row table. Default: nothing.
    virtual void row(Html::Dom::Element& table) const;

    // Writes the element inside a column cell `width` pixels wide (a
    // negative width counts as 0): an outer table and cell (margin()), an
    // inner table and the content cell (container(), visibility(),
    // generate()).
    virtual void cell(Html::Dom::Element& parent, long width) const;

    // Styles the cell that holds the content. Default: nothing.
    virtual void container(Html::Dom::Element& cell) const;

    // Styles the outer cell. Default: nothing.
    virtual void margin(Html::Dom::Element& cell) const;

    // Writes the content into the cell. Default: nothing.
    virtual void generate(Html::Dom::Element& cell) const;

    // Whether the element takes part in an output with these flags.
    // Default: true.
    virtual bool enabled(unsigned flags) const;

    // Adds the element's device classes to `element`. Default: nothing.
    virtual void visibility(Html::Dom::Element& element) const;
};

} // namespace Quillmere::Responsive
