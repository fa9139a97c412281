#include "dns/publicsuffixes.h"

#include "dns/splitteddomain.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace Quillmere::Dns {

// The list compiled in at build time: every rule followed by a NUL byte.
extern char const src_public_suffix_list_dat[];
extern std::size_t const src_public_suffix_list_dat_size;

bool PublicSuffixes::Suffix::operator<(Suffix const& other) const
{
    if (_length != other._length) return _length < other._length;
    return strncasecmp(_text, other._text, _length) < 0;
}

PublicSuffixes const& PublicSuffixes::instance()
{
    static PublicSuffixes const instance;
    return instance;
}

PublicSuffixes::PublicSuffixes() { parse(src_public_suffix_list_dat, src_public_suffix_list_dat_size); }

PublicSuffixes::PublicSuffixes(char const* text, size_t size) : _owned(text, size)
{
    // Rules must end with a NUL in the stored text: a line ends at its first
    // white space, and what follows up to the line's end is blanked out.
    bool blank = false;
    for (char& c : _owned) {
        if (c == '\n' || c == '\0') blank = false;
        else if (c == ' ' || c == '\t' || c == '\r') blank = true;
        if (blank || c == '\n') c = '\0';
    }
    _owned.push_back('\0');
    parse(_owned.data(), _owned.size());
}

void PublicSuffixes::parse(char const* text, size_t size)
{
    char const* end = text + size;
    char const* line = text;
    while (line < end) {
        char const* stop = std::find_if(line, end, [](char c) { return c == '\0' || c == '\n'; });
        // A rule is the line up to its first white space.
        char const* rule = std::find_if(line, stop, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
        size_t length = static_cast<size_t>(rule - line);
        bool comment = length >= 2 && line[0] == '/' && line[1] == '/';
        // Rules are used as NUL-terminated texts: only whole lines qualify.
        if (length > 0 && !comment && rule == stop && stop < end) {
            if (line[0] == '!' && length > 1) {
                _plain.insert(Suffix(line + 1, length - 1, true));
            } else if (length > 2 && line[0] == '*' && line[1] == '.') {
                if (std::find(line + 2, stop, '*') == stop) _wildcards.insert(Wildcard(line + 2, length - 2));
            } else if (std::find(line, stop, '*') == stop) {
                _plain.insert(Suffix(line, length));
            }
        }
        line = stop + 1;
    }
}

PublicSuffixes::Suffix const* PublicSuffixes::match(char const* name) const
{
    if (name == nullptr) return nullptr;
    SplittedDomain tails(name);
    Suffix const* candidate = nullptr;
    for (size_t i = 0; i < tails.size(); ++i) {
        char const* tail = tails[i];
        auto plain = _plain.find(Suffix(tail, std::strlen(tail)));
        if (plain != _plain.end()) {
            if (plain->exception()) return &*plain; // an exception wins over everything
            if (candidate == nullptr) candidate = &*plain;
            continue;
        }
        // "*.S" matches exactly one non-empty label in front of S.
        if (candidate == nullptr && i + 1 < tails.size() && tail[0] != '.') {
            auto wildcard = _wildcards.find(Wildcard(tails[i + 1], std::strlen(tails[i + 1])));
            if (wildcard != _wildcards.end()) candidate = &*wildcard;
        }
    }
    return candidate;
}

char const* PublicSuffixes::suffix(char const* name) const
{
    Suffix const* rule = match(name);
    if (rule == nullptr) return nullptr;
    if (rule->exception()) {
        // The list's algorithm: an exception rule's public suffix is the rule
        // without its leftmost label.
        char const* dot = static_cast<char const*>(std::memchr(rule->text(), '.', rule->length()));
        return dot == nullptr ? nullptr : dot + 1;
    }
    if (!rule->wildcard()) return rule->text();
    // The tail of the name that is one label longer than the rule's text.
    SplittedDomain tails(name);
    for (size_t i = 0; i + 1 < tails.size(); ++i) {
        if (std::strlen(tails[i + 1]) == rule->length()) return tails[i];
    }
    return nullptr;
}

char const* PublicSuffixes::organization(char const* name) const
{
    char const* suffix = this->suffix(name);
    if (suffix == nullptr) return nullptr;
    size_t length = std::strlen(name), size = std::strlen(suffix);
    // The name itself is a public suffix: no organization.
    if (size + 2 > length) return nullptr;
    char const* start = name + length - size;
    if (start[-1] != '.' || start[-2] == '.') return nullptr;
    char const* label = start - 2;
    while (label > name && label[-1] != '.') --label;
    if (label > name && label - 1 > name && label[-2] == '.') return nullptr; // an empty label in front
    return label;
}

} // namespace Quillmere::Dns
