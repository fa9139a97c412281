#pragma once

#include "json/value.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// The ordered elements of one level of a responsive document: its top level,
// a container's children, a column's blocks, the blocks of an import.
//
// Read from JSON through the element factory: from the value itself when it
// is an array, else from its "blocks" array, else from its "rows" array (no
// elements when none of them is an array). In a nested context (a column)
// entries of type "columns" are left out, since columns cannot hold columns.
// The personalised, modified and expanded lists are made from another list.
//
// Ownership: the list shares its elements (immutable) with the lists made
// from it; it never holds a null element. The personalisation data the
// elements of a personalised list render with is not owned (see element.h).
// Thread safety: a finished list may be read from several threads; the
// operations that start loads (expand) run on the loop of the resources.
// Intentionally copyable: a copy shares the elements.

namespace Karvolin {
class Data;
}

namespace Quillmere::Responsive {

class Context;
class Element;
class Modifier;
class Resources;

class Elements {
public:
    using List = std::vector<std::shared_ptr<Element const>>;

    // Called with the expanded list.
    using Callback = std::function<void(Elements&&)>;

    // No elements.
    Elements() = default;

    // Reads the list from `json` (see above), each element in `context`.
    // Exceptions of the element classes pass out.
    // REQUIRES: context is not null.
    Elements(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // The elements of `source` personalised with `data` (not owned), in
    // order; those that personalise to nothing are left out.
    Elements(Elements const& source, Karvolin::Data const* data);

    // The elements of `source` rewritten by `modifier`, in order; an
    // element the modifier left unchanged is shared.
    Elements(Elements const& source, Modifier& modifier);

    // Exactly these elements, in this order; null pointers are left out.
    explicit Elements(List elements);

    Elements(Elements const&) = default;
    Elements(Elements&&) noexcept = default;
    Elements& operator=(Elements const&) = default;
    Elements& operator=(Elements&&) noexcept = default;
    virtual ~Elements();

    // Expands every element (Element::expand) and hands the list of what
    // took their places, in document order whatever order the loads finish
    // in, to `callback` once the last element has answered: at once when no
    // element loads anything, also for an empty list. The list being
    // expanded may be destroyed meanwhile. An element that delivers null
    // leaves the list; a second delivery for one element is ignored. An
    // exception thrown by an element's expand() passes out, and the
    // callback is then never called.
    // REQUIRES: every element is held by a std::shared_ptr.
    void expand(Resources* resources, Callback const& callback) const;

    // The number of elements, the blocks directly in the columns of a
    // columns element included (Element::eachColumn; those inside
    // containers are not).
    size_t count() const;

    // The number of elements whose type() is `type`, blocks in columns
    // included.
    size_t count(char const* type) const;

    // The elements' json(), in order, as an array; null for no elements.
    JSON::Value json() const;

    // The elements.
    List const& list() const { return _elements; }
    List::const_iterator begin() const { return _elements.begin(); }
    List::const_iterator end() const { return _elements.end(); }
    size_t size() const { return _elements.size(); }
    bool empty() const { return _elements.empty(); }

private:
    List _elements;
};

} // namespace Quillmere::Responsive
