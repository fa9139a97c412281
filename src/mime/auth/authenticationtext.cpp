#include "mime/auth/authenticationtext.h"

#include "mime/auth/dkimcharacters.h"
#include "mime/mess.h"
#include "mime/whitespace.h"

#include "filter/result.h"
#include "filter/wordwrap.h"

namespace Quillmere::Mime::AuthenticationText {

size_t cfws(char const* data, size_t size)
{
    return Whitespace(data, size, true).consumed();
}

size_t scan(char const* data, size_t size, size_t from, bool atSpace)
{
    size_t p = from;
    while (p < size) {
        char const c = data[p];
        if (c == ';' || (atSpace && DkimCharacters::space(c))) return p;
        size_t const taken = Mess::item(data + p, size - p);
        if (taken == 0) return size;
        p += taken;
    }
    return size;
}

std::string writable(std::string const& text)
{
    std::string result = text;
    std::erase_if(result, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return result;
}

std::string quoted(std::string const& text)
{
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') continue;
        // A bare tab, vertical tab or form feed in quotes reads back as a
        // blank; as a quoted pair it reads back as itself.
        if (c == '\\' || c == '"' || c == '\t' || c == '\v' || c == '\f') result += '\\';
        result += c;
    }
    result += '"';
    return result;
}

size_t write(Filter::Result* out, Filter::WordWrap* wrap, std::string const& text,
             bool (*bare)(std::string const&), bool stable)
{
    std::string const kept = writable(text);
    if (bare(kept)) {
        // Only the caller's own bytes are stable: a copy with bytes left out
        // goes when this returns, so the sink must copy it.
        if (kept.size() == text.size()) return out->append(text.data(), text.size(), stable);
        return out->append(kept.data(), kept.size(), false);
    }
    std::string const form = quoted(kept);
    if (wrap != nullptr) return wrap->literal(form.data(), form.size(), false);
    return out->append(form.data(), form.size(), false);
}

} // namespace Quillmere::Mime::AuthenticationText
