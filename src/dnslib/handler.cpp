/*
 * Sorts one outcome into the narrower callbacks: a received response is split by its code and its
 * truncation, and a timeout joins the failures, so a handler may override just onResolved and
 * onFailure.
 */
#include "dnslib/handler.h"

#include "dnslib/message.h"

namespace DNS {

void Handler::onResolved(Operation const*, Response const&) {}

void Handler::onFailure(Operation const*, int) {}

void Handler::onTimeout(Operation const* operation) { onFailure(operation, ns_r_servfail); }

void Handler::onReceived(Operation const* operation, Response const& response)
{
    int rcode = response.rcode();
    // The code is tested before truncation, so a truncated response with code 3 reports 3, not
    // ns_r_servfail.
    if (rcode != 0) onFailure(operation, rcode);
    else if (response.truncated()) onFailure(operation, ns_r_servfail);
    else onResolved(operation, response);
}

void Handler::onCancelled(Operation const*) {}

} // namespace DNS
