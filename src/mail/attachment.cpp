/*
 * Narrows FilePart by throwing from the constructor; the disposition type is tested first, so a
 * part failing both checks reports the type.
 */
#include "mail/attachment.h"

#include <stdexcept>

namespace Quillmere::Mail {

Attachment::Attachment(Mime::Object const* part) : FilePart(part)
{
    Mime::ContentDisposition::Setting const& setting = disposition().setting();
    if (!setting.equals("attachment") && !setting.equals("inline")) {
        throw std::runtime_error("This is not an attachment");
    }
    if (filename().empty()) throw std::runtime_error("Attachment without a filename");
}

} // namespace Quillmere::Mail
