/*
 * Copies the request's facts into plain values, with both constructors deriving the flags the same
 * way.
 */
#include "httpd/features.h"

#include "httpd/header.h"

namespace Quillmere::Httpd {

namespace {

uint8_t above(uint8_t major, uint8_t minor)
{
    // 1.1 and 2.0 give the flag; 1.0 and 0.9 give 0.
    return major > 1 || (major == 1 && minor != 0) ? Features::AboveOneZero : 0;
}

} // namespace

Features::Features(Header const& header)
    : _method(header.method().code()), _major(header.version().major()), _minor(header.version().minor()),
      _ifModifiedSince(header.ifModifiedSince()), _etags(header, "if-none-match")
{
    _flags = above(_major, _minor) | (header.keepalive() ? KeepAlive : 0);
}

// The date stays 0 and the tag list empty, so etags().matches() is false for every tag.
Features::Features(uint8_t method, uint8_t major, uint8_t minor, bool keepalive)
    : _method(method), _major(major), _minor(minor)
{
    _flags = above(_major, _minor) | (keepalive ? KeepAlive : 0);
}

} // namespace Quillmere::Httpd
