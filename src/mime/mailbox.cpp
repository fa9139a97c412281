/*
 * Reads and writes one mailbox. Parsing tries a name first; whether "<" follows it decides if the
 * address starts behind that bracket or back at offset 0. The writers have the address refuse
 * unsuitable capabilities before the first byte goes out, then choose between the bare address and
 * the bracketed form.
 */
#include "mime/mailbox.h"

#include "mime/internal.h"
#include "mime/whitespace.h"

#include "filter/wordwrap.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::Mime {

namespace {

// Whether "<" follows the name.
bool opens(DisplayName const& name, char const* data, size_t size)
{
    return name.consumed() < size && data[name.consumed()] == '<';
}

// Where the address starts: after "<", or at the start of the text when
// the name was only a trial.
size_t addressStart(DisplayName const& name, char const* data, size_t size)
{
    return opens(name, data, size) ? name.consumed() + 1 : 0;
}

} // namespace

// The initializers of _open and _address read _name, so _name must stay declared first.
Mailbox::Mailbox(char const* data, size_t size, bool strict)
    : _name(data, size),
      _open(opens(_name, data, size)),
      _address(data + addressStart(_name, data, size), size - addressStart(_name, data, size), false)
{
    // With "<" at offset 4 in "Bob <a@b>", the address starts at 5; if it takes 3 bytes, `after`
    // is 8, where ">" stands.
    size_t const after = addressStart(_name, data, size) + _address.consumed();
    if (_open.present()) {
        _close = Optional(after < size && data[after] == '>');
    } else {
        // These bytes were read again as the address; keeping the name would make consumed() count
        // them twice.
        _name = DisplayName();
    }
    // _close is looked for only after "<", so this catches a missing ">", not a stray one.
    if (_open.present() != _close.present()) throw std::runtime_error("unmatched '<' and '>' brackets");
    // RFC 5322 allows white space and comments after the angle brackets.
    if (_close.present()) _trailing = Whitespace(data + after + 1, size - after - 1, true).consumed();
    // consumed() is complete only here, once _close and _trailing are set.
    if (strict && consumed() < size) throw std::runtime_error("Did not manage to process all the input");
}

Mailbox::Mailbox(char const* name, size_t nameSize, char const* address, size_t addressSize)
    : _name(Internal(name, nameSize)), _address(address, addressSize, true)
{
}

size_t Mailbox::consumed() const
{
    return _name.consumed() + _open.consumed() + _address.consumed() + _close.consumed() + _trailing;
}

template <typename Output>
size_t Mailbox::encodeAddress(Capabilities const& caps, Output* out, bool stable) const
{
    size_t total = out->append(" <", 2, true);
    total += _address.encode(caps, out, stable);
    return total + out->append(">", 1, true);
}

size_t Mailbox::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    _address.requireEncodable(caps);
    // The name decides, not _open: an address read in brackets with an empty name is written
    // without them.
    if (_name.value().empty()) return _address.encode(caps, out, stable);
    size_t total = _name.encode(caps, out, stable);
    return total + encodeAddress(caps, out, stable);
}

size_t Mailbox::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    _address.requireEncodable(caps);
    if (_name.value().empty()) return _address.encode(caps, static_cast<Filter::Result*>(out), stable);
    Filter::WordWrap wrap(out, caps);
    // The pointer type selects the WordWrap overload, so this does not call itself.
    size_t total = encode(caps, &wrap, stable);
    return total + wrap.flush();
}

size_t Mailbox::encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const
{
    _address.requireEncodable(caps);
    if (_name.value().empty()) return _address.encode(caps, out, stable);
    size_t total = _name.encode(caps, out, stable);
    return total + encodeAddress(caps, out, stable);
}

bool Mailbox::encodable(Capabilities const& caps) const
{
    return _address.encodable(caps);
}

} // namespace Quillmere::Mime
