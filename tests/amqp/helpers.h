#pragma once

#include "amqp/outbuffer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Small helpers shared by the AMQP tests.

namespace AmqpTest {

// "0A 0b 41" -> the three bytes; blanks are ignored.
inline std::string hex(const std::string& text)
{
    std::string result;
    int high = -1;
    for (char c : text) {
        int value;
        if (c >= '0' && c <= '9') value = c - '0';
        else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
        else continue;
        if (high < 0) high = value;
        else {
            result.push_back(static_cast<char>(high * 16 + value));
            high = -1;
        }
    }
    return result;
}

// The bytes as "0A 0B 41", for readable failure messages.
inline std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string result;
    for (unsigned char c : bytes) {
        if (!result.empty()) result.push_back(' ');
        result.push_back(digits[c >> 4]);
        result.push_back(digits[c & 15]);
    }
    return result;
}

// Collects everything written into a string.
class StringBuffer : public AMQP::OutBuffer {
public:
    void append(const char* data, size_t size) override { bytes.append(data, size); }
    std::string bytes;
};

// A copy of `bytes` in a heap block of exactly that size, so that the
// sanitizer reports any read past its end.
class ExactBytes {
public:
    explicit ExactBytes(const std::string& bytes)
        : _size(bytes.size()), _data(std::make_unique<char[]>(bytes.size() ? bytes.size() : 1))
    {
        if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), _data.get());
    }
    const char* data() const { return _size ? _data.get() : nullptr; }
    size_t size() const { return _size; }

private:
    size_t _size;
    std::unique_ptr<char[]> _data;
};

// Connects a plain TCP socket to the local broker; -1 when it does not answer.
int connectBroker();

} // namespace AmqpTest

namespace AmqpTest {

// Independent builders for broker-side bytes (big-endian), used to script
// what a broker sends.
inline std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v)); }
inline std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }
inline std::string octet(uint8_t v) { return std::string(1, static_cast<char>(v)); }
inline std::string sstr(const std::string& s) { return octet(static_cast<uint8_t>(s.size())) + s; }
inline std::string lstr(const std::string& s) { return be32(static_cast<uint32_t>(s.size())) + s; }
inline const std::string emptyTable = std::string(4, '\0');

// A whole frame: type, channel, payload size, payload, end octet.
inline std::string frame(uint8_t type, uint16_t channel, const std::string& payload)
{
    return octet(type) + be16(channel) + be32(static_cast<uint32_t>(payload.size())) + payload + "\xCE";
}

// A method frame of class `cls`, method `method`.
inline std::string method(uint16_t channel, uint16_t cls, uint16_t id, const std::string& arguments = "")
{
    return frame(1, channel, be16(cls) + be16(id) + arguments);
}

} // namespace AmqpTest
