#include "karvolin/template.h"

#include <stdexcept>

#include "karvolin/bytecode.h"
#include "karvolin/escaper.h"
#include "karvolin/handler.h"
#include "karvolin/runtimeerror.h"
#include "karvolin/source.h"

namespace Karvolin {

Template::Template(Source const& source) : _encoding("raw")
{
    if (source.library()) throw std::runtime_error("Compiled template libraries are not supported");
    _executor = std::make_unique<Internal::Bytecode>(source);
    _encoding = _executor->encoding();
}

Template::~Template() = default;

std::string Template::process(Data const& data, std::string const& escaping) const
{
    Internal::Handler handler(data, Internal::Escaper::get(escaping));
    handler.output().reserve(4096);
    _executor->process(handler);
    if (handler.failed()) throw RunTimeError(handler.failure());
    return handler.output();
}

bool Template::personalized() const
{
    return _executor->personalized();
}

std::string Template::compile() const
{
    return _executor->compile();
}

} // namespace Karvolin
