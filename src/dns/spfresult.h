#pragma once

// The results of an SPF check (RFC 7208 section 2.6). A result is always one
// of these seven pointers, so results may be compared by pointer; the texts
// are those of Received-SPF and Authentication-Results. Constant; any thread
// may read them.

namespace Quillmere::Dns::Spf2 {

extern char const* const none;      // "none": no record to check
extern char const* const neutral;   // "neutral"
extern char const* const pass;      // "pass"
extern char const* const fail;      // "fail"
extern char const* const softfail;  // "softfail"
extern char const* const temperror; // "temperror": a DNS failure, try later
extern char const* const permerror; // "permerror": the record cannot be used

// The result of a matching mechanism with `qualifier`: '+' or 0 pass, '-'
// fail, '~' softfail, '?' neutral.
char const* result(char qualifier);

} // namespace Quillmere::Dns::Spf2
