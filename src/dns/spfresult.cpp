/*
 * Defines the shared result texts and maps a mechanism's qualifier to one of them.
 */
#include "dns/spfresult.h"

namespace Quillmere::Dns::Spf2 {

char const* const none = "none";
char const* const neutral = "neutral";
char const* const pass = "pass";
char const* const fail = "fail";
char const* const softfail = "softfail";
char const* const temperror = "temperror";
char const* const permerror = "permerror";

char const* result(char qualifier)
{
    switch (qualifier) {
    case '-': return fail;
    case '~': return softfail;
    case '?': return neutral;
    // Takes '+' and 0, the value Term passes when no qualifier is written.
    default: return pass;
    }
}

} // namespace Quillmere::Dns::Spf2
