/*
 * Parses a comma-separated recipient list into shared Target objects and writes it back out.
 * DelimDetector calls the constructor's lambda for the entries; the lambda stores the good ones
 * and reports how many bytes each took. Both encode() forms check the whole list first, then write
 * the entries joined by ", ".
 */
#include "mime/targets.h"

#include "mime/delimdetector.h"
#include "mime/mess.h"

#include "filter/wordwrap.h"

#include <stdexcept>

namespace Quillmere::Mime {

Targets::Targets(char const* data, size_t size, bool strict)
{
    DelimDetector detector(',', [this, strict](char const* item, size_t left) -> size_t {
        try {
            // The entry is offered all the remaining text, not just the part up to the next comma,
            // so Target itself decides where it ends.
            auto target = std::make_shared<Target const>(item, left, false);
            size_t const taken = target->consumed();
            if (taken < left && item[taken] != ',') throw std::runtime_error("characters left behind target");
            _targets.push_back(std::move(target));
            return taken;
        } catch (std::runtime_error const&) {
            if (strict) throw;
            // Nothing was stored, since push_back() comes after the check, but a length is still
            // due so that parsing can go on behind the bad entry.
            return Mess(item, left, ",").consumed();
        }
    });
    _consumed = detector.parse(data, size);
    if (strict && _consumed < size) throw std::runtime_error("Did not manage to process everything");
}

bool Targets::contains(Address const& address) const
{
    for (auto const& target : _targets) {
        if (target->contains(address)) return true;
    }
    return false;
}

void Targets::requireEncodable(Capabilities const& caps) const
{
    for (auto const& target : _targets) target->requireEncodable(caps);
}

size_t Targets::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    requireEncodable(caps);
    size_t total = 0;
    for (size_t i = 0; i < _targets.size(); ++i) {
        if (i > 0) total += out->append(", ", 2, true);
        total += _targets[i]->encode(caps, out, stable);
    }
    return total;
}

size_t Targets::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    requireEncodable(caps);
    Filter::WordWrap wrap(out, caps);
    size_t total = 0;
    for (size_t i = 0; i < _targets.size(); ++i) {
        if (i > 0) total += wrap.append(", ", 2, true);
        total += _targets[i]->encode(caps, &wrap, stable);
    }
    // The entries count only what they report while writing; what flush() returns must be added.
    return total + wrap.flush();
}

bool Targets::encodable(Capabilities const& caps) const
{
    if (caps.eightbit) return true;
    for (auto const& target : _targets) {
        if (!target->encodable(caps)) return false;
    }
    return true;
}

} // namespace Quillmere::Mime
