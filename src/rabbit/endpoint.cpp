/*
 * Splits a route's text at its first colon on each call; the results are views into the caller's
 * text, which must outlive them.
 */
#include "rabbit/endpoint.h"

namespace Quillmere::Rabbit {

std::string_view Endpoint::exchange(std::string_view text)
{
    size_t colon = text.find(':');
    return colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
}

std::string_view Endpoint::routingKey(std::string_view text)
{
    size_t colon = text.find(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

} // namespace Quillmere::Rabbit
