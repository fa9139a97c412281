#include "karvolin/htmlescaper.h"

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

} // namespace

std::string& HtmlEscaper::encode(std::string& text) const
{
    size_t specials = 0;
    for (char c : text) {
        if (c == '"' || c == '\'' || c == '&' || c == '<' || c == '>') ++specials;
    }
    if (specials == 0) return text;
    std::string result;
    result.reserve(text.size() + specials * 5);
    for (char c : text) {
        switch (c) {
        case '"': result += "&quot;"; break;
        case '\'': result += "&apos;"; break;
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        default: result += c;
        }
    }
    text.swap(result);
    return text;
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
