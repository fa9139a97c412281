#include "dns/libidn.h"

#include "dynamic/function.h"
#include "dynamic/library.h"

namespace Quillmere::Dns::LibIDN {

char const* versions[] = {"libidn.so",         "libidn.so.11",       "libidn.so.12",       "libidn.so.12.6.5",
                          "libidn.so.12.6.3",  "libidn.so.12.6",     "libidn.so.11.6.16",  "libidn.so.11.6.15",
                          "libidn.so.11.6.11", "libidn.so.11.6.6",   nullptr};

namespace {

Dynamic::Library const& library()
{
    static Dynamic::Library const library(versions);
    return library;
}

} // namespace

bool valid() { return library().valid(); }

// A function-local static whose construction throws is constructed again at
// the next call: a missing binding is retried until it succeeded once.

char const* idna_strerror(int code)
{
    static Dynamic::Function<char const*(int)> const function(library(), "idna_strerror");
    return function(code);
}

int idna_to_unicode_8z8z(char const* input, char** output, int flags)
{
    static Dynamic::Function<int(char const*, char**, int)> const function(library(), "idna_to_unicode_8z8z");
    return function(input, output, flags);
}

int idna_to_ascii_8z(char const* input, char** output, int flags)
{
    static Dynamic::Function<int(char const*, char**, int)> const function(library(), "idna_to_ascii_8z");
    return function(input, output, flags);
}

} // namespace Quillmere::Dns::LibIDN
