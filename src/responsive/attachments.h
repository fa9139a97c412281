#pragma once

#include "responsive/attachment.h"

#include <memory>
#include <vector>

// The attachments of a document, in document order: what "attachments"
// gives (see Attachment::create; elements of neither kind are left out
// without a word), or the personalised copies of another list.
//
// Ownership: shares the attachments. A value: intentionally copyable
// (copies share the attachments). One thread at a time.

namespace Karvolin {
class Data;
}

namespace Quillmere::Responsive {

class Attachments {
public:
    // No attachments.
    Attachments() = default;

    // The attachments of the array `json` (anything else gives none).
    Attachments(Version const& version, JSON::Value const& json);

    // The copies of `source`'s attachments for the recipient of `data`.
    // REQUIRES: data, when given, outlives the copies.
    Attachments(Attachments const& source, Karvolin::Data const* data);

    Attachments(Attachments const&) = default;
    Attachments& operator=(Attachments const&) = default;
    virtual ~Attachments() = default;

    // Compiles every attachment: true when all compiled. Without
    // `tolerate` the first failure throws (see Attachment::compile).
    bool compile(bool tolerate) const;

    // The attachments, in document order.
    std::vector<std::shared_ptr<Attachment const>> items;
};

} // namespace Quillmere::Responsive
