#pragma once

#include <string>
#include <string_view>

// Addresses in problem texts: a document may give an address with user
// information ("https://user:password@host/file"), and problem texts travel
// back to the caller and into logs, so they show the address without it.

namespace Quillmere::Responsive {

// `address` without its user information: in the authority (after a "//"
// that is the text's first delimiter, else from the start; up to the next
// "/", "?", "#" or "\"), everything up to and including the last "@" is
// left out. Any text is accepted; one without user information comes back
// as it is.
std::string withoutUserInfo(std::string_view address);

} // namespace Quillmere::Responsive
