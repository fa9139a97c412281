#pragma once

#include <string>

// The two request-dependent lines of the websocket handshake answer
// (RFC 6455 section 4.2.2), each with its CR LF:
//
//   Confirmation  "Sec-WebSocket-Accept: " and the base64 text of the SHA-1
//                 digest of the client's key followed by the protocol's GUID
//   Protocol      "Sec-WebSocket-Protocol: " and the value the client sent
//
// Plain values that own their text: intentionally copyable; safe from any
// thread (SHA-1 and base64 come from the run-time OpenSSL binding).

namespace Quillmere::Httpd::WS {

class Confirmation {
public:
    // The GUID that RFC 6455 appends to every key.
    static constexpr char guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

    // For the "sec-websocket-key" value `key`. Throws std::runtime_error
    // when OpenSSL cannot be loaded.
    explicit Confirmation(char const* key);
    virtual ~Confirmation() = default;

    // The accept value alone (28 characters).
    std::string const& value() const { return _value; }

    // The whole line, CR LF included.
    std::string line() const;

private:
    std::string _value;
};

class Protocol {
public:
    // For the "sec-websocket-protocol" value, unchanged. A value holding CR
    // or LF (which would split the answer's head) gives no line at all.
    explicit Protocol(char const* value);
    virtual ~Protocol() = default;

    // The whole line, CR LF included; empty when there is none.
    std::string const& line() const { return _line; }

private:
    std::string _line;
};

} // namespace Quillmere::Httpd::WS
