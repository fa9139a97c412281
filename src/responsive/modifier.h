#pragma once

// A rewrite of a finished document that needs no knowledge of its
// structure: the document lets every element show the modifier its links,
// its images or its whole JSON, and every element that changed answers with
// a changed copy of itself (Element::modify).
//
// Modifier is the common, virtual base of the three kinds (BlockModifier,
// ImageModifier, LinkModifier), so one object may be several kinds at once.
// Callers ask the kind queries first and only then cast the modifier to that
// kind (dynamic_cast through the virtual base). A plain Modifier is no kind
// and changes nothing.
//
// Modifiers are owned by whoever runs them and are used on one thread.

namespace Quillmere::Responsive {

class Modifier {
public:
    Modifier() = default;
    Modifier(Modifier const&) = default;
    Modifier& operator=(Modifier const&) = default;
    virtual ~Modifier() = default;

    // Whether this is a BlockModifier.
    virtual bool isBlockModifier() const { return false; }

    // Whether this is an ImageModifier.
    virtual bool isImageModifier() const { return false; }

    // Whether this is a LinkModifier.
    virtual bool isLinkModifier() const { return false; }
};

} // namespace Quillmere::Responsive
