#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>

// A position in the parts of a multipart body, from the first part to the
// last; dereferenced it gives the part's Object itself.
//
// Like the iterators of the std::deque it wraps, it is invalidated when a
// part is added to or removed from the body. The parts it reaches are
// shared with the body (and its copies), so changing a part through it
// changes the body's part. Intentionally copyable.

namespace Quillmere::Mime {

class Object;

class BodyIterator {
public:
    using Parts = std::deque<std::shared_ptr<Object>>;

    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Object;
    using difference_type = std::ptrdiff_t;
    using pointer = Object*;
    using reference = Object&;

    BodyIterator() = default;

    // At `position` of a body's parts.
    explicit BodyIterator(Parts::const_iterator position) : _position(position) {}

    BodyIterator(BodyIterator const&) = default;
    BodyIterator& operator=(BodyIterator const&) = default;
    virtual ~BodyIterator() = default;

    // The part. REQUIRES: the iterator is at a part.
    Object& operator*() { return **_position; }
    Object const& operator*() const { return **_position; }
    Object* operator->() { return _position->get(); }
    Object const* operator->() const { return _position->get(); }

    // The body's shared pointer to the part.
    std::shared_ptr<Object> const& shared() const { return *_position; }

    BodyIterator& operator++()
    {
        ++_position;
        return *this;
    }
    BodyIterator operator++(int)
    {
        BodyIterator old = *this;
        ++_position;
        return old;
    }
    BodyIterator& operator--()
    {
        --_position;
        return *this;
    }
    BodyIterator operator--(int)
    {
        BodyIterator old = *this;
        --_position;
        return old;
    }

    bool operator==(BodyIterator const& other) const { return _position == other._position; }

private:
    Parts::const_iterator _position;
};

} // namespace Quillmere::Mime
