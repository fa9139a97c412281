#pragma once

#include "mime/object.h"

#include <functional>

// A multipart level made inside another one: a part whose body takes over
// the parts of its parent that a predicate picks, or the part that receives
// a message object's content when the object itself becomes a level.
//
// Always made through std::make_shared and kept in its parent's list of
// parts, which owns it (see Body). Not copyable (an Object is not
// assignable; the copy constructor of Object serves the tree). Used by one
// thread.

namespace Quillmere::Mail {

class NestedPart : public Mime::Object {
public:
    // An empty part: empty header and body.
    NestedPart() = default;

    // A level of type "multipart/" `subtype` (with a new boundary) that
    // takes over, in order, every part of `parent` for which `predicate`
    // holds; the parent keeps the others. The new level has no preamble;
    // the caller puts it into the parent's list. REQUIRES: parent is not
    // null.
    NestedPart(Mime::Object* parent, char const* subtype,
               std::function<bool(Mime::Object const&)> const& predicate);

    ~NestedPart() override = default;

    // Moves the Content-ID, Content-Type, Content-Disposition and
    // Content-Transfer-Encoding fields of `from` into this part (the
    // non-empty ones, in that order) and removes all four from `from`.
    // REQUIRES: from is not null.
    void moveHeaders(Mime::Object* from);
};

} // namespace Quillmere::Mail
