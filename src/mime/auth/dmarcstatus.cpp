/*
 * Maps a DMARC result text to one of the shared Status pointers, so that callers can compare
 * results by address.
 */
#include "mime/auth/dmarcstatus.h"

#include "mime/auth/status.h"

#include <cstring>
#include <utility>

namespace Quillmere::Mime {

namespace {

char const* word(char const* text)
{
    if (text == nullptr) return Status::permerror;
    for (char const* known : {Status::pass, Status::fail, Status::none, Status::temperror, Status::permerror}) {
        // Case counts here: a word spelled in another case matches nothing and ends as permerror.
        if (text == known || std::strcmp(text, known) == 0) return known;
    }
    return Status::permerror;
}

} // namespace

DmarcStatus::DmarcStatus(char const* result, std::string from, std::string reason)
    : _result(word(result)), _from(std::move(from)), _reason(std::move(reason))
{
}

} // namespace Quillmere::Mime
