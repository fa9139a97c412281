#include "mime/auth/canonicalizedheader.h"

#include "mime/line.h"

#include "filter/string.h"

#include <string>

namespace Quillmere::Mime {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Field names are ASCII; the locale has no say.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

size_t CanonicalizedHeader::Relaxed::append(char const* data, size_t size, bool)
{
    std::string& out = *_target;
    for (size_t i = 0; i < size; ++i) {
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
            if (blank) {
                _state = 3;
            } else {
                out += c;
            }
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
    if (_simple) {
        // Into a text of its own first: a line that cannot be written under
        // the capabilities leaves the header text as it was.
        std::string field;
        {
            Filter::String sink(&field);
            line.encode(_capabilities, static_cast<Filter::Result*>(&sink), false);
        }
        _text += field;
        return;
    }
    std::string field;
    Relaxed sink(&field);
    line.encode(_capabilities, static_cast<Filter::Result*>(&sink), false);
    _text += field;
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
