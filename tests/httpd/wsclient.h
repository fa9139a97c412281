#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// The client's side of websocket frames, written here from RFC 6455's
// layout (section 5.2) rather than with the server's own codec.

namespace HttpdTest {

// A client frame: `first` is byte 0 (FIN and opcode); the payload is
// masked with the key of section 5.7's example unless `masked` is false;
// `declared` (when not ~0) stands in the length field instead of the
// payload's size.
inline std::string clientFrame(unsigned char first, std::string const& payload, bool masked = true,
                               uint64_t declared = ~0ull)
{
    uint64_t length = declared != ~0ull ? declared : payload.size();
    std::string out(1, static_cast<char>(first));
    unsigned char maskBit = masked ? 0x80 : 0;
    if (length <= 125) {
        out += static_cast<char>(maskBit | length);
    } else if (length <= 65535) {
        out += static_cast<char>(maskBit | 126);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xff);
    } else {
        out += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xff);
    }
    unsigned char const key[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (masked) out.append(reinterpret_cast<char const*>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i) {
        out += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    }
    return out;
}

// Bytes written as numbers.
inline std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

// RFC 6455 section 1.3: a handshake with the sample key, and the answer
// (with the accept value the RFC gives for it).
inline std::string const wsRequest = "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                     "Sec-WebSocket-Version: 13\r\n\r\n";
inline std::string const wsAnswer = "HTTP/1.1 101 Changing protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
                                    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

} // namespace HttpdTest
