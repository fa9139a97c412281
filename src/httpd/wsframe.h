#pragma once

#include <cstddef>
#include <cstdint>

// The websocket frame codec (RFC 6455 section 5), server side:
//
//   Command   the header of a frame this side sends (never masked)
//   Required  what the first buffered bytes tell about the next frame
//   Fragment  one whole received frame, unmasked in place
//
// Everything here works on caller-owned bytes and allocates nothing; every
// read stays inside the sizes given. Plain values: intentionally copyable;
// any thread may use its own.

namespace Quillmere::Httpd::WS {

// Frame opcodes.
enum Opcode : unsigned char {
    Continuation = 0,
    Text = 1,
    Binary = 2,
    Close = 8,
    Ping = 9,
    Pong = 10,
};

// The header of a frame to send: byte 0 is the opcode plus 0x80 when
// final; byte 1 the size when it is at most 125, else 126 and the size as
// 16-bit big-endian when it is at most 65535, else 127 and the size as
// 64-bit big-endian. 2, 4 or 10 bytes.
class Command {
public:
    Command(unsigned char opcode, bool final, uint64_t size);
    virtual ~Command() = default;

    unsigned char const* data() const { return _bytes; }
    size_t size() const { return _size; }

private:
    unsigned char _bytes[10];
    size_t _size;
};

// How many bytes the next received frame needs, read from the first `size`
// buffered bytes (at most 14 are looked at). Until the header is complete,
// header() is the number of bytes needed to learn more and complete() is
// false.
class Required {
public:
    // The longest frame header: 2 bytes, 8 of length, 4 of mask key.
    static constexpr size_t maxHeader = 14;

    Required(unsigned char const* data, size_t size);
    virtual ~Required() = default;

    // Whether the header is complete: opcode, flags, length and key known.
    bool complete() const { return _complete; }

    // The header's size (2 to 14); before complete(), the bytes needed to
    // read on.
    size_t header() const { return _header; }

    // The payload's size as the peer declared it (up to 2^64 - 1).
    // REQUIRES: complete().
    uint64_t payload() const { return _payload; }

    // Whether the frame is masked (every frame from a client must be).
    bool masked() const { return _masked; }

private:
    size_t _header = 2;
    uint64_t _payload = 0;
    bool _masked = false;
    bool _complete = false;
};

// One whole received frame over writable bytes: its flags and opcode, and
// its payload, which unmask() turns into the sent bytes in place.
class Fragment {
public:
    // REQUIRES: `frame` holds required.header() + required.payload() bytes
    // and required.complete().
    Fragment(char* frame, Required const& required);
    virtual ~Fragment() = default;

    bool final() const { return _final; }

    // The three reserved bits (0 to 7).
    unsigned char reserved() const { return _reserved; }

    // The low four bits of byte 0.
    unsigned char opcode() const { return _opcode; }

    // Close, ping and pong (opcodes 8 and up).
    bool control() const { return (_opcode & 8) != 0; }

    char* payload() const { return _payload; }
    size_t size() const { return _size; }

    // XORs the payload with the mask key (byte i with key byte i mod 4);
    // does nothing for an unmasked frame. Call once.
    void unmask();

private:
    char* _payload;
    size_t _size;
    unsigned char _key[4] = {0, 0, 0, 0};
    unsigned char _opcode;
    unsigned char _reserved;
    bool _final;
    bool _masked;
};

// XORs `size` bytes with the 4-byte `key`, starting at key byte 0.
void unmask(char* data, size_t size, unsigned char const key[4]);

} // namespace Quillmere::Httpd::WS
