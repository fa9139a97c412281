/*
 * Signs the data with the key's algorithm, encodes the signature in base64 and cuts that text into
 * space-joined pieces ready for folding.
 */
#include "mime/auth/partialsignature.h"

#include "mime/auth/dkimalgorithm.h"
#include "mime/auth/dkimkey.h"

#include "openssl/base64.h"
#include "openssl/key.h"
#include "openssl/signature.h"

#include <algorithm>

namespace Quillmere::Mime {

namespace {

// The length of every piece after the first: with the blank of the fold in
// front, a line of 75 characters.
constexpr size_t PieceLength = 74;

} // namespace

PartialSignature::PartialSignature(DkimKey const& key, std::string const& data, size_t first)
{
    Algorithm const algorithm(key.algorithm().c_str());
    OpenSSL::Key reference(key.key());
    OpenSSL::Signature signature(reference, algorithm.name());
    std::string const& bytes = signature.sign(data.data(), data.size());
    _value = cut(OpenSSL::Base64::encode(bytes.data(), bytes.size(), false), first);
}

std::string PartialSignature::cut(std::string const& text, size_t first)
{
    std::string result;
    // Room for the text, one space for every 74 characters and one more for the cut after a short
    // first piece.
    result.reserve(text.size() + text.size() / PieceLength + 1);
    size_t at = 0;
    size_t piece = first == 0 ? PieceLength : first;
    // With `first` 50, a text of 344 characters becomes pieces of 50, 74, 74, 74 and 72.
    while (at < text.size()) {
        if (at > 0) result += ' ';
        size_t const size = std::min(piece, text.size() - at);
        result.append(text, at, size);
        at += size;
        piece = PieceLength;
    }
    return result;
}

} // namespace Quillmere::Mime
