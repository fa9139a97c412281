#include "mime/auth/arcmessagesignature.h"

#include "mime/empty.h"
#include "mime/header.h"

#include <stdexcept>
#include <string>

namespace Quillmere::Mime {

namespace {

char const fieldName[] = "ARC-Message-Signature";

char const* const required[] = {"i", "a", "b", "bh", "d", "s"};

} // namespace

ArcMessageSignature::ArcMessageSignature(char const* text, size_t length, bool strict)
    : DkimSignature(text, length, strict, true)
{
    _instance = std::stoi(tags().at("i"));
    if (strict && !ArcMessageSignature::complete()) throw std::runtime_error("header is incomplete");
}

bool ArcMessageSignature::complete() const
{
    for (char const* name : required) {
        if (tags().count(name) == 0) return false;
    }
    return !headers().empty();
}

Key ArcMessageSignature::key() const
{
    return Key(fieldName, sizeof fieldName - 1);
}

Value const& ArcMessageSignature::original(Header const& header) const
{
    Key const name = key();
    for (size_t i = 0; i < header.size(); ++i) {
        Line const& line = header[i];
        if (!(line.key() == name)) continue;
        try {
            ArcMessageSignature const candidate(line.value().data(), line.value().size(), true);
            if (sameTags(candidate)) return line.value();
        } catch (std::exception const&) {
            // A field that does not read is not this signature's.
        }
    }
    return empty_value();
}

} // namespace Quillmere::Mime
