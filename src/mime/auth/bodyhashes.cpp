#include "mime/auth/bodyhashes.h"

#include "mime/auth/bodydigest.h"
#include "mime/auth/bodyhash.h"
#include "mime/auth/canonicalizedbody.h"
#include "mime/auth/dkimalgorithm.h"

#include <optional>
#include <stdexcept>

namespace Quillmere::Mime {

BodyHashes::BodyHashes(Capabilities const& capabilities, Body const& body) : _capabilities(&capabilities), _body(&body)
{
}

BodyHashes::BodyHashes(Filter::Memory const& written) : _written(&written) {}

std::string BodyHashes::hash(bool simple, char const* algorithm, size_t length)
{
    // A name that is no algorithm has no kept value: digest() then writes
    // the body before it reads the name, as a signer alone does.
    std::optional<Algorithm> known;
    try {
        known.emplace(algorithm);
    } catch (std::runtime_error const&) {
    }
    if (known) {
        for (Kept const& kept : _kept) {
            if (kept.simple == simple && kept.digest == known->digest() && kept.length == length) return kept.value;
        }
    }
    ++_passes;
    std::string value = digest(simple, algorithm, length);
    if (known) _kept.push_back(Kept{simple, known->digest(), length, value});
    return value;
}

void BodyHashes::keep(BodyDigest& digest)
{
    int const code = digest.algorithm().digest();
    std::string const& value = digest.value();
    for (Kept& kept : _kept) {
        if (kept.simple == digest.simple() && kept.digest == code && kept.length == 0) {
            kept.value = value;
            return;
        }
    }
    _kept.push_back(Kept{digest.simple(), code, 0, value});
}

std::string BodyHashes::digest(bool simple, char const* algorithm, size_t length) const
{
    // The canonical copy lives only while it is hashed; the body is written
    // before the algorithm is read, so that their errors come in that order.
    auto const hashed = [algorithm, length](CanonicalizedBody const& canonical) {
        Algorithm const named(algorithm);
        return BodyHash(canonical, named, length).value();
    };
    if (_written != nullptr) return hashed(CanonicalizedBody(*_written, simple));
    return hashed(CanonicalizedBody(*_capabilities, *_body, simple));
}

} // namespace Quillmere::Mime
