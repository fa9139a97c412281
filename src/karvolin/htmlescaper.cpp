#include "karvolin/htmlescaper.h"

#include "toolbox/blockbytes.h"

#include <string_view>

namespace Karvolin::Internal {

namespace {

// Replaces every occurrence of `from` by the single byte `to`, continuing one
// byte after each replacement.
void replaceAll(std::string& text, std::string_view from, char to)
{
    size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), 1, to);
        position += 1;
    }
}

// The entity of each of the five specials; null for every other byte.
struct Entities {
    char const* of[256] = {};
    constexpr Entities()
    {
        of[static_cast<unsigned char>('"')] = "&quot;";
        of[static_cast<unsigned char>('\'')] = "&apos;";
        of[static_cast<unsigned char>('&')] = "&amp;";
        of[static_cast<unsigned char>('<')] = "&lt;";
        of[static_cast<unsigned char>('>')] = "&gt;";
    }
};

constexpr Entities entities;

char const* entity(char c)
{
    return entities.of[static_cast<unsigned char>(c)];
}

// The offset of the first special at or after `start`, or the size of the
// text. Most output has few specials or none, so the search looks at 16
// bytes at a time.
size_t special(std::string_view text, size_t start)
{
    using namespace Quillmere::Toolbox::BlockBytes;
    while (text.size() - start >= 16) {
        Block const bytes = load(text.data() + start);
        Block const quotes = bytesOf(bytes, '"') | bytesOf(bytes, '\'');
        unsigned const hits = mask((quotes | (bytesOf(bytes, '&') | bytesOf(bytes, '<'))) | bytesOf(bytes, '>'));
        if (hits != 0) return start + static_cast<size_t>(__builtin_ctz(hits));
        start += 16;
    }
    while (start < text.size() && entity(text[start]) == nullptr) ++start;
    return start;
}

} // namespace

std::string& HtmlEscaper::encode(std::string& text) const
{
    size_t const first = special(text, 0);
    if (first == text.size()) return text;
    std::string result;
    result.reserve(text.size() + 16);
    result.append(text, 0, first);
    appendEncoded(result, std::string_view(text).substr(first));
    text.swap(result);
    return text;
}

void HtmlEscaper::appendEncoded(std::string& output, std::string_view text) const
{
    size_t start = 0;
    while (true) {
        size_t const position = special(text, start);
        output.append(text.data() + start, position - start);
        if (position == text.size()) return;
        output.append(entity(text[position]));
        start = position + 1;
    }
}

std::string& HtmlEscaper::decode(std::string& text) const
{
    replaceAll(text, "&lt;", '<');
    replaceAll(text, "&gt;", '>');
    replaceAll(text, "&quot;", '"');
    replaceAll(text, "&apos;", '\'');
    replaceAll(text, "&amp;", '&');
    return text;
}

} // namespace Karvolin::Internal
