#include "mime/line.h"

#include "mime/emptyline.h"
#include "mime/fieldtable.h"
#include "mime/foldedtext.h"
#include "mime/parseerror.h"

#include "filter/linetracker.h"
#include "filter/mimeheaderdecode.h"
#include "filter/mimeheaderencode.h"
#include "filter/newlineconverter.h"
#include "filter/string.h"
#include "filter/wordwrap.h"
#include "toolbox/wordbytes.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace Quillmere::Mime {

namespace {

// The white space of the C locale's isspace().
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

size_t length(char const* text)
{
    return text == nullptr ? 0 : std::strlen(text);
}

bool isHigh(char c)
{
    return static_cast<unsigned char>(c) >= 0x80;
}

bool hasHigh(char const* data, size_t size)
{
    return std::any_of(data, data + size, isHigh);
}

// What decides whether a field's text can be copied as it stands.
struct Shape {
    bool highName = false;
    bool highValue = false;
    // The longest line of the text as the copy writes it (every CR, LF or
    // CR LF a line end), without its line end.
    size_t longest = 0;
    // A CR that the copy would turn into a line end of its own: one followed
    // by neither LF nor a blank or tab (which would make it a fold).
    bool strayCR = false;
};

Shape examine(char const* text, size_t size, size_t nameSize)
{
    Shape shape;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        char const c = text[i];
        if (isHigh(c)) {
            (i < nameSize ? shape.highName : shape.highValue) = true;
        } else if (c == '\r' || c == '\n') {
            shape.longest = std::max(shape.longest, i - start);
            if (c == '\r' && i + 1 < size) {
                char const next = text[i + 1];
                if (next == '\n') {
                    ++i;
                } else if (!isBlank(next)) {
                    shape.strayCR = true;
                }
            }
            start = i + 1;
        }
    }
    shape.longest = std::max(shape.longest, size - start);
    return shape;
}

// The longest run of the text without white space: the longest word that a
// folding writer must put on one line.
size_t longestWord(char const* data, size_t size)
{
    size_t longest = 0;
    size_t run = 0;
    for (size_t i = 0; i < size; ++i) {
        run = isSpace(data[i]) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

std::string nameOf(Key const& key)
{
    return std::string(key.data(), key.size());
}

// Where 8-bit text may not be written, a value with 8-bit bytes that has no
// 7-bit form fails the field instead of leaving the header as it is.
void requireSevenBit(Capabilities const& caps, Key const& key, char const* data, size_t size, char const* reason)
{
    if (caps.eightbit || !hasHigh(data, size)) return;
    std::string message = "header field " + nameOf(key) + " cannot be written as 7-bit text";
    if (reason != nullptr) message += std::string(": ") + reason;
    throw std::runtime_error(message);
}

} // namespace

Line::ExtKey::ExtKey(char const* text, size_t size)
{
    cut(text, size);
}

Line::ExtKey::ExtKey(char const* text)
{
    cut(text, length(text));
}

void Line::ExtKey::cut(char const* text, size_t size)
{
    if (size == 0) throw EmptyLine(text, 0);
    if (text[0] == '\n') throw EmptyLine(text, 1);
    if (size >= 2 && text[0] == '\r' && text[1] == '\n') throw EmptyLine(text, 2);

    // White space before the colon means this is no field: the colon after
    // it (if any) belongs to something else, for instance a folded value.
    bool colonAllowed = true;
    for (size_t i = 0; i < size; ++i) {
        char const c = text[i];
        if (c == '\n') throw ParseError("Missing colon", i + 1);
        if (isSpace(c)) {
            colonAllowed = false;
        } else if (c == ':' && colonAllowed) {
            _data = text;
            _size = i;
            size_t p = i + 1;
            while (p < size && isBlank(text[p])) ++p;
            _prefix = p;
            return;
        }
    }
    throw ParseError("Key cannot be retrieved (no colon)", size);
}

Line::ExtValue::ExtValue(Key const& key, char const* text, size_t size) : _key(&key)
{
    cut(text, size);
}

Line::ExtValue::ExtValue(Key const& key, char const* text) : _key(&key)
{
    cut(text, length(text));
}

void Line::ExtValue::cut(char const* text, size_t size)
{
    size_t p = 0;
    while (p < size && isBlank(text[p])) ++p;
    _data = text + p;
    _size = 0;
    size_t pending = 0;
    while (p < size) {
        if (static_cast<unsigned char>(text[p]) > ' ') {
            // Neither white space nor a line end up to the next byte that
            // is not above a blank: the run counts whole.
            size_t const end = Toolbox::WordBytes::printableEnd(text, p, size);
            _size += pending + (end - p);
            pending = 0;
            p = end;
            continue;
        }
        char const c = text[p++];
        if (c == '\n') {
            // A line end followed by a blank or a tab is a fold.
            if (p == size || !isBlank(text[p])) break;
            ++pending;
        } else if (isSpace(c)) {
            ++pending;
        } else {
            _size += pending + 1;
            pending = 0;
        }
    }
    _rest = p;
}

Line::Line(char const* text, size_t size)
    : String(text, 0), _key(text, size), _value(_key, text + _key.prefix(), size - _key.prefix())
{
    _size = _key.prefix() + _value.rest();
}

Line::Line(char const* text) : Line(text, length(text)) {}

Line::Line(Line const& that) : String(that), Encodable(that), _key(that._key), _value(that._value)
{
    _value._key = &_key;
}

Line& Line::operator=(Line const& that)
{
    String::operator=(that);
    _key = that._key;
    _value = that._value;
    _value._key = &_key;
    return *this;
}

void Line::set(char const* text)
{
    *this = Line(text);
}

void Line::set(char const* text, size_t size)
{
    *this = Line(text, size);
}

size_t Line::ExtKey::encode(Capabilities const&, Filter::LineLength* out, bool stable) const
{
    if (_prefix > 0) return out->append(_data, _prefix, stable);
    size_t total = out->append(_data, _size, stable);
    return total + out->append(": ", 2, true);
}

bool Line::ExtValue::awkward(Capabilities const& caps) const
{
    return (!caps.eightbit && hasHigh(_data, _size)) || longestWord(_data, _size) + 1 > caps.limits.bytes;
}

size_t Line::ExtValue::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    Key const& key = *_key;
    size_t total = 0;
    if (FieldTable::Row const* row = FieldTable::find(key)) {
        bool const address = row->form == FieldTable::Form::Mailbox || row->form == FieldTable::Form::Mailboxes;
        // The address fields fold their own text anew when it does not parse.
        std::optional<Filter::WordWrap> wrap;
        if (address) wrap.emplace(out, caps);
        try {
            std::unique_ptr<HeaderField> field = row->parse(_data, _size);
            // A value that cannot be written under `caps` is refused before
            // anything of it is written.
            if (!field->encodable(caps)) throw std::runtime_error("value has no form for these capabilities");
            // The parsed object is a temporary: its own texts are not stable.
            switch (row->form) {
            case FieldTable::Form::Mailbox:
                total += field->encode(caps, &*wrap, false);
                break;
            case FieldTable::Form::Mailboxes:
                total += field->encode(caps, static_cast<Filter::LineLength*>(&*wrap), false);
                break;
            case FieldTable::Form::LineLength:
                total += field->encode(caps, out, false);
                break;
            case FieldTable::Form::Result:
                total += field->encode(caps, static_cast<Filter::Result*>(out), false);
                break;
            }
        } catch (std::exception const& error) {
            requireSevenBit(caps, key, _data, _size, error.what());
            if (address) {
                total += FoldedText::write(&*wrap, _data, _size, stable);
            } else {
                Filter::NewlineConverter converter(out, "\r\n", 2, 0);
                total += converter.process(_data, _size, stable);
            }
        }
        if (wrap) total += wrap->flush();
    } else if (FieldTable::words(key) || (awkward(caps) && !FieldTable::structured(key))) {
        // Free text that cannot stand as it is becomes encoded words (which
        // also cut a word too long for a line).
        try {
            Filter::MimeHeaderEncode encoder(out, out->size().chars, caps.limits.chars,
                                             Filter::MimeHeaderEncoding(Filter::MimeHeaderEncoding::Unstructured));
            Filter::MimeHeaderDecode decoder(&encoder, "utf-8");
            total += decoder.append(_data, _size, stable);
            total += decoder.flush();
        } catch (...) {
            out->append("\r\n", 2, true);
            throw;
        }
    } else {
        // A structured field has no form with encoded words: 8-bit text in
        // it fails here, and a word too long for a line fails the line.
        requireSevenBit(caps, key, _data, _size, nullptr);
        Filter::WordWrap wrap(out, caps);
        total += FoldedText::write(&wrap, _data, _size, stable);
        total += wrap.flush();
    }
    return total + out->append("\r\n", 2, true);
}

