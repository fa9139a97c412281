/*
 * Reads and writes the result of one method. While reading, a single offset p moves through the
 * text, and the readers of keywords, values and properties report how many bytes they took from
 * where they were started. After the result word and the optional reason, properties are read
 * until a ";" or the end; where one throws, a lenient reading goes on from the place
 * AuthenticationText::scan returns. The three encode forms share one write routine, which gets a
 * null WordWrap when the output is not to be folded.
 */
#include "mime/auth/authenticationresult.h"

#include "mime/auth/authenticationkeyword.h"
#include "mime/auth/authenticationtext.h"
#include "mime/auth/authenticationvalue.h"
#include "mime/auth/dkimcharacters.h"
#include "mime/digit.h"
#include "mime/empty.h"
#include "mime/formatting.h"

#include "filter/result.h"
#include "filter/wordwrap.h"

#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Mime {

namespace {

using AuthenticationText::cfws;

// p is an offset into the whole range, and the end is tested before the byte is read.
void require(char const* data, size_t size, size_t p, char expected)
{
    if (p == size || data[p] != expected) throw std::runtime_error(std::string("missing ") + expected);
}

// A reason stands bare when it is made of parameter characters.
bool bareReason(std::string const& text)
{
    // A reason is read back by AuthenticationValue, not as a property, so the domain and trailing
    // dot tests of a property value have no part here.
    return Formatting(text.data(), text.size()).param();
}

// Whether the text starts with the keyword "reason" of a reason. A longer
// keyword ("reasons.x=y"), or the word followed by "." ("reason.x=y"), is
// the type of a property; so is the word alone at the end, which a lenient
// reading then skips as a property that does not read.
bool startsReason(char const* data, size_t size)
{
    // The size test keeps both memcmp and data[6] within the range.
    if (size <= 6 || std::memcmp(data, "reason", 6) != 0) return false;
    if (DkimCharacters::alnum(data[6]) || data[6] == '-') return false;
    size_t const p = 6 + cfws(data + 6, size - 6);
    return p < size && data[p] != '.';
}

} // namespace

// Neither text is checked against the keyword grammar, so callers must pass words that the reading
// constructor would accept.
AuthenticationResult::AuthenticationResult(char const* method, char const* result)
    : _method(method == nullptr ? "" : method), _result(result == nullptr ? "" : result)
{
}

AuthenticationResult::AuthenticationResult(char const* data, size_t size, bool strict)
{
    size_t p = cfws(data, size);
    require(data, size, p, ';');
    ++p;
    p += cfws(data + p, size - p);

    p += AuthenticationKeyword(_method, data + p, size - p).consumed();
    p += cfws(data + p, size - p);
    if (p < size && data[p] == '/') {
        ++p;
        p += cfws(data + p, size - p);
        Digit const version(data + p, size - p);
        // No digits at all, as in "dkim/=pass". Without a "/" the version keeps its default of 1.
        if (version.consumed() == 0) {
            throw std::runtime_error("No method version number provided, while a '/' is present.");
        }
        _version = version.value();
        p += version.consumed();
    }

    p += cfws(data + p, size - p);
    require(data, size, p, '=');
    ++p;
    p += cfws(data + p, size - p);
    p += AuthenticationKeyword(_result, data + p, size - p).consumed();
    p += cfws(data + p, size - p);

    if (startsReason(data + p, size - p)) {
        p += 6;
        p += cfws(data + p, size - p);
        require(data, size, p, '=');
        ++p;
        p += cfws(data + p, size - p);
        size_t const valueAt = p;
        p += AuthenticationValue(_reason, data + p, size - p).consumed();
        p += cfws(data + p, size - p);
        if (p < size && data[p] == '=') {
            // "reason=" without a value: what was read is a property's type.
            _reason.clear();
            // Back to the first byte after "reason=" and its blanks, so that the loop below reads
            // the same text again as a property.
            p = valueAt;
        }
    }

    while (p < size) {
        p += cfws(data + p, size - p);
        // The next result begins.
        if (p == size || data[p] == ';') break;
        // p and _properties change only after the constructor has returned, so a property that
        // throws leaves both as they were and the scan starts at its first byte.
        try {
            AuthenticationProperty property(data + p, size - p);
            p += property.consumed();
            _properties.push_back(std::move(property));
            continue;
        } catch (std::runtime_error const&) {
            // Below: where the result ends, or what is skipped.
        }
        size_t const end = AuthenticationText::scan(data, size, p, true);
        bool const semicolon = end < size && data[end] == ';';
        if (strict) throw std::runtime_error("malformed authentication result");
        // In "; spf=pass bogus smtp.helo=a.example" the word at 11 fails for want of a "."; p
        // moves to the blank at 16, and the next pass reads smtp.helo.
        p = end;
        if (semicolon) break;
    }
    // p stands at the end or on the ";" of the next result, which is left untaken because the
    // reading constructor requires it at its start.
    _consumed = p;
}

std::string const& AuthenticationResult::operator[](char const* name) const
{
    size_t const size = name == nullptr ? 0 : std::strlen(name);
    for (AuthenticationProperty const& property : _properties) {
        std::string const& type = property.ptype();
        std::string const& key = property.property();
        // "smtp.helo" needs 4 + 1 + 4 = 9 bytes. Equal lengths keep the comparisons below inside
        // name; a null name has size 0, which no property matches, so it is never read.
        if (type.size() + 1 + key.size() != size) continue;
        if (strncasecmp(type.data(), name, type.size()) == 0 && name[type.size()] == '.' &&
            strncasecmp(key.data(), name + type.size() + 1, key.size()) == 0) {
            // The reference points into _properties, so a later append may invalidate it.
            return property.text();
        }
    }
    return empty_string();
}

// When wrap is set, it and out are the same object, so pieces sent through either one stay in
// order.
size_t AuthenticationResult::write(Capabilities const& caps, Filter::Result* out, Filter::WordWrap* wrap,
                                   bool stable) const
{
    size_t total = out->append("; ", 2, true);
    total += out->append(_method.data(), _method.size(), stable);
    if (_version != 1) {
        std::string const version = std::to_string(_version);
        total += out->append("/", 1, true);
        // Passed as not stable whatever the caller says, because this string is local and ends
        // with the block.
        total += out->append(version.data(), version.size(), false);
    }
    total += out->append("=", 1, true);
    total += out->append(_result.data(), _result.size(), stable);
    // A reason that would be written empty would not be read back.
    if (!AuthenticationText::writable(_reason).empty()) {
        total += out->append(" reason=", 8, true);
        total += AuthenticationText::write(out, wrap, _reason, bareReason, stable);
    }
    for (AuthenticationProperty const& property : _properties) {
        // Tested before the blank goes out, as encode would write nothing after it.
        if (property.empty()) continue;
        total += out->append(" ", 1, true);
        total += wrap != nullptr ? property.encode(caps, wrap, stable)
                                 : property.encode(caps, out, stable);
    }
    return total;
}

size_t AuthenticationResult::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    return write(caps, out, nullptr, stable);
}

size_t AuthenticationResult::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    Filter::WordWrap wrap(out, caps);
    // Kept apart from the flush below, since the operands of "+" have no fixed order and the flush
    // must come last.
    size_t const total = encode(caps, &wrap, stable);
    return total + wrap.flush();
}

size_t AuthenticationResult::encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const
{
    return write(caps, out, out, stable);
}

} // namespace Quillmere::Mime
