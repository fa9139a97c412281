#pragma once

#include "dnslib/message.h"

// The resolver's own outgoing query, viewed as a parsed message. It views
// the query's bytes: the query must outlive the request.

namespace DNS {

class Operation;
class Query;

class Request : public Message {
public:
    // Throws std::runtime_error "failed to parse dns message" when the bytes
    // do not parse.
    explicit Request(Query const& query);
    // The query of a running lookup.
    explicit Request(Operation const* operation);
};

} // namespace DNS
