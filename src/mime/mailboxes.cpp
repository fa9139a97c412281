/*
 * Turns comma-separated text into shared mailboxes and writes them back joined by a comma and a
 * blank. The constructor hands a callback to a delimiter scan, and the callback parses and stores
 * one member per call. Both writers check every member first, then add up the counts their sinks
 * return.
 */
#include "mime/mailboxes.h"

#include "mime/delimdetector.h"

#include "filter/wordwrap.h"

#include <stdexcept>

namespace Quillmere::Mime {

Mailboxes::Mailboxes(char const* data, size_t size, bool strict)
{
    DelimDetector detector(',', [this](char const* item, size_t left) -> size_t {
        auto mailbox = std::make_shared<Mailbox const>(item, left, false);
        size_t const taken = mailbox->consumed();
        // A mailbox may stop before the text does, but only at a comma: if it takes 5 of 12 bytes,
        // item[5] must be one. Throwing here abandons the whole construction.
        if (taken < left && item[taken] != ',') throw std::runtime_error("characters left behind target");
        _mailboxes.push_back(std::move(mailbox));
        return taken;
    });
    _consumed = detector.parse(data, size);
    if (strict && _consumed < size) throw std::runtime_error("Did not manage to process everything");
}

void Mailboxes::requireEncodable(Capabilities const& caps) const
{
    for (auto const& mailbox : _mailboxes) mailbox->address().requireEncodable(caps);
}

size_t Mailboxes::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    requireEncodable(caps);
    size_t total = 0;
    for (size_t i = 0; i < _mailboxes.size(); ++i) {
        if (i > 0) total += out->append(", ", 2, true);
        total += _mailboxes[i]->encode(caps, out, stable);
    }
    return total;
}

size_t Mailboxes::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    requireEncodable(caps);
    Filter::WordWrap wrap(out, caps);
    size_t total = 0;
    for (size_t i = 0; i < _mailboxes.size(); ++i) {
        if (i > 0) total += wrap.append(", ", 2, true);
        total += _mailboxes[i]->encode(caps, &wrap, stable);
    }
    // The wrap may still hold text; flush() returns the count that the total lacks.
    return total + wrap.flush();
}

bool Mailboxes::encodable(Capabilities const& caps) const
{
    if (caps.eightbit) return true;
    for (auto const& mailbox : _mailboxes) {
        if (!mailbox->encodable(caps)) return false;
    }
    return true;
}

} // namespace Quillmere::Mime
