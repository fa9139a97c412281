#include "mime/auth/authenticationproperty.h"

#include "mime/auth/authenticationkeyword.h"
#include "mime/auth/authenticationtext.h"
#include "mime/auth/authenticationvalue.h"
#include "mime/auth/dkimcharacters.h"
#include "mime/formatting.h"
#include "mime/localpart.h"

#include "filter/result.h"
#include "filter/wordwrap.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::Mime {

namespace {

using AuthenticationText::cfws;

// The length of the domain at the start of the text (the rule of
// AuthenticationDomainPart), or 0 where there is none; without the cost of
// an exception, since most values are no domain.
size_t domainLength(char const* data, size_t size)
{
    size_t p = 0;
    bool dot = false;
    while (p < size && (DkimCharacters::alnum(data[p]) || data[p] == '-' || data[p] == '.')) {
        dot = dot || data[p] == '.';
        ++p;
    }
    if (!dot || data[0] == '.' || data[p - 1] == '.') return 0;
    return p;
}

// A kind 1 value stands bare only where it reads back as the same kind 1
// value: it is made of parameter characters, does not end in a dot (after
// "x." the blank and the next property, "smtp.helo=a@b.example", would read
// on as one address's local part) and does not begin with a domain (bare,
// "r.e" reads back as a domain, and so does the start of "a.b,c").
bool bareValue(std::string const& text)
{
    return Formatting(text.data(), text.size()).param() && (text.empty() || text.back() != '.') &&
           domainLength(text.data(), text.size()) == 0;
}

// A local part stands bare only as a dot-atom, which reads back as itself;
// anything else (a blank, a comma, a dot at an end) is quoted.
bool bareLocal(std::string const& text)
{
    Formatting const form(text.data(), text.size());
    return !text.empty() && form.param() && form.dottedatom();
}

void require(char const* data, size_t size, size_t p, char expected)
{
    if (p == size || data[p] != expected) throw std::runtime_error(std::string("missing ") + expected);
}

} // namespace

AuthenticationProperty::AuthenticationProperty(char const* data, size_t size)
{
    size_t p = cfws(data, size);
    p += AuthenticationKeyword(_ptype, data + p, size - p).consumed();
    p += cfws(data + p, size - p);
    require(data, size, p, '.');
    ++p;
    p += cfws(data + p, size - p);
    p += AuthenticationKeyword(_property, data + p, size - p).consumed();
    p += cfws(data + p, size - p);
    require(data, size, p, '=');
    ++p;
    p += cfws(data + p, size - p);
    p += parse(data + p, size - p, false);
    _consumed = p;
}

AuthenticationProperty::AuthenticationProperty(std::string ptype, std::string property, std::string value)
    : _ptype(std::move(ptype)), _property(std::move(property))
{
    parse(value.data(), value.size(), true);
}

size_t AuthenticationProperty::parse(char const* data, size_t size, bool strict)
{
    _text.clear();

    bool const at = size > 0 && data[0] == '@';

    // An address: a local part, "@" right after it, a domain.
    if (!at) {
        try {
            LocalPart const local(data, size);
            size_t const sign = local.consumed();
            size_t const length = sign < size && data[sign] == '@' ? domainLength(data + sign + 1, size - sign - 1) : 0;
            size_t const end = sign + 1 + length;
            if (length > 0 && (!strict || end == size)) {
                _kind = Address;
                _local = local.value();
                _domain.assign(data + sign + 1, length);
                _value.clear();
                std::string const local = AuthenticationText::writable(_local);
                _text = bareLocal(local) ? local : AuthenticationText::quoted(local);
                _text += '@';
                _text += _domain;
                return end;
            }
        } catch (std::runtime_error const&) {
            // Not an address; the other forms below.
        }
    }

    // "@" and a domain, or a domain alone.
    size_t const length = domainLength(data + at, size - at);
    if (length > 0 && (!strict || at + length == size)) {
        _kind = at ? AtDomain : Domain;
        _domain.assign(data + at, length);
        _local.clear();
        _value.clear();
        _text = at ? "@" + _domain : _domain;
        return at + length;
    }

    _local.clear();
    _domain.clear();
    if (strict) {
        _kind = Plain;
        _value.assign(data, size);
        _text = _value;
        return size;
    }
    // The "@" is part of what must read as a value: it is no token byte, so
    // "@" before no domain fails here instead of being lost.
    std::string value;
    size_t const end = AuthenticationValue(value, data, size).consumed();
    if (end < size && data[end] != ';' && data[end] != '(' && !DkimCharacters::space(data[end])) {
        throw std::runtime_error("not parsable as value");
    }
    _kind = Plain;
    _value = std::move(value);
    _text = _value;
    return end;
}

bool AuthenticationProperty::empty() const
{
    return _kind == Unset || AuthenticationText::writable(_text).empty();
}

size_t AuthenticationProperty::write(Filter::Result* out, Filter::WordWrap* wrap, bool stable) const
{
    if (empty()) return 0;
    size_t total = out->append(_ptype.data(), _ptype.size(), stable);
    total += out->append(".", 1, true);
    total += out->append(_property.data(), _property.size(), stable);
    total += out->append("=", 1, true);
    switch (_kind) {
    case Plain:
        total += AuthenticationText::write(out, wrap, _value, bareValue, stable);
        break;
    case Address:
        total += AuthenticationText::write(out, wrap, _local, bareLocal, stable);
        total += out->append("@", 1, true);
        total += out->append(_domain.data(), _domain.size(), stable);
        break;
    case AtDomain:
        total += out->append("@", 1, true);
        total += out->append(_domain.data(), _domain.size(), stable);
        break;
    default:
        total += out->append(_domain.data(), _domain.size(), stable);
        break;
    }
    return total;
}

size_t AuthenticationProperty::encode(Capabilities const&, Filter::Result* out, bool stable) const
{
    return write(out, nullptr, stable);
}

size_t AuthenticationProperty::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    Filter::WordWrap wrap(out, caps);
    size_t const total = encode(caps, &wrap, stable);
    return total + wrap.flush();
}

size_t AuthenticationProperty::encode(Capabilities const&, Filter::WordWrap* out, bool stable) const
{
    return write(out, out, stable);
}

} // namespace Quillmere::Mime
