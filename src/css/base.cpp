/*
 * Maps a longhand name to its "padding" or "margin" shorthand; the constructor turns an empty
 * result of the lookup into an exception.
 */
#include "css/base.h"

#include <stdexcept>
#include <strings.h>

namespace Quillmere::CSS {

namespace {

bool startsWith(std::string_view name, std::string_view prefix)
{
    // The length test keeps strncasecmp inside the view, which need not end in a null.
    return name.size() >= prefix.size() && strncasecmp(name.data(), prefix.data(), prefix.size()) == 0;
}

} // namespace

Base::Base(std::string const& name)
{
    if (name.find('-') == std::string::npos) throw std::runtime_error("this is not a partial element");
    std::string_view base = of(name);
    if (base.empty()) throw std::runtime_error("not a padding or margin property");
    _name = base;
}

std::string_view Base::of(std::string_view name)
{
    // "Padding-left" gives "Padding": the case stays as written.
    if (startsWith(name, "padding-")) return name.substr(0, 7);
    if (startsWith(name, "margin-")) return name.substr(0, 6);
    return {};
}

} // namespace Quillmere::CSS
