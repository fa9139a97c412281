/*
 * Empty defaults let an endpoint override just the events it cares about; onClosed has none and
 * must be implemented.
 */
#include "httpd/endpoint.h"

namespace Quillmere::Httpd {

void Endpoint::onConnected(WebSocket*, Header const&) {}

void Endpoint::onPong(WebSocket*) {}

void Endpoint::onPing(WebSocket*) {}

void Endpoint::onMessage(WebSocket*, char const*, size_t) {}

void Endpoint::onError(WebSocket*, char const*, char const*, size_t) {}

} // namespace Quillmere::Httpd
