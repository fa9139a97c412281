/*
 * Reads a message's ARC chain in steps that each need the one before: the set order, the newest
 * message signature, the seals, then the checks across the seals. A failing step writes its text
 * to _error and the constructor stops, so a later step cannot overwrite the first fault. What was
 * read before the fault stays available.
 */
#include "mime/auth/arcsignatures.h"

#include "mime/header.h"
#include "mime/object.h"

#include <stdexcept>
#include <strings.h>

namespace Quillmere::Mime {

namespace {

bool sameWord(std::string const& value, char const* word, size_t size)
{
    // The size test comes first, so that "passed" does not match "pass" on its first four
    // characters.
    return value.size() == size && strncasecmp(value.data(), word, size) == 0;
}

} // namespace

ArcSignatures::ArcSignatures(Object const& object)
{
    try {
        _order = std::make_unique<ArcSealOrder>(object.header());
    } catch (std::runtime_error const& error) {
        _error = std::string("Could not determine ordering: ") + error.what();
        return;
    }
    if (!parseSignature()) return;
    if (!parseChain()) return;
    checkSeals();
}

bool ArcSignatures::parseSignature()
{
    if (!_order || _order->empty()) return true;
    // The lists of a built order have equal length and no holes, so the last entry exists and
    // belongs to the highest instance.
    Line const& line = _order->header()[static_cast<size_t>(_order->signatures().back())];
    try {
        // The field is read into a temporary first, so a throw leaves _signature empty.
        _signature = ArcMessageSignature(line.value().data(), line.value().size(), true);
    } catch (std::runtime_error const& error) {
        _error = std::string("Message signature invalid: ") + error.what();
        return false;
    }
    return true;
}

bool ArcSignatures::parseChain()
{
    if (!_order || _order->empty()) return true;
    _seals.reserve(_order->size());
    for (size_t i = 1; i <= _order->size(); ++i) {
        Line const& line = _order->header()[static_cast<size_t>(_order->seals()[i - 1])];
        try {
            _seals.emplace_back(line.value().data(), line.value().size(), true);
        } catch (std::runtime_error const& error) {
            _error = "Chain signature [" + std::to_string(i) + "] invalid: " + error.what();
            return false;
        }
    }
    return true;
}

bool ArcSignatures::checkSeals()
{
    // Going down from the top decides which fault is reported: if seals 1 and 3 both have a wrong
    // cv, the error names hop[3].
    for (size_t n = _seals.size(); n > 0; --n) {
        ArcSealSignature const& seal = _seals[n - 1];
        std::string const& cv = seal.tag("cv");
        bool const valid = n == 1 ? sameWord(cv, "none", 4) : sameWord(cv, "pass", 4);
        std::string const hop = "Invalid arc-seal hop[" + std::to_string(n) + "]: ";
        if (!valid) {
            _error = hop + "invalid cv";
            return false;
        }
        if (seal.domain().empty() || seal.selector().empty()) {
            _error = hop + "Domain or selector not set in signature";
            return false;
        }
    }
    return true;
}

} // namespace Quillmere::Mime
