#include "mime/header.h"

#include "mime/contentdisposition.h"
#include "mime/contentid.h"
#include "mime/contenttransferencoding.h"
#include "mime/contenttype.h"
#include "mime/datetime.h"
#include "mime/empty.h"
#include "mime/emptyline.h"
#include "mime/fatalerror.h"
#include "mime/fieldtable.h"
#include "mime/foldedtext.h"
#include "mime/parseerror.h"

#include "filter/linetracker.h"
#include "filter/memory.h"
#include "filter/mimeheaderdecode.h"
#include "filter/mimeheaderencode.h"
#include "filter/newlineconverter.h"
#include "filter/utf8.h"
#include "filter/wordwrap.h"
#include "toolbox/budget.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Quillmere::Mime {

namespace {

size_t length(char const* text)
{
    return text == nullptr ? 0 : std::strlen(text);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A field name: printable ASCII other than the colon, at least one byte.
bool validName(char const* name)
{
    if (name == nullptr || *name == '\0') return false;
    for (char const* p = name; *p != '\0'; ++p) {
        auto const byte = static_cast<unsigned char>(*p);
        if (byte < 33 || byte > 126 || byte == ':') return false;
    }
    return true;
}

// A value in which every line break (CR LF, LF or a lone CR) is a fold:
// followed by a blank or a tab. Any other break would end the field there
// and start a line of the caller's making.
bool validValue(char const* value)
{
    for (char const* p = value; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n') continue;
        if (p[0] == '\r' && p[1] == '\n') ++p;
        if (!isBlank(p[1])) return false;
    }
    return true;
}

void requireName(char const* name)
{
    if (!validName(name)) {
        throw std::runtime_error("invalid header field name: " + std::string(name == nullptr ? "" : name));
    }
}

// Refuses a value that validValue() refuses. The text names the field after
// its fixed words, so that the caller can tell which of the texts it handed
// over was at fault while callers that match the fixed words still do. A
// name read from a message may hold any byte: those outside printable ASCII
// show as '?'.
void requireValue(std::string_view name, char const* value)
{
    if (validValue(value)) return;
    std::string text = "header field value holds a line break that is not a fold: ";
    for (char c : name) {
        auto const byte = static_cast<unsigned char>(c);
        text += byte > 32 && byte < 127 ? c : '?';
    }
    throw std::runtime_error(text);
}

bool named(Line const& line, char const* name, size_t size)
{
    return line.key().equals(name, size);
}

} // namespace

// ---- Lookups ----

size_t Header::next(size_t from, char const* name, size_t size) const
{
    for (size_t i = from; i < _lines.size(); ++i) {
        if (named(_lines[i], name, size)) return i;
    }
    return _lines.size();
}

Value const& Header::get(char const* name) const
{
    size_t const at = next(0, name, length(name));
    return at < _lines.size() ? _lines[at].value() : empty_value();
}

bool Header::contains(char const* name) const
{
    return next(0, name, length(name)) < _lines.size();
}

bool Header::contains(String const& name) const
{
    return next(0, name.data(), name.size()) < _lines.size();
}

bool Header::contains(Key const& key, Value const& value) const
{
    return std::any_of(_lines.begin(), _lines.end(), [&](Line const& line) {
        return line.key() == key && line.value() == value;
    });
}

std::vector<Value> Header::all(char const* name) const
{
    return all(String(name, length(name)));
}

std::vector<Value> Header::all(String const& name) const
{
    std::vector<Value> values;
    for (Line const& line : _lines) {
        if (named(line, name.data(), name.size())) values.push_back(line.value());
    }
    return values;
}

HeaderIterator Header::find(char const* name) const
{
    return find(String(name, length(name)));
}

HeaderIterator Header::find(String const& name) const
{
    size_t const at = next(0, name.data(), name.size());
    return at < _lines.size() ? HeaderIterator(this, at, name) : end();
}

ReverseHeaderIterator Header::rfind(char const* name) const
{
    return rfind(String(name, length(name)));
}

ReverseHeaderIterator Header::rfind(String const& name) const
{
    for (size_t i = _lines.size(); i > 0; --i) {
        if (named(_lines[i - 1], name.data(), name.size())) {
            return ReverseHeaderIterator(this, _lines.size() - i, name);
        }
    }
    return rend();
}

bool Header::valid() const
{
    return std::all_of(_lines.begin(), _lines.end(), [](Line const& line) { return line.valid(); });
}

bool Header::sevenbit() const
{
    for (Line const& line : _lines) {
        Value const& value = line.value();
        for (size_t i = 0; i < value.size(); ++i) {
            if (static_cast<unsigned char>(value.data()[i]) >= 0x80) return false;
        }
    }
    return true;
}

bool Header::covers(Header const& other) const
{
    return std::all_of(other._lines.begin(), other._lines.end(),
                       [this](Line const& line) { return contains(line.key(), line.value()); });
}

bool Header::multipart() const
{
    Value const& value = get("content-type");
    std::optional<ContentType> const type = ContentType::parse(value.data(), value.size(), true);
    return type && type->type().main("multipart");
}

// ---- Changes ----

Header& Header::remove(char const* name)
{
    size_t const size = length(name);
    std::erase_if(_lines, [name, size](Line const& line) { return named(line, name, size); });
    return *this;
}

Header& Header::remove(size_t index)
{
    _lines.erase(_lines.begin() + static_cast<std::ptrdiff_t>(index));
    return *this;
}

HeaderIterator Header::remove(HeaderIterator const& position)
{
    remove(position.index());
    return HeaderIterator(this, position.index(), position.name());
}

Header& Header::remove(std::function<bool(Line const&)> const& predicate)
{
    std::erase_if(_lines, [&predicate](Line const& line) { return predicate(line); });
    return *this;
}

void Header::clear()
{
    _lines.clear();
    _kept.clear();
    _emptyLine = nullptr;
}

Header& Header::sort(Key const& key, std::function<bool(Value const&, Value const&)> const& before)
{
    std::vector<size_t> positions;
    for (size_t i = 0; i < _lines.size(); ++i) {
        if (_lines[i].key() == key) positions.push_back(i);
    }
    if (positions.empty()) return *this;
    std::vector<size_t> sorted = positions;
    std::sort(sorted.begin(), sorted.end(),
              [&](size_t a, size_t b) { return before(_lines[a].value(), _lines[b].value()); });
    std::vector<Line> const copy = _lines;
    for (size_t i = 0; i < positions.size(); ++i) _lines[positions[i]] = copy[sorted[i]];
    return *this;
}

Header& Header::sort(std::function<bool(Line const&, Line const&)> const& before)
{
    std::sort(_lines.begin(), _lines.end(), before);
    return *this;
}

char const* Header::preserve(char const* data, size_t size)
{
    _kept.push_back(std::make_shared<std::string>(data, size));
    return _kept.back()->data();
}

char const* Header::preserve(Filter::Memory& memory)
{
    size_t const size = memory.size();
    char const* data = memory.data();
    return preserve(data == nullptr ? "" : data, size);
}

// ---- Making field texts ----

char const* Header::encode(Key const& key, HeaderField const& field)
{
    Filter::Memory memory;
    {
        Filter::LineTracker tracker(&memory);
        // The name goes straight onto the line: a wrap would fold in front
        // of a name longer than the fold width and leave the line nameless.
        tracker.append(key.data(), key.size(), true);
        tracker.append(": ", 2, true);
        Filter::WordWrap wrap(&tracker, Capabilities::standard());
        Capabilities const& caps =
            field.encodable(Capabilities::standard()) ? Capabilities::standard() : Capabilities::utf8();
        field.encode(caps, &wrap, true);
        wrap.flush();
    }
    memory.append("\r\n", 2, true);
    return preserve(memory);
}

char const* Header::encode(Key const& key, Value const& value)
{
    return encode(key, value, false);
}

char const* Header::encode(Key const& key, Value const& value, bool text)
{
    // A long text (a subject a template wrote, say) becomes encoded words
    // some times its size, in the chain and again in one piece: the work it
    // is done for looks at its memory with that counted in first.
    if (value.size() >= Toolbox::Budget::largeBlock) Toolbox::Budget::making(8 * uint64_t(value.size()));
    // The text is the caller's: whatever it holds, the field holds UTF-8
    // (as encoded words, which name it, or as 8-bit text), so bytes that are
    // not UTF-8 become U+FFFD first.
    std::string repaired;
    char const* data = value.data();
    size_t size = value.size();
    if (!Filter::Utf8::wellFormed(data, size)) {
        repaired = Filter::Utf8::repaired(data, size);
        data = repaired.data();
        size = repaired.size();
    }
    Filter::Memory memory;
    {
        Filter::NewlineConverter converter(&memory, "\r\n", 2, 0);
        Filter::LineTracker tracker(&converter);
        tracker.append(key.data(), key.size(), true);
        tracker.append(": ", 2, true);
        Filter::WordWrap wrap(&tracker, Capabilities::standard());
        // The caller's own text with "=?" in free text: nothing of it is
        // decoded, and the encoder writes each word holding "=?" as encoded
        // words, so that a reader shows the text and takes no encoded word
        // from it. Text without "=?" holds no encoded word to decode, so it
        // takes the paths below whichever way it came.
        bool const literal = text && FieldTable::unstructured(key) &&
                             std::string_view(data, size).find("=?") != std::string_view::npos;
        if (literal || FieldTable::words(key)) {
            Filter::MimeHeaderEncode encoder(&wrap, wrap.size().chars, Capabilities::standard().limits.chars,
                                             Filter::MimeHeaderEncoding(Filter::MimeHeaderEncoding::Unstructured));
            if (literal) {
                encoder.append(data, size, true);
                encoder.flush();
            } else {
                Filter::MimeHeaderDecode decoder(&encoder, "utf-8");
                decoder.append(data, size, true);
                decoder.flush();
            }
        } else {
            FoldedText::write(&wrap, data, size, true);
        }
        wrap.flush();
    }
    memory.append("\r\n", 2, true);
    return preserve(memory);
}

Line Header::cutLast() const
{
    std::string const& text = *_kept.back();
    // Whatever the value held, it must make exactly one field: a text with a
    // line of its own (or a NUL, where a reader would stop) would add a field
    // or lose its tail.
    try {
        if (text.find('\0') == std::string::npos) {
            Line line(text.data(), text.size());
            if (line.size() == text.size()) return line;
        }
    } catch (std::runtime_error const&) {
    }
    throw std::runtime_error("header field text is not one field");
}

Line Header::make(Key const& key, HeaderField const& field)
{
    encode(key, field);
    return cutLast();
}

Line Header::make(Key const& key, Value const& value, bool text)
{
    encode(key, value, text);
    return cutLast();
}

std::optional<Line> Header::structured(Key const& key, char const* value, bool fixedName)
{
    FieldTable::Row const* row = FieldTable::find(key);
    if (row == nullptr) return std::nullopt;
    try {
        std::unique_ptr<HeaderField> field = row->parse(value, length(value));
        if (fixedName && row->fixedName != nullptr) return make(Key(row->fixedName), *field);
        return make(key, *field);
    } catch (...) {
        // A value its class rejects is stored as plain text.
        return std::nullopt;
    }
}

void Header::replace(Line const& line)
{
    Key const& key = line.key();
    size_t const first = next(0, key.data(), key.size());
    if (first == _lines.size()) {
        _lines.push_back(line);
        return;
    }
    for (size_t i = _lines.size() - 1; i > first; --i) {
        if (_lines[i].key() == key) _lines.erase(_lines.begin() + static_cast<std::ptrdiff_t>(i));
    }
    _lines[first] = line;
}

void Header::insert(Line const& line, bool front)
{
    if (front) {
        _lines.insert(_lines.begin(), line);
    } else {
        _lines.push_back(line);
    }
}

// ---- Setters ----

Header& Header::put(char const* name, char const* value, bool text)
{
    requireName(name);
    if (value == nullptr || *value == '\0') return *this;
    requireValue(name, value);
    Key const key(name);
    std::optional<Line> line = structured(key, value, true);
    if (!line) line.emplace(make(key, Value(value, std::strlen(value)), text));
    replace(*line);
    return *this;
}

Header& Header::add(char const* name, char const* value, bool front, bool text)
{
    if (!validName(name) || value == nullptr || !validValue(value)) return *this;
    Key const key(name);
    try {
        std::optional<Line> line = structured(key, value, false);
        if (!line) line.emplace(make(key, Value(value, std::strlen(value)), text));
        insert(*line, front);
    } catch (...) {
        // Nothing is added; the text made so far stays kept.
    }
    return *this;
}

Header& Header::set(char const* name, char const* value)
{
    return put(name, value, false);
}

Header& Header::append(char const* name, char const* value)
{
    return add(name, value, false, false);
}

Header& Header::prepend(char const* name, char const* value)
{
    return add(name, value, true, false);
}

Header& Header::setText(char const* name, char const* text)
{
    return put(name, text, true);
}

Header& Header::appendText(char const* name, char const* text)
{
    return add(name, text, false, true);
}

Header& Header::set(HeaderIterator const& position, char const* value)
{
    if (position.header() != this) throw std::invalid_argument("iterator of another header");
    if (!position.valid() || value == nullptr || *value == '\0') return *this;
    // The line's own name, as written; its text stays alive with the header.
    Key const key = position.key();
    requireValue(std::string_view(key.data(), key.size()), value);
    std::optional<Line> line = structured(key, value, false);
    if (!line) line.emplace(make(key, Value(value, std::strlen(value)), false));
    _lines[position.index()] = *line;
    return *this;
}

Header& Header::set(char const* name, HeaderField const& field)
{
    requireName(name);
    replace(make(Key(name), field));
    return *this;
}

Header& Header::add(char const* name, HeaderField const& field, bool front)
{
    if (!validName(name)) return *this;
    try {
        insert(make(Key(name), field), front);
    } catch (...) {
        // Nothing is added; the text made so far stays kept.
    }
    return *this;
}

Header& Header::append(char const* name, HeaderField const& field)
{
    return add(name, field, false);
}

Header& Header::prepend(char const* name, HeaderField const& field)
{
    return add(name, field, true);
}

Header& Header::set(HeaderIterator const& position, HeaderField const& field)
{
    if (position.header() != this) throw std::invalid_argument("iterator of another header");
    if (!position.valid()) return *this;
    Key const key = position.key();
    _lines[position.index()] = make(key, field);
    return *this;
}

Header& Header::set(Line const& line)
{
    replace(line);
    return *this;
}

Header& Header::set(DateTime const& field)
{
    return set("Date", static_cast<HeaderField const&>(field));
}

Header& Header::set(ContentID const& field)
{
    return set("Content-ID", static_cast<HeaderField const&>(field));
}

Header& Header::set(ContentType const& field)
{
    return set("Content-Type", static_cast<HeaderField const&>(field));
}

Header& Header::set(ContentDisposition const& field)
{
    return set("Content-Disposition", static_cast<HeaderField const&>(field));
}

Header& Header::set(ContentTransferEncoding const& field)
{
    return set("Content-Transfer-Encoding", static_cast<HeaderField const&>(field));
}

// ---- Writing ----

size_t Header::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    size_t total = 0;
    for (Line const& line : _lines) total += line.encode(caps, out, stable);
    if (_emptyLine != nullptr) return total + out->append(_emptyLine, 2, stable);
    return total + out->append("\r\n", 2, true);
}

// ---- Parsing ----

size_t Header::parse(char const* data, size_t size)
{
    return parse(data, size, true);
}

size_t Header::parse(char const* text)
{
    return parse(text, length(text), false);
}

size_t Header::parse(char const* data, size_t size, bool keepEmptyLine)
{
    if (data == nullptr || size == 0) throw FatalError("Empty header");
    size_t at = 0;
    for (;;) {
        // The usual ends of a block are seen here, without the exception the
        // line parser raises for them.
        if (at == size) return at;
        if (data[at] == '\n') return at + 1;
        if (data[at] == '\r' && at + 1 < size && data[at + 1] == '\n') {
            if (keepEmptyLine) _emptyLine = data + at;
            return at + 2;
        }
        try {
            Line line(data + at, size - at);
            _lines.push_back(line);
            at += line.size();
        } catch (ParseError const& error) {
            at += error.position();
        }
    }
}

} // namespace Quillmere::Mime
