/*
 * Parses one recipient entry and writes it back. The constructor first tries the text as a group
 * name; without a colon after it, the text is parsed again as a mailbox. Writing checks the
 * members' addresses first, then sends the entry to a plain output or through a word wrap.
 */
#include "mime/target.h"

#include "mime/delimdetector.h"
#include "mime/mess.h"
#include "mime/whitespace.h"

#include "filter/wordwrap.h"

#include <stdexcept>

namespace Quillmere::Mime {

Target::Target(char const* data, size_t size, bool strict) : _name(data, size)
{
    size_t p = _name.consumed();
    // A colon with no name before it does not open a group; such text goes to the mailbox parser.
    if (p < size && data[p] == ':' && !_name.value().empty()) {
        _group = Optional(true);
        ++p;
        DelimDetector members(',', [this, strict](char const* item, size_t left) -> size_t {
            // The semicolon ends the group (also an empty one).
            if (item[0] == ';') return 0;
            try {
                // `left` reaches to the end of the whole text, not of this member, so the mailbox
                // is read leniently even in strict mode and the byte after it is checked here.
                auto mailbox = std::make_shared<Mailbox const>(item, left, false);
                size_t const taken = mailbox->consumed();
                if (taken < left && item[taken] != ',' && item[taken] != ';') {
                    throw std::runtime_error("characters left behind target");
                }
                _mailboxes.push_back(std::move(mailbox));
                return taken;
            } catch (std::runtime_error const&) {
                // Also catches the throw above. A lenient parse skips to the next comma or
                // semicolon and adds no mailbox for this member; other exceptions, such as
                // std::bad_alloc, pass through.
                if (strict) throw;
                return Mess(item, left, ",;").consumed();
            }
        });
        p += members.parse(data + p, size - p);
        if (p < size) {
            // Thrown in lenient mode too; only reaching the end of the text excuses a missing
            // semicolon.
            if (data[p] != ';') throw std::runtime_error("semicolon expected after group");
            ++p;
            // RFC 5322 allows white space and comments after the semicolon.
            p += Whitespace(data + p, size - p, true).consumed();
        }
    } else {
        // Drops the name that was tried, so that name() is empty for a single mailbox, and starts
        // again at the first byte.
        _name = DisplayName();
        auto mailbox = std::make_shared<Mailbox const>(data, size, strict);
        p = mailbox->consumed();
        _mailboxes.push_back(std::move(mailbox));
    }
    _consumed = p;
    if (strict && _consumed < size) throw std::runtime_error("Did not manage to process everything");
}

bool Target::contains(Address const& address) const
{
    for (auto const& mailbox : _mailboxes) {
        if (mailbox->address() == address) return true;
    }
    return false;
}

void Target::requireEncodable(Capabilities const& caps) const
{
    for (auto const& mailbox : _mailboxes) mailbox->address().requireEncodable(caps);
}

size_t Target::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    // Checks every member before the first byte goes out, so a refused address in the middle of a
    // group leaves no half-written entry.
    requireEncodable(caps);
    if (!isGroup()) return _mailboxes.empty() ? 0 : _mailboxes.front()->encode(caps, out, stable);
    size_t total = _name.encode(caps, out, stable);
    total += out->append(": ", 2, true);
    for (size_t i = 0; i < _mailboxes.size(); ++i) {
        if (i > 0) total += out->append(", ", 2, true);
        total += _mailboxes[i]->encode(caps, out, stable);
    }
    return total + out->append(";", 1, true);
}

size_t Target::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    requireEncodable(caps);
    Filter::WordWrap wrap(out, caps);
    // The type of `&wrap` selects the WordWrap overload below; flush() then adds its count to the
    // total.
    size_t total = encode(caps, &wrap, stable);
    return total + wrap.flush();
}

// Same layout as the plain form, but the static type of `out` selects the WordWrap overloads of
// the name and the mailboxes.
size_t Target::encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const
{
    requireEncodable(caps);
    if (!isGroup()) return _mailboxes.empty() ? 0 : _mailboxes.front()->encode(caps, out, stable);
    size_t total = _name.encode(caps, out, stable);
    total += out->append(": ", 2, true);
    for (size_t i = 0; i < _mailboxes.size(); ++i) {
        if (i > 0) total += out->append(", ", 2, true);
        total += _mailboxes[i]->encode(caps, out, stable);
    }
    return total + out->append(";", 1, true);
}

bool Target::encodable(Capabilities const& caps) const
{
    if (caps.eightbit) return true;
    for (auto const& mailbox : _mailboxes) {
        if (!mailbox->encodable(caps)) return false;
    }
    return true;
}

} // namespace Quillmere::Mime
