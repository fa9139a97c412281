/*
 * Builds the multipart text first, because the content type is parsed from it, then adds a random
 * boundary.
 */
#include "mail/multiparttype.h"

#include "mime/randomboundary.h"

namespace Quillmere::Mail {

MultipartType::MultipartType(char const* subtype)
    : _typeText(std::string("multipart/") + subtype), _contentType(_typeText.data(), _typeText.size(), false)
{
    _contentType.params().set("boundary", Mime::RandomBoundary().text());
}

} // namespace Quillmere::Mail
