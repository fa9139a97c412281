#pragma once

#include "responsive/linkimpl.h"

#include <memory>

// A LinkImpl over a block's link container (linkcontainer.h), so that a
// link modifier can read and rewrite a block's link without knowing the
// block.
//
// Reads go to the container. The first write makes a writable copy of it
// (container.writable()) and every later read and write uses the copy; the
// container the block holds is never written. Afterwards copy() tells the
// block whether anything was written: null means the modifier changed
// nothing, otherwise the block builds a changed copy of itself around it.
// An address written here is the link's finished address from then on: it is
// written out as it is (the modifier read it rendered, parameters included),
// never rendered with the data again.
//
// Ownership: shares the container (and the copy it makes). Lives on the
// stack of the block's modifyLink; one thread. Not copyable.

namespace Quillmere::Responsive {

class LinkContainer;

class ContainerLink : public LinkImpl {
public:
    // REQUIRES: container is not null.
    explicit ContainerLink(std::shared_ptr<LinkContainer const> container);
    ~ContainerLink() override;

    // The container's "href": the rendered address with its parameters.
    char const* url() const override;

    // Sets "href" on the writable copy.
    void url(char const* value) override;

    // The container's attribute (see LinkContainer::attribute).
    char const* attribute(char const* name) const override;

    // Sets the attribute on the writable copy.
    void attribute(char const* name, char const* value) override;

    // Removes the attribute from the writable copy ("href" and "title"
    // become empty).
    void removeAttribute(char const* name) override;

    // "href" (the rendered address) and "title" (the rendered title), both
    // also when empty, then every attribute whose value is a JSON string.
    void attributes(std::function<void(char const* name, char const* value)> const& callback) const override;

    // The writable copy, null while nothing was written.
    std::shared_ptr<LinkContainer> const& copy() const { return _copy; }

protected:
    // The container read from: the copy once there is one.
    LinkContainer const& current() const { return *_current; }

private:
    // The writable copy, made on first use.
    LinkContainer& writable();

    std::shared_ptr<LinkContainer const> _current;
    std::shared_ptr<LinkContainer> _copy;
};

} // namespace Quillmere::Responsive
