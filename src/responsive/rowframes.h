#pragma once

#include "html/element.h"
#include "xml/functions.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Frames of rows kept while one layout writes its blocks: the fixed markup
// a block's row puts around its content (the grid tables of
// BlockGenerator), built once per distinct shape and copied for every
// later row of that shape.
//
// The blocks of a document share a few margins and device classes, so most
// of their frames are alike, and a copy of a finished subtree costs less
// than building it handle by handle (classes joined, styles parsed and
// written back). A copy is the kept tree node for node, attributes in
// their order, so a row made from it is byte for byte the row built
// directly. The shape is a text the block makes of everything its frame
// depends on; frames of equal shape texts must be equal. The first row of
// a shape builds its own frame (keeping one would cost more than it saves
// for a shape met once); the second keeps one, and the rows from there on
// copy it.
//
// A layout makes one RowFrames for its document and keeps it while it
// writes; while it lives it is its thread's current one for that document
// (current()), so the rows find it without being handed it. At most
// `capacity` shapes are kept; rows of further shapes, and rows written
// with no current RowFrames, are built directly.
//
// Owns the kept frames (detached subtrees of the document), freed with it.
// REQUIRES: the document outlives it; made and destroyed on one thread,
// the innermost of several first. Neither copyable nor movable.

namespace Quillmere::Responsive {

class RowFrames {
public:
    // Builds a frame as the last children of `parent` and answers the node
    // that the row goes on to fill (a node of the frame).
    using Build = std::function<xmlNode*(Html::Dom::Element& parent)>;

    // The most shapes one layout keeps.
    static constexpr size_t capacity = 32;

    // Makes this the current RowFrames of this thread for `document`.
    explicit RowFrames(xmlDoc* document);
    RowFrames(RowFrames const&) = delete;
    RowFrames& operator=(RowFrames const&) = delete;

    // Frees the kept frames; the RowFrames current before becomes current
    // again.
    ~RowFrames();

    // This thread's current RowFrames when it serves `document`, else null.
    static RowFrames* current(xmlDoc const* document);

    // Appends the frame of `shape` to `parent` and answers the node to fill:
    // what `build` makes into `parent` itself for a shape met the first
    // time (or beyond the capacity), else a copy of the kept frame, which
    // `build` makes once, into a detached element, when the shape is met
    // again. Throws what `build` throws (nothing is kept then).
    xmlNode* append(Html::Dom::Element& parent, std::string_view shape, Build const& build);

private:
    // A kept frame: the children of a detached holder, and the way from the
    // holder down to the node to fill (the position among its siblings at
    // each level); no holder for a shape met once so far.
    struct Frame {
        std::optional<Html::Dom::Element> holder;
        std::vector<size_t> path;
    };

    // Looks shapes up without copying them into a key.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    xmlDoc* _document;
    RowFrames* _previous;
    std::unordered_map<std::string, Frame, TextHash, std::equal_to<>> _frames;
};

} // namespace Quillmere::Responsive
