#pragma once

#include "responsive/element.h"

// The element of a JSON item whose type is missing or unknown: it writes
// nothing and adds nothing to the message, and its JSON is the item as read
// (type included), so a document round-trips content it does not know.
//
// Immutable; see element.h for ownership and threads.

namespace Quillmere::Responsive {

class Dummy : public Element {
public:
    using Element::Element;

    // "dummy".
    char const* type() const override { return "dummy"; }

    // Null: nothing to write.
    std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const override;

    // A Dummy sharing the settings, with the data set.
    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override;
};

} // namespace Quillmere::Responsive
