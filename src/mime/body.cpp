#include "mime/body.h"

#include "mime/header.h"
#include "mime/object.h"
#include "mime/parseerror.h"
#include "mime/part.h"
#include "mime/separator.h"
#include "mime/translator.h"

#include "filter/count.h"
#include "filter/filter.h"
#include "toolbox/blockbytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Quillmere::Mime {

namespace {

// How deep multipart bodies are read. Each level is a frame of recursion
// (an object reading its body reading its parts), so hostile text could
// otherwise nest deep enough to overflow the stack; real mail nests a few
// levels.
constexpr int maximumDepth = 100;

thread_local int depth = 0;

// Counts one level of reading for as long as it lives.
class Level {
public:
    Level()
    {
        if (depth >= maximumDepth) throw std::runtime_error("multipart nesting too deep");
        ++depth;
    }
    Level(Level const&) = delete;
    Level& operator=(Level const&) = delete;
    ~Level() { --depth; }
};

bool hasHigh(char const* data, size_t size)
{
    return std::any_of(data, data + size, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

bool hasHigh(String const& text)
{
    return hasHigh(text.data(), text.size());
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The first LF at or after `from` whose next byte is `first`, or `size` when
// none is (an LF that ends the bytes has no next byte here).
size_t lineStart(char const* data, size_t from, size_t size, char first)
{
    size_t i = from;
    namespace Blocks = Toolbox::BlockBytes;
    Blocks::Block const start = Blocks::splat(static_cast<unsigned char>(first));
    for (; i + 17 <= size; i += 16) {
        Blocks::Block const ends = Blocks::bytesOf(Blocks::load(data + i), '\n');
        unsigned const mask = Blocks::mask(ends & Blocks::bytesOf(Blocks::load(data + i + 1), start));
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    for (; i + 1 < size; ++i) {
        if (data[i] == '\n' && data[i + 1] == first) return i;
    }
    return size;
}

// The stage through which the preamble and each part of a multipart body
// are written. It passes everything on unchanged, refuses a line that a
// reader would take for one of the body's delimiter lines (the rule of
// Part: the pattern at the start of a line, an optional "--", blanks and
// the line end), and writes the CR LF before the delimiter after each
// text.
class DelimiterGuard final : public Filter::Filter {
public:
    DelimiterGuard(Result* next, std::string const& pattern) : Filter(next), _pattern(pattern) {}

    using Filter::append;
    using Filter::process;

    size_t append(char const* data, size_t size, bool stable) override { return process(data, size, stable); }

    // Passes the bytes on, up to a delimiter line: from there on nothing is
    // passed, and finish() throws. (The last bytes of a part come from the
    // destructors of its stages, where nothing may throw.)
    size_t process(char const* data, size_t size, bool stable) override
    {
        if (size == 0 || _found) return 0;
        if (!scan(data, size)) {
            _found = true;
            return 0;
        }
        _atLineStart = data[size - 1] == '\n';
        return _next->append(data, size, stable);
    }

    // Ends the text written since the last call. Throws std::runtime_error
    // when it held a delimiter line, also one that its last line makes with
    // the line end after it. Then writes CR LF: with `always` in any case
    // (the text is content in full, the CR LF the delimiter's own); else
    // only where the last line has no line end (a text read up to a
    // delimiter line holds the CR LF before that line already).
    size_t finish(bool always)
    {
        if (_found || _state == AfterPattern || _state == AfterDashes || _state == Padding) {
            throw std::runtime_error("a part holds a delimiter line of its multipart body: " + _pattern);
        }
        _state = Matching;
        _matched = 0;
        if (_atLineStart && !always) return 0;
        _atLineStart = true;
        return _next->append("\r\n", 2, true);
    }

private:
    enum State { Matching, AfterPattern, AfterDash, AfterDashes, Padding, Skipping };

    // Follows the lines of the text; false at a delimiter line.
    bool scan(char const* data, size_t size)
    {
        size_t i = 0;
        while (i < size) {
            char const c = data[i];
            switch (_state) {
            case Skipping: {
                // Only a line that begins with the pattern's first byte can
                // be a delimiter line; others are passed over whole (base64
                // has no such line at all).
                size_t const lf = lineStart(data, i, size, _pattern[0]);
                if (lf == size) {
                    // A line may begin with the next call.
                    if (data[size - 1] == '\n') {
                        _state = Matching;
                        _matched = 0;
                    }
                    return true;
                }
                i = lf + 1;
                _state = Matching;
                _matched = 0;
                break;
            }
            case Matching:
                if (c != _pattern[_matched]) {
                    _state = Skipping;
                    break;
                }
                ++i;
                if (++_matched == _pattern.size()) _state = AfterPattern;
                break;
            case AfterDash:
                if (c != '-') {
                    _state = Skipping;
                    break;
                }
                ++i;
                _state = AfterDashes;
                break;
            case AfterPattern:
                if (c == '-') {
                    ++i;
                    _state = AfterDash;
                    break;
                }
                [[fallthrough]];
            case AfterDashes:
            case Padding:
                if (c == '\r' || c == '\n') return false;
                if (!isBlank(c)) {
                    _state = Skipping;
                    break;
                }
                ++i;
                _state = Padding;
                break;
            }
        }
        return true;
    }

    std::string const& _pattern;
    State _state = Matching;
    size_t _matched = 0;
    bool _atLineStart = true;
    bool _found = false;
};

// Writes a delimiter line made anew; a closing one without its CR LF when
// `end` is false (see Boundary::encode).
size_t fresh(Filter::Result* result, Separator const& separator, bool last, bool end)
{
    std::string const& pattern = separator.pattern();
    size_t total = result->append(pattern.data(), pattern.size(), false);
    if (!last) return total + result->append("\r\n", 2, true);
    return total + (end ? result->append("--\r\n", 4, true) : result->append("--", 2, true));
}

// Writes a stored delimiter line when it belongs to the separator, else
// one made anew.
size_t delimiter(Filter::Result* result, Separator const& separator, Boundary const& stored, bool last, bool stable,
                 bool end)
{
    if (stored == separator) return stored.encode(result, last, stable, end);
    return fresh(result, separator, last, end);
}

} // namespace

Body::Body(Header const* header, char const* data, size_t size)
    : String(data, size), _header(header), _encoding(ContentTransferEncoding::extract(*header))
{
    if (_header->multipart()) split();
}

Body::Body(Header const* header, Body const& other)
    : String(other), Encodable(other), _header(header), _preamble(other._preamble), _epilogue(other._epilogue),
      _parts(other._parts), _encoding(other._encoding), _delimited(other._delimited)
{
}

Body::Body(Header const* header, Body&& other)
    : String(other), Encodable(other), _header(header), _preamble(std::move(other._preamble)),
      _epilogue(std::move(other._epilogue)), _parts(std::move(other._parts)), _encoding(other._encoding),
      _delimited(other._delimited)
{
    other._parts.clear();
}

Body::~Body() = default;

void Body::split()
{
    Level const level;
    Separator const separator(*_header);
    char const* data = _data;
    size_t const size = _size;

    size_t at = 0;
    bool closed = false;
    try {
        Part const first(separator, data, size);
        _preamble = std::make_shared<Preamble>(first);
        at = first.end();
        closed = first.last();
    } catch (ParseError const&) {
        // No delimiter at all: the text is all preamble.
        if (size > 0) _preamble = std::make_shared<Preamble>(Part(data, size));
        return;
    }
    while (!closed && at < size) {
        try {
            Part const part(separator, data + at, size - at);
            _parts.push_back(std::make_shared<Object>(part));
            at += part.end();
            closed = part.last();
        } catch (ParseError const&) {
            // A last part that no delimiter ends is still a part.
            _parts.push_back(std::make_shared<Object>(Part(data + at, size - at)));
            at = size;
        }
        Body& body = _parts.back()->body();
        body._delimited = true;
    }
    if (at < size) _epilogue = std::make_shared<Epilogue>(data + at, size - at);
}

Body& Body::preamble(char const* data, size_t size)
{
    _preamble = std::make_shared<Preamble>(data, size);
    return *this;
}

Body& Body::preamble(char const* text)
{
    if (text == nullptr) {
        _preamble.reset();
        return *this;
    }
    return preamble(text, std::strlen(text));
}

Body& Body::epilogue(char const* data, size_t size)
{
    _epilogue = std::make_shared<Epilogue>(data, size);
    return *this;
}

Body& Body::epilogue(char const* text)
{
    if (text == nullptr) {
        _epilogue.reset();
        return *this;
    }
    return epilogue(text, std::strlen(text));
}

Preamble const& Body::preamble() const
{
    return _preamble ? *_preamble : empty_preamble();
}

Epilogue const& Body::epilogue() const
{
    return _epilogue ? *_epilogue : empty_epilogue();
}

bool Body::empty() const
{
    return !_preamble && !_epilogue && _parts.empty() && _size == 0;
}

Body& Body::append(Object const& object)
{
    _parts.push_back(std::make_shared<Object>(object));
    return *this;
}

Body& Body::append(Object&& object)
{
    _parts.push_back(std::make_shared<Object>(std::move(object)));
    return *this;
}

Body& Body::prepend(Object const& object)
{
    _parts.push_front(std::make_shared<Object>(object));
    return *this;
}

Body& Body::prepend(Object&& object)
{
    _parts.push_front(std::make_shared<Object>(std::move(object)));
    return *this;
}

Body& Body::append(std::shared_ptr<Object> part)
{
    _parts.push_back(std::move(part));
    return *this;
}

Body& Body::prepend(std::shared_ptr<Object> part)
{
    _parts.push_front(std::move(part));
    return *this;
}

Body& Body::remove(std::function<bool(std::shared_ptr<Object> const&)> const& predicate)
{
    std::erase_if(_parts, [&predicate](std::shared_ptr<Object> const& part) { return predicate(part); });
    return *this;
}

void Body::clear()
{
    _preamble.reset();
    _epilogue.reset();
    _parts.clear();
    _encoding = ContentTransferEncoding(ContentTransferEncoding::SevenBit);
    _data = nullptr;
    _size = 0;
    _delimited = false;
}

void Body::swap(Body& other)
{
    std::swap(_data, other._data);
    std::swap(_size, other._size);
    std::swap(_parts, other._parts);
    std::swap(_encoding, other._encoding);
    std::swap(_delimited, other._delimited);
}

void Body::decode(Filter::Result* result) const
{
    // Held as binary it is its own decoded form: the translator would end
    // it with a line end that is no part of the content.
    if (_encoding.code() == ContentTransferEncoding::Binary) {
        result->append(_data, _size, false);
        return;
    }
    Translator translator(_encoding, ContentTransferEncoding::Binary, result);
    translator.append(_data, _size, false);
}

bool Body::eightbit() const
{
    if (_header->multipart()) {
        if (hasHigh(preamble()) || hasHigh(epilogue())) return true;
        return std::any_of(_parts.begin(), _parts.end(), [](std::shared_ptr<Object> const& part) {
            return part->header().eightbit() || part->body().eightbit();
        });
    }
    int const code = _encoding.code();
    return (code == ContentTransferEncoding::EightBit || code == ContentTransferEncoding::Binary) && hasHigh(*this);
}

bool Body::encodable(Capabilities const& caps) const
{
    if (caps.eightbit) return true;
    if (!_header->multipart()) return caps.compatible(ContentTransferEncoding(*_header));
    if (hasHigh(preamble()) || hasHigh(epilogue())) return false;
    return std::all_of(_parts.begin(), _parts.end(),
                       [&caps](std::shared_ptr<Object> const& part) { return part->encodable(caps); });
}

bool Body::valid() const
{
    if (_header->multipart()) return Separator::parse(*_header).has_value();
    return _parts.empty() && !_epilogue && !_preamble;
}

size_t Body::encode(Capabilities const& caps, Filter::Result* result, bool stable) const
{
    return write(caps, result, stable, true);
}

size_t Body::write(Capabilities const& caps, Filter::Result* result, bool stable, bool end) const
{
    if (!_header->multipart()) {
        Translator translator(_encoding, ContentTransferEncoding(*_header), result, end);
        return translator.append(_data, _size, stable);
    }

    Separator const separator(*_header);
    size_t const n = _parts.size();
    // As content, the closing line leaves its CR LF to what follows it: the
    // epilogue (which it then begins), or the outer delimiter.
    bool const closingEnd = end || _epilogue;
    DelimiterGuard guard(result, separator.pattern());
    size_t total = 0;
    if (_preamble) {
        bool const read = _preamble->read();
        total += _preamble->encode(caps, &guard, stable, read);
        total += guard.finish(!read);
        total += delimiter(result, separator, _preamble->boundary(), n == 0, stable, n != 0 || closingEnd);
    } else {
        total += fresh(result, separator, n == 0, n != 0 || closingEnd);
    }
    for (size_t j = 0; j < n; ++j) {
        Object const& part = *_parts[j];
        Body const& body = part.body();
        if (body._delimited) {
            total += part.encode(caps, &guard, stable);
            total += guard.finish(false);
        } else {
            // The header and the body as Object::encode() writes them, the
            // body as content.
            total += part.header().encode(caps, &guard, stable);
            total += body.write(caps, &guard, stable, false);
            total += guard.finish(true);
        }
        bool const last = j + 1 == n;
        total += delimiter(result, separator, part.boundary(), last, stable, !last || closingEnd);
    }
    if (_epilogue) total += _epilogue->encode(caps, result, stable, end);
    return total;
}

} // namespace Quillmere::Mime
