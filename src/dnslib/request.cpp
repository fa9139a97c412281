/*
 * Hands a query's bytes to the message parser, directly or by way of an operation.
 */
#include "dnslib/request.h"

#include "dnslib/operation.h"
#include "dnslib/query.h"

namespace DNS {

Request::Request(Query const& query) : Message(query.data(), query.size()) {}

Request::Request(Operation const* operation) : Request(operation->query()) {}

} // namespace DNS
