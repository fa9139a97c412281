#include "mime/displayname.h"

#include "mime/atom.h"
#include "mime/formatting.h"
#include "mime/quotedstring.h"
#include "mime/whitespace.h"

#include "filter/mimeheaderencode.h"
#include "filter/mimeword.h"
#include "filter/string.h"
#include "filter/wordwrap.h"

#include <algorithm>
#include <cstring>

namespace Quillmere::Mime {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The bytes at which the stretch measure cuts a text.
bool isBreak(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Encoded words without a line width: only their own length is limited.
constexpr size_t Unlimited = 2147483647;

// The longest stretch without white space of a name while it is parsed.
class Stretch {
public:
    // A plain atom or a dot: the stretch starts anew with it.
    void restart(size_t size)
    {
        _run = size;
        raise(_run);
    }

    // Text appended from a quoted string or an encoded word. Its first
    // piece continues the stretch before it; with no white space in it,
    // it continues it only when `extend` (an encoded word after another).
    void add(char const* text, size_t size, bool extend)
    {
        char const* end = text + size;
        char const* cut = std::find_if(text, end, isBreak);
        if (cut == end) {
            _run = size + (extend ? _run : 0);
            raise(_run);
            return;
        }
        raise(_run + static_cast<size_t>(cut - text));
        while (cut != end) {
            char const* start = cut + 1;
            cut = std::find_if(start, end, isBreak);
            _run = static_cast<size_t>(cut - start);
            raise(_run);
        }
    }

    size_t longest() const { return _longest; }

private:
    void raise(size_t size) { _longest = std::max(_longest, size); }

    size_t _run = 0;
    size_t _longest = 0;
};

bool hasControl(std::string const& text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// True when the text holds "=?" anywhere: bare or quoted, readers would
// take an encoded word from it (inside quotes and in the middle of a word
// too, and on across blanks up to the next "?="). Only encoded words of
// its own read back as the text.
bool looksEncoded(std::string const& text)
{
    return text.find("=?") != std::string::npos;
}

} // namespace

DisplayName::DisplayName(char const* data, size_t size)
{
    Stretch stretch;
    size_t p = 0;
    // White space or a comment stood since the last word.
    bool spaced = false;
    bool lastEncoded = false;
    while (p < size) {
        size_t const blank = Whitespace(data + p, size - p, true).consumed();
        if (blank > 0) {
            spaced = true;
            p += blank;
            if (p == size) break;
        }
        char const c = data[p];
        if (c == '"') {
            QuotedString quoted(data + p, size - p);
            if (spaced && !_value.empty()) _value += ' ';
            stretch.add(quoted.value().data(), quoted.value().size(), false);
            _value += quoted.value();
            p += quoted.consumed();
            lastEncoded = false;
        } else if (c == '.') {
            if (spaced && !_value.empty()) _value += ' ';
            _value += '.';
            ++p;
            stretch.restart(1);
            lastEncoded = false;
        } else {
            Atom atom(data + p, size - p, false);
            if (atom.size() == 0) break;
            p += atom.consumed();
            Filter::MimeWord word(atom.data(), atom.size(), false);
            if (word.encoded()) {
                // RFC 2047: the white space between two encoded words is not
                // part of the text.
                if (spaced && !lastEncoded && !_value.empty()) _value += ' ';
                size_t const start = _value.size();
                {
                    Filter::String sink(&_value);
                    word.write("utf-8", &sink);
                }
                stretch.add(_value.data() + start, _value.size() - start, lastEncoded);
                lastEncoded = true;
            } else {
                if ((spaced || lastEncoded) && !_value.empty()) _value += ' ';
                _value.append(atom.data(), atom.size());
                stretch.restart(atom.size());
                lastEncoded = false;
            }
        }
        spaced = false;
    }
    _consumed = p;
    _longest = stretch.longest();
}

DisplayName::DisplayName(Internal const& text)
{
    _value.reserve(text.size());
    bool lastSpace = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char const c = text.data()[i];
        bool const space = isSpace(c);
        if (!space) {
            _value += c;
        } else if (!lastSpace) {
            _value += ' ';
        }
        lastSpace = space;
    }
}

DisplayName::Form DisplayName::form(Capabilities const& caps, bool folding) const
{
    if (hasControl(_value) || looksEncoded(_value)) return Form::Encoded;
    Formatting const formatting(_value.data(), _value.size());
    if (!formatting.ascii() && !caps.eightbit) return Form::Encoded;
    size_t const width = caps.limits.chars > 3 ? caps.limits.chars - 3 : 0;
    if (folding && _longest >= width) return Form::Encoded;
    if (formatting.phrase()) return Form::Bare;
    return Form::Quoted;
}

size_t DisplayName::quote(Filter::Result* out, bool stable) const
{
    size_t total = out->append("\"", 1, true);
    char const* run = _value.data();
    char const* end = run + _value.size();
    for (char const* p = run; p != end; ++p) {
        if (*p != '\\' && *p != '"') continue;
        total += out->append(run, static_cast<size_t>(p - run), stable);
        total += out->append('\\');
        run = p;
    }
    total += out->append(run, static_cast<size_t>(end - run), stable);
    total += out->append("\"", 1, true);
    return total;
}

size_t DisplayName::quote(Filter::WordWrap* out, bool stable) const
{
    size_t total = out->append("\"", 1, true);
    char const* run = _value.data();
    char const* end = run + _value.size();
    char const* p = run;
    while (p != end) {
        if (*p == '\\' || *p == '"') {
            total += out->append(run, static_cast<size_t>(p - run), stable);
            total += out->append('\\');
            run = p++;
            continue;
        }
        if (*p != ' ' || p + 1 == end || p[1] != ' ') {
            ++p;
            continue;
        }
        char const* blanks = p;
        while (p != end && *p == ' ') ++p;
        total += out->append(run, static_cast<size_t>(blanks - run), stable);
        total += out->literal(blanks, static_cast<size_t>(p - blanks), stable);
        run = p;
    }
    total += out->append(run, static_cast<size_t>(end - run), stable);
    total += out->append("\"", 1, true);
    return total;
}

size_t DisplayName::encodeWords(Filter::Result* out, size_t used, size_t width, bool stable) const
{
    Filter::MimeHeaderEncode encoder(out, used, width, Filter::MimeHeaderEncoding(Filter::MimeHeaderEncoding::Phrase));
    size_t total = encoder.append(_value.data(), _value.size(), stable);
    return total + encoder.flush();
}

size_t DisplayName::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    if (_value.empty()) return 0;
    switch (form(caps, false)) {
    case Form::Bare: return out->append(_value.data(), _value.size(), stable);
    case Form::Quoted: return quote(out, stable);
    case Form::Encoded: break;
    }
    return encodeWords(out, 0, Unlimited, stable);
}

size_t DisplayName::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    if (_value.empty()) return 0;
    Form const chosen = form(caps, true);
    if (chosen == Form::Encoded) return encodeWords(out, out->size().chars, caps.limits.chars, stable);
    Filter::WordWrap wrap(out, caps);
    size_t total = chosen == Form::Bare ? wrap.append(_value.data(), _value.size(), stable) : quote(&wrap, stable);
    return total + wrap.flush();
}

size_t DisplayName::encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const
{
    if (_value.empty()) return 0;
    switch (form(caps, true)) {
    case Form::Bare: return out->append(_value.data(), _value.size(), stable);
    case Form::Quoted: return quote(out, stable);
    case Form::Encoded: break;
    }
    return encodeWords(out, out->size().chars, caps.limits.chars, stable);
}

} // namespace Quillmere::Mime
