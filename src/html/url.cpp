#include "html/url.h"

#include "filter/string.h"
#include "filter/urldecode.h"
#include "filter/urlencode.h"
#include "toolbox/ascii.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace Quillmere::Html {

namespace {

using Toolbox::Ascii::lowered;

std::string decode(std::string_view text)
{
    std::string result;
    Filter::String sink(result);
    {
        // The stage writes an escape still open when it goes.
        Filter::UrlDecode decoder(&sink);
        decoder.process(text.data(), text.size(), false);
    }
    return result;
}

void encode(std::string const& text, std::string& target)
{
    Filter::String sink(target);
    Filter::UrlEncode encoder(&sink);
    encoder.process(text.data(), text.size(), false);
}

// The text with each blank written "%20": a request line cannot carry a
// blank, and everything else of a path or query stays as written.
std::string blanksEncoded(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == ' ') result += "%20";
        else result += c;
    }
    return result;
}

// The port after the ":" of a host: 0 when the text holds no number at all
// (the port then counts as absent), the number when it lies within 1 and
// 65535; any other number is refused rather than cut to 16 bits.
uint16_t parsePort(std::string const& text)
{
    char const* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    if (end == begin) return 0;
    if (errno == ERANGE || value < 1 || value > 65535) throw std::runtime_error("Invalid port");
    return static_cast<uint16_t>(value);
}

} // namespace

Url::Vars::Vars(Vars const& other) : Vars()
{
    *this = other;
}

Url::Vars& Url::Vars::operator=(Vars const& other)
{
    if (this == &other) return *this;
    std::list<Var> list = other._list;
    std::multimap<std::string, std::list<Var>::iterator> index;
    for (auto it = list.begin(); it != list.end(); ++it) index.emplace(it->name, it);
    _list = std::move(list);
    _index = std::move(index);
    return *this;
}

bool Url::Vars::add(char const* text)
{
    return text != nullptr && add(std::string_view(text));
}

bool Url::Vars::add(std::string_view text)
{
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) return false;
    return append(text.substr(0, equals), text.substr(equals + 1));
}

bool Url::Vars::append(std::string_view name, std::string_view value) noexcept
{
    try {
        Var var{decode(name), decode(value)};
        std::string key = var.name;
        auto position = _list.insert(_list.end(), std::move(var));
        try {
            _index.emplace(std::move(key), position);
        } catch (...) {
            _list.erase(position);
            throw;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void Url::Vars::remove(std::string const& name)
{
    auto [begin, end] = _index.equal_range(name);
    for (auto it = begin; it != end; ++it) _list.erase(it->second);
    _index.erase(begin, end);
}

std::string const* Url::Vars::first(std::string const& name) const
{
    for (auto const& var : _list) {
        if (var.name == name) return &var.value;
    }
    return nullptr;
}

Url::Url(char const* text, size_t size)
{
    if (size == 0 || text == nullptr) throw std::runtime_error("Empty url supplied");
    std::string_view input(text, size);
    size_t hash = input.find('#');
    if (hash != std::string_view::npos) {
        fragment = input.substr(hash + 1);
        input = input.substr(0, hash);
    }
    // The address ends at a NUL byte, as a C text would.
    input = input.substr(0, input.find('\0'));

    size_t colon = input.find(':');
    if (colon == std::string_view::npos) throw std::runtime_error("No protocol is set");
    protocol = lowered(input.substr(0, colon));
    if (protocol != "http" && protocol != "https") throw std::runtime_error("Unknown protocol");
    if (input.substr(colon + 1, 2) != "//") throw std::runtime_error("Invalid protocol separator");
    std::string_view authority = input.substr(colon + 3);

    // What follows the host: '/' a path, '?' a query, 0 nothing.
    char follows = 0;
    std::string_view rest;
    std::string hostText;
    // The authority ends at the path or the query; its last "@" ends the
    // user part, as mail readers and browsers split it, so that an "@" in
    // the user part cannot make this host differ from the one they visit.
    size_t split = authority.find_first_of("/?");
    size_t at = authority.substr(0, split).rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userPart = authority.substr(0, at);
        size_t separator = userPart.find(':');
        if (separator != std::string_view::npos) {
            user = userPart.substr(0, separator);
            password = userPart.substr(separator + 1);
        } else {
            user = userPart;
        }
        authority = authority.substr(at + 1);
        split = authority.find_first_of("/?");
    }
    if (split == std::string_view::npos) {
        hostText = authority;
    } else {
        hostText = authority.substr(0, split);
        follows = authority[split];
        rest = authority.substr(split + 1);
    }

    // The colons of an IPv6 address in brackets are its own: a port can
    // only follow the closing bracket (none follows a bracket that never
    // closes, so no part of the host is dropped as a port).
    size_t const bracket = hostText.starts_with('[') ? hostText.find(']') : 0;
    size_t portColon = bracket == std::string::npos ? std::string::npos : hostText.find(':', bracket);
    if (portColon != std::string::npos) {
        port = parsePort(hostText.substr(portColon + 1));
        hostText.erase(portColon);
    }
    host = lowered(hostText);

    std::string_view rawQuery;
    bool hasQuery = follows == '?';
    if (follows == '/') {
        size_t question = rest.find('?');
        std::string_view rawPath = rest.substr(0, question);
        if (question != std::string_view::npos) {
            hasQuery = true;
            rawQuery = rest.substr(question + 1);
        }
        path = blanksEncoded(rawPath);
    } else if (hasQuery) {
        rawQuery = rest;
    }
    if (!hasQuery) return;
    query = blanksEncoded(rawQuery);
    for (;;) {
        size_t ampersand = rawQuery.find('&');
        vars.add(rawQuery.substr(0, ampersand));
        if (ampersand == std::string_view::npos) break;
        rawQuery = rawQuery.substr(ampersand + 1);
    }
}

std::string Url::origin() const
{
    std::string result = protocol + "://";
    // A password without a user is still written, so that it reads back.
    if (!user.empty() || !password.empty()) {
        result += user;
        if (!password.empty()) result.append(":").append(password);
        result += '@';
    }
    result += host;
    if (port != 0) result.append(":").append(std::to_string(port));
    return result;
}

std::string Url::resource() const
{
    std::string result = origin();
    if (path.empty() && !query) return result;
    result.append("/").append(path);
    if (query) result.append("?").append(*query);
    return result;
}

std::string Url::str() const
{
    std::string result = origin();
    if (path.empty() && vars.empty() && fragment.empty()) return result;
    result.append("/").append(path);
    if (!vars.empty()) {
        char separator = '?';
        for (auto const& var : vars) {
            result += separator;
            encode(var.name, result);
            result += '=';
            encode(var.value, result);
            separator = '&';
        }
    }
    if (!fragment.empty()) result.append("#").append(fragment);
    return result;
}

} // namespace Quillmere::Html
