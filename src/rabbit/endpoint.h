#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// The text form of a queue or a reply route, as the configuration and the
// requests' reply-to property give it: a name, or an exchange name, a colon
// and a routing key. The position of the first colon is found once, when the
// endpoint is made.
//
// Read as a consumer's source: a text without a colon that is not empty
// names a queue; any other text asks for a queue that the broker names,
// bound, when there is a colon, to the exchange before the first colon with
// the rest of the text as routing key. Read as a reply route: without a colon
// the whole text is the routing key on the default exchange (""); with one,
// the text before the first colon is the exchange and the rest the routing
// key, which keeps any further colons.
//
// Plain value, intentionally copyable. Any text is accepted.

namespace Quillmere::Rabbit {

class Endpoint {
public:
    // The empty endpoint (no colon).
    Endpoint() = default;
    explicit Endpoint(std::string text) : _text(std::move(text)), _position(_text.find(':')) {}
    explicit Endpoint(std::string_view text) : Endpoint(std::string(text)) {}
    explicit Endpoint(char const* text) : Endpoint(std::string(text)) {}
    Endpoint(Endpoint const&) = default;
    Endpoint(Endpoint&&) noexcept = default;
    Endpoint& operator=(Endpoint const&) = default;
    Endpoint& operator=(Endpoint&&) noexcept = default;
    virtual ~Endpoint() = default;

    // The whole text.
    std::string const& text() const { return _text; }
    bool empty() const { return _text.empty(); }
    // Position of the first ':' in the text, or npos.
    size_t position() const { return _position; }
    // True when the text has a ':'.
    bool hasExchange() const { return _position != std::string::npos; }
    // A non-empty text without ':': a queue to consume from directly.
    bool namesQueue() const { return !_text.empty() && !hasExchange(); }
    // The exchange: the text before the first ':', else "" (the default exchange).
    std::string_view exchange() const
    {
        return hasExchange() ? std::string_view(_text).substr(0, _position) : std::string_view();
    }
    // The routing key: the text after the first ':', else the whole text.
    std::string_view routingKey() const
    {
        return hasExchange() ? std::string_view(_text).substr(_position + 1) : std::string_view(_text);
    }

    // The same two readings of any text, for routes that are not kept.
    static std::string_view exchange(std::string_view text);
    static std::string_view routingKey(std::string_view text);

private:
    std::string _text;
    size_t _position = std::string::npos;
};

} // namespace Quillmere::Rabbit
