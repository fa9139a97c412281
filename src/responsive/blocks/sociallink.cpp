/*
 * Holds the address and attributes that links to social platforms have in common. A derived class
 * computes its address and passes it through store(), which keeps the text alive for the caller;
 * setting an address by hand ends that computing for good, also in later copies.
 */
#include "responsive/blocks/sociallink.h"

#include <utility>

namespace Quillmere::Responsive {

SocialLink::SocialLink(Platform::Base const* platform, JSON::Value attributes)
    : _platform(platform), _data(nullptr), _attributes(std::move(attributes)), _fixed(false)
{
}

SocialLink::SocialLink(SocialLink const& other, Karvolin::Data const* data)
    : LinkImpl(),
      _platform(other._platform),
      _address(other._address),
      _data(data),
      _attributes(other._attributes.clone(true)),
      _fixed(other._fixed)
{
}

char const* SocialLink::store(std::string address) const
{
    // The returned pointer is good until the address is next stored or set.
    if (!_fixed) _address = std::move(address);
    return _address.c_str();
}

void SocialLink::url(char const* value)
{
    // Null counts as a fixed empty address, not as a return to the computed one.
    _address = value != nullptr ? value : "";
    _fixed = true;
}

char const* SocialLink::attribute(char const* name) const
{
    return _attributes.get(name).c_str();
}

void SocialLink::attribute(char const* name, char const* value)
{
    _attributes.set(name, value != nullptr ? JSON::Value(value) : JSON::Value());
}

void SocialLink::removeAttribute(char const* name)
{
    _attributes.remove(name);
}

void SocialLink::attributes(std::function<void(char const* name, char const* value)> const& callback) const
{
    callback("href", url());
    _attributes.members([&callback](char const* name, JSON::Value const& value) {
        // Values that are not strings are left out.
        if (value.isString()) callback(name, value.c_str());
    });
}

} // namespace Quillmere::Responsive
