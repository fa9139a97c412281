#pragma once

#include "json/value.h"
#include "responsive/linkimpl.h"

#include <string>

// The link of one platform of a share or follow block, as link rewriting
// and the block's generator see it. Its address is not stored in the
// document: it is asked of the platform, for the personalisation data the
// link carries, on every url() call, until a modifier gives the link an
// address of its own; from then on the link is fixed and keeps that address
// in every copy.
//
// attributes() reports "href" (the address) first, then every string member
// of the attribute object in its order, so that a caller applying the pairs
// in order ends with an attribute "href" of the object when there is one.
//
// Ownership: the platform (and, for a share link, the block's link
// container and description) belong to the block and its shared settings,
// which outlive the link; the personalisation data is not owned. The links
// live in their block. url() writes the stored address inside a const call:
// one thread at a time. Not copyable; the classes make their copies.

namespace Karvolin {
class Data;
}

namespace Quillmere::Responsive {

namespace Platform {
class Base;
}

class SocialLink : public LinkImpl {
public:
    // The stored address (computed, or fixed by a modifier). The text stays
    // valid until the next call of url() on this link.
    char const* url() const override = 0;

    // Fixes the address to `value` (null counts as empty).
    void url(char const* value) override;

    // The attribute's text: a string as it is, another value as its JSON
    // text, null when missing or null.
    char const* attribute(char const* name) const override;

    // Sets the attribute to the string `value`, or to JSON null (which reads
    // as missing) for a null value.
    void attribute(char const* name, char const* value) override;

    // Deletes the attribute.
    void removeAttribute(char const* name) override;

    // ("href", url()), then each string attribute in order.
    void attributes(std::function<void(char const* name, char const* value)> const& callback) const override;

    // The platform the link stands for.
    Platform::Base const& platform() const { return *_platform; }

    // The attribute object (the link's own, except that the links of a
    // follow block as read share the platform's object).
    JSON::Value const& attributes() const { return _attributes; }

    // The data the address is computed for; null before personalisation.
    Karvolin::Data const* data() const { return _data; }

    // Whether a modifier has given the link its address.
    bool fixed() const { return _fixed; }

protected:
    // A computed link of `platform` with the attributes `attributes`.
    // REQUIRES: platform is not null and outlives the link.
    SocialLink(Platform::Base const* platform, JSON::Value attributes);

    // A copy of `other` (platform, address, fixed flag, a deep copy of the
    // attributes) computed for `data`.
    SocialLink(SocialLink const& other, Karvolin::Data const* data);

    // Keeps `address` unless the link is fixed, and answers the stored text.
    char const* store(std::string address) const;

    // The stored text.
    char const* stored() const { return _address.c_str(); }

private:
    Platform::Base const* _platform;
    mutable std::string _address;
    Karvolin::Data const* _data;
    JSON::Value _attributes;
    bool _fixed;
};

} // namespace Quillmere::Responsive
