/*
 * Defines each result word once, so that comparison by pointer works program-wide.
 */
#include "mime/auth/status.h"

namespace Quillmere::Mime {

// Constant initialization makes these usable even in other files' static constructors.
char const* const Status::pass = "pass";
char const* const Status::fail = "fail";
char const* const Status::permerror = "permerror";
char const* const Status::temperror = "temperror";
char const* const Status::none = "none";

} // namespace Quillmere::Mime
