/*
 * Makes identifiers from 24 bytes, taken from a seed or a name's digest, or reads them from a
 * field value. All of them end up in _id with their angle brackets, which cid() relies on when it
 * cuts off the first and last character.
 */
#include "mime/contentid.h"

#include "filter/base64encode.h"
#include "filter/string.h"
#include "filter/wordwrap.h"
#include "openssl/openssl.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>

namespace Quillmere::Mime {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Six numbers of a Mersenne Twister seeded with the low 32 bits of `seed`,
// each as four bytes, least significant first.
std::array<unsigned char, 24> numbers(unsigned long seed)
{
    // The C++ standard fixes this generator's sequence, so a seed gives the same identifier on
    // every platform.
    std::mt19937 generator(static_cast<uint32_t>(seed));
    std::array<unsigned char, 24> bytes{};
    for (size_t i = 0; i < 6; ++i) {
        uint32_t const number = static_cast<uint32_t>(generator());
        // Shifting rather than copying memory keeps the byte order independent of the machine.
        for (size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<unsigned char>((number >> (8 * b)) & 0xFF);
    }
    return bytes;
}

} // namespace

ContentID::ContentID(std::array<unsigned char, 24> const& bytes)
{
    std::string text;
    {
        // The inner block destroys the encoder and then the sink, so both are finished with `text`
        // before it is used below.
        Filter::String sink(&text);
        Filter::Base64Encode encoder(&sink);
        encoder.append(reinterpret_cast<char const*>(bytes.data()), bytes.size(), false);
    }
    _id = "<" + text + ">";
    // The "<" is at index 0, so 18 base64 characters stand before the "@" and 13 after it. Moving
    // it would change every identifier made from a name or seed.
    if (_id.size() > 19) _id[19] = '@';
}

ContentID::ContentID(unsigned long seed) : ContentID(numbers(seed)) {}

ContentID ContentID::of(std::string_view name)
{
    unsigned char digest[32];
    OpenSSL::SHA256(reinterpret_cast<unsigned char const*>(name.data()), name.size(), digest);
    std::array<unsigned char, 24> bytes{};
    // Keeps 24 of the 32 digest bytes; being a multiple of three, they encode without "=" padding.
    std::copy(digest, digest + bytes.size(), bytes.begin());
    return ContentID(bytes);
}

bool ContentID::read(char const* text, size_t size, std::string& id)
{
    size_t at = 0;
    while (at < size && isSpace(text[at])) ++at;
    // A missing "<" and a missing ">" both leave `close` at the end of the text, so one test
    // refuses both. From "<a@b> x" the identifier is "<a@b>".
    char const* close = at < size && text[at] == '<' ? std::find(text + at + 1, text + size, '>') : text + size;
    if (close == text + size) return false;
    id.assign(text + at, close + 1);
    return true;
}

ContentID::ContentID(char const* text, size_t size)
{
    if (!read(text, size, _id)) throw std::runtime_error("Invalid content-id: " + std::string(text, size));
}

std::optional<ContentID> ContentID::parse(char const* text, size_t size)
{
    std::string id;
    if (!read(text, size, id)) return std::nullopt;
    return ContentID(std::move(id));
}

std::string const& ContentID::cid() const
{
    // An empty cache means not built yet, as a built one holds at least "cid:". "<a@b>" has 5
    // characters, so 3 are taken from index 1, giving "cid:a@b".
    if (_cid.empty()) _cid = "cid:" + _id.substr(1, _id.size() - 2);
    return _cid;
}

size_t ContentID::encode(Capabilities const&, Filter::Result* out, bool stable) const
{
    return out->append(_id.data(), _id.size(), stable);
}

size_t ContentID::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    Filter::WordWrap wrap(out, caps);
    size_t total = wrap.append(_id.data(), _id.size(), stable);
    return total + wrap.flush();
}

bool ContentID::encodable(Capabilities const& caps) const
{
    // The cast matters where char is signed: there such a byte is negative and would never compare
    // as 0x80 or above.
    return caps.eightbit ||
           std::none_of(_id.begin(), _id.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

} // namespace Quillmere::Mime
