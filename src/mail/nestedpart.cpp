/*
 * Regroups a MIME tree by moving parts, or the header fields that describe content, from an
 * existing object into a new level.
 */
#include "mail/nestedpart.h"

#include "mail/multiparttype.h"

#include <string>

namespace Quillmere::Mail {

NestedPart::NestedPart(Mime::Object* parent, char const* subtype,
                       std::function<bool(Mime::Object const&)> const& predicate)
{
    header().set(MultipartType(subtype).contentType());
    // The shared pointer is appended here before the answer true lets the parent drop its own, so
    // the part has an owner throughout.
    parent->body().remove([this, &predicate](std::shared_ptr<Mime::Object> const& part) {
        if (!predicate(*part)) return false;
        body().append(part);
        return true;
    });
}

void NestedPart::moveHeaders(Mime::Object* from)
{
    static constexpr struct {
        char const* lookup;
        char const* name;
    } fields[] = {
        {"content-id", "Content-ID"},
        {"content-type", "Content-Type"},
        {"content-disposition", "Content-Disposition"},
        {"content-transfer-encoding", "Content-Transfer-Encoding"},
    };
    Mime::Header& source = from->header();
    for (auto const& field : fields) {
        Mime::Value const& value = source.get(field.lookup);
        if (value.empty()) continue;
        // Set by name, so the field is parsed and its text kept by this
        // header: the source's text goes with its lines.
        std::string const text(value.data(), value.size());
        header().set(field.name, text.c_str());
    }
    // Runs after the copying and without a test for emptiness, so a field skipped above as empty
    // leaves the source too.
    for (auto const& field : fields) source.remove(field.lookup);
}

} // namespace Quillmere::Mail
