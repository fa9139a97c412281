/*
 * Gives a follow link its address: one that was fixed wins, otherwise the platform computes it for
 * the link's data on each call and the link stores it.
 */
#include "responsive/blocks/followlink.h"

#include "responsive/platforms/base.h"

namespace Quillmere::Responsive {

FollowLink::FollowLink(Platform::Base const* platform)
    : SocialLink(platform, platform->attributes().isObject() ? platform->attributes() : JSON::Value::newObject())
{
}

FollowLink::FollowLink(FollowLink const& other, Karvolin::Data const* data) : SocialLink(other, data) {}

char const* FollowLink::url() const
{
    if (fixed()) return stored();
    return store(platform().follow(data()));
}

} // namespace Quillmere::Responsive
