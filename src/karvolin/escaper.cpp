#include "karvolin/escaper.h"

#include "karvolin/base64escaper.h"
#include "karvolin/htmlescaper.h"
#include "karvolin/jsonescaper.h"
#include "karvolin/nullescaper.h"
#include "karvolin/openssl.h"
#include "karvolin/urlescaper.h"

#include <map>

namespace Karvolin::Internal {

namespace {

using Registry = std::map<std::string, Escaper const*>;

// Built before the first escaper registers itself, whichever that is.
Registry& registry()
{
    static Registry escapers;
    return escapers;
}

// The built-in escapers, registered in this order. "base64" only when the
// OpenSSL library is loaded (asking makes the binding open it).
struct Builtins {
    NullEscaper null{"null"};
    HtmlEscaper html{"html"};
    JsonEscaper json{"json"};
    UrlEscaper url{"url"};
    Base64Escaper base64{OpenSSL::instance().loaded() ? "base64" : nullptr};
};

Builtins const& builtins()
{
    static Builtins const escapers;
    return escapers;
}

// Registers the built-in escapers at program start-up.
[[maybe_unused]] Builtins const& startup = builtins();

} // namespace

Escaper::Escaper(char const* name)
{
    if (name != nullptr) registry()[name] = this;
}

void Escaper::appendEncoded(std::string& output, std::string_view text) const
{
    std::string copy(text);
    output.append(encode(copy));
}

Escaper const* Escaper::get(std::string const& name)
{
    // Also answers a caller that runs before this file's start-up code.
    Builtins const& escapers = builtins();
    Registry const& entries = registry();
    auto found = entries.find(name);
    if (found == entries.end()) return &escapers.null;
    return found->second;
}

} // namespace Karvolin::Internal