size_t Line::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    Shape const shape = examine(_data, _size, _key.size());
    if (shape.highName && !caps.eightbit) {
        throw std::runtime_error("header field name " + nameOf(_key) + " cannot be written as 7-bit text");
    }
    bool const copy = shape.longest <= caps.limits.bytes && !shape.strayCR &&
                      (shape.highValue ? caps.eightbit && caps.limits.bytes >= Capabilities::standard().limits.bytes
                                       : caps.limits.chars >= Capabilities::standard().limits.chars &&
                                             !(caps.eightbit && caps.reencode));
    if (copy) {
        Filter::NewlineConverter converter(out, "\r\n", 2, 0);
        size_t total = converter.process(_data, _size, stable);
        // The last field of a block that ended with its text has no line
        // end; without one the empty line after it would only end the field.
        bool const ended = _size > 0 && (_data[_size - 1] == '\n' || _data[_size - 1] == '\r');
        return ended ? total : total + out->append("\r\n", 2, true);
    }

    // Re-encoded into a text of its own first, so that a field that cannot
    // be written under `caps` leaves nothing half written behind.
    std::string text;
    {
        Filter::String sink(&text);
        Filter::LineTracker tracker(&sink);
        _key.encode(caps, &tracker, false);
        _value.encode(caps, &tracker, false);
    }
    // Whatever the value held, what is written is one field: a line end in
    // it is a fold.
    try {
        if (Line(text.data(), text.size()).size() != text.size()) throw std::runtime_error("more than one line");
    } catch (std::runtime_error const&) {
        throw std::runtime_error("header field " + nameOf(_key) + " cannot be written as one field");
    }
    Shape const written = examine(text.data(), text.size(), 0);
    if (written.highValue && !caps.eightbit) requireSevenBit(caps, _key, text.data(), text.size(), nullptr);
    if (written.longest > caps.limits.bytes) {
        throw std::runtime_error("header field " + nameOf(_key) + " has a line longer than " +
                                 std::to_string(caps.limits.bytes) + " bytes");
    }
    return out->append(text.data(), text.size(), false);
}

bool Line::valid() const
{
    FieldTable::Row const* row = FieldTable::find(_key);
    if (row == nullptr) return true;
    try {
        row->parse(_value.data(), _value.size());
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace Quillmere::Mime
