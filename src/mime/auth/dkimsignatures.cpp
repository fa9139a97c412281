#include "mime/auth/dkimsignatures.h"

#include "mime/header.h"
#include "mime/object.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace Quillmere::Mime {

namespace {

bool isSignature(Line const& line)
{
    return line.key().equals("dkim-signature", 14);
}

// The signature of a DKIM-Signature line, or null when its value does not
// read (strict, not ARC).
std::unique_ptr<DkimSignature> readSignature(Line const& line)
{
    try {
        return std::make_unique<DkimSignature>(line.value().data(), line.value().size(), true, false);
    } catch (std::runtime_error const&) {
        return nullptr;
    } catch (std::out_of_range const&) {
        return nullptr;
    }
}

} // namespace

DkimSignatures::DkimSignatures(Object const& object)
{
    for (Line const& line : object.header()) {
        if (!isSignature(line)) continue;
        if (auto signature = readSignature(line)) _signatures.push_back(std::move(signature));
    }
}

// A member of Header, kept here with the signature class it needs.
Header& Header::sort(std::function<bool(DkimSignature const&, DkimSignature const&)> const& before)
{
    std::vector<size_t> positions;
    std::vector<std::unique_ptr<DkimSignature>> parsed;
    for (size_t i = 0; i < _lines.size(); ++i) {
        if (!isSignature(_lines[i])) continue;
        if (auto signature = readSignature(_lines[i])) {
            positions.push_back(i);
            parsed.push_back(std::move(signature));
        }
    }
    std::vector<size_t> sorted(parsed.size());
    std::iota(sorted.begin(), sorted.end(), size_t(0));
    // A merge sort stays within its range even when a caller's comparison
    // is not a strict weak order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](size_t a, size_t b) { return before(*parsed[a], *parsed[b]); });
    std::vector<Line> lines;
    lines.reserve(sorted.size());
    for (size_t index : sorted) lines.push_back(_lines[positions[index]]);
    for (size_t i = 0; i < positions.size(); ++i) _lines[positions[i]] = lines[i];
    return *this;
}

} // namespace Quillmere::Mime
