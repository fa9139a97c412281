/*
 * Joins the instance prefix to the authentication results, for reading and for writing. Reading
 * hands the results parser the bytes left after the prefix. Writing sends the prefix to the same
 * output ahead of the results and adds up both counts.
 */
#include "mime/auth/arcauthenticationresults.h"

#include "filter/result.h"
#include "filter/wordwrap.h"

#include <string>

namespace Quillmere::Mime {

// The instance base is declared first and so is built first; consumed() is already set when the
// results base uses it.
ArcAuthenticationResults::ArcAuthenticationResults(char const* text, size_t length)
    : ArcAuthenticationInstance(text, length),
      AuthenticationResults(text + consumed(), length - consumed(), true)
{
}

ArcAuthenticationResults::ArcAuthenticationResults(int32_t instance, AuthenticationResults const& results)
    : ArcAuthenticationInstance(instance), AuthenticationResults(results)
{
}

size_t ArcAuthenticationResults::prefix(Filter::Result* out) const
{
    std::string const number = std::to_string(instance());
    size_t total = out->append("i=", 2, true);
    total += out->append(number.data(), number.size(), false);
    return total + out->append(";", 1, true);
}

size_t ArcAuthenticationResults::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    size_t const total = prefix(out);
    // The qualified name calls the base's version; an unqualified call would come back to this
    // override.
    return total + AuthenticationResults::encode(caps, out, stable);
}

size_t ArcAuthenticationResults::encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const
{
    size_t const total = prefix(out);
    return total + AuthenticationResults::encode(caps, out, stable);
}

size_t ArcAuthenticationResults::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    Filter::WordWrap wrap(out, caps);
    size_t const total = encode(caps, &wrap, stable);
    // Text the wrapper still holds is written only here, so its count is added last.
    return total + wrap.flush();
}

} // namespace Quillmere::Mime
