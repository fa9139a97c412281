#include "mime/auth/canonicalizedheader.h"

#include "mime/line.h"

#include "filter/string.h"
#include "toolbox/ascii.h"
#include "toolbox/wordbytes.h"

#include <string>

namespace Quillmere::Mime {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

using Toolbox::Ascii::lower;

// A blank, a tab or a line break: what ends a word of a value.
bool endsWord(char c)
{
    return static_cast<unsigned char>(c) <= ' ' && (isBlank(c) || c == '\r' || c == '\n');
}

// Where the word of a value that starts at `at` ends: its first byte that
// endsWord(), or `size`. Controls inside a word are taken with it.
size_t wordEnd(char const* data, size_t at, size_t size)
{
    for (;;) {
        at = Toolbox::WordBytes::printableEnd(data, at, size);
        if (at == size || endsWord(data[at])) return at;
        ++at;
    }
}

} // namespace

size_t CanonicalizedHeader::Relaxed::append(char const* data, size_t size, bool)
{
    std::string& out = *_target;
    for (size_t i = 0; i < size; ++i) {
        if (_state == 2) {
            // Inside a word of the value every byte up to the next blank or
            // line break is copied as it is: the run goes in at once.
            size_t const end = wordEnd(data, i, size);
            out.append(data + i, end - i);
            i = end;
            if (i == size) break;
        }
        char const c = data[i];
        // Unfolding: a line break leaves nothing behind, and the blank that
        // follows it in a fold counts as white space like any other.
        if (c == '\r' || c == '\n') continue;
        bool const blank = isBlank(c);
        switch (_state) {
        case 0:
            if (blank) break;
            out += lower(c);
            if (c == ':') _state = 1;
            break;
        case 1:
            if (blank) break;
            out += c;
            _state = 2;
            break;
        case 2:
            // Only a blank is left here: the run above took the word.
            _state = 3;
            break;
        default:
            if (blank) break;
            out += ' ';
            out += c;
            _state = 2;
            break;
        }
    }
    return size;
}

CanonicalizedHeader::CanonicalizedHeader(Capabilities const& capabilities, bool simple)
    : _capabilities(capabilities), _simple(simple)
{
}

void CanonicalizedHeader::write(Line const& line)
{
    // Straight into the text: a line that cannot be written under the
    // capabilities is taken out again, leaving the text as it was.
    size_t const before = _text.size();
    try {
        if (_simple) {
            Filter::String sink(&_text);
            line.encode(_capabilities, static_cast<Filter::Result*>(&sink), false);
        } else {
            Relaxed sink(&_text);
            line.encode(_capabilities, static_cast<Filter::Result*>(&sink), false);
        }
    } catch (...) {
        _text.resize(before);
        throw;
    }
}

void CanonicalizedHeader::add(Line const& line)
{
    write(line);
    if (!_simple) _text += "\r\n";
    ++_count;
    _fields.add(std::string(line.key().data(), line.key().size()));
}

void CanonicalizedHeader::add(char const* data, size_t size)
{
    if (_simple) {
        _text.append(data, size);
    } else {
        Relaxed sink(&_text);
        sink.append(data, size, false);
    }
    _text += "\r\n";
    ++_count;
}

void CanonicalizedHeader::close(Line const& line)
{
    size_t const before = _text.size();
    write(line);
    // The field's own line end is no part of the signed text.
    if (_simple && _text.size() >= before + 2 && _text.compare(_text.size() - 2, 2, "\r\n") == 0) {
        _text.resize(_text.size() - 2);
    }
}

void CanonicalizedHeader::close(char const* data, size_t size)
{
    if (_simple) {
        _text.append(data, size);
        return;
    }
    Relaxed sink(&_text);
    sink.append(data, size, false);
}

} // namespace Quillmere::Mime
