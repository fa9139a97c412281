#include "mime/auth/arcsealsignature.h"

#include <stdexcept>
#include <string>

namespace Quillmere::Mime {

namespace {

char const fieldName[] = "ARC-Seal";

char const* const required[] = {"i", "a", "b", "cv", "d", "s", "t"};

} // namespace

ArcSealSignature::ArcSealSignature(char const* text, size_t length, bool strict)
    : DkimSignature(text, length, strict, true)
{
    _instance = std::stoi(tags().at("i"));
    if (strict && !ArcSealSignature::complete()) throw std::runtime_error("header is incomplete");
}

bool ArcSealSignature::complete() const
{
    for (char const* name : required) {
        if (tags().count(name) == 0) return false;
    }
    return true;
}

Key ArcSealSignature::key() const
{
    return Key(fieldName, sizeof fieldName - 1);
}

} // namespace Quillmere::Mime
