#include "karvolin/template.h"

#include <algorithm>

#include "karvolin/bytecode.h"
#include "karvolin/escaper.h"
#include "karvolin/handler.h"
#include "karvolin/library.h"
#include "karvolin/plaintext.h"
#include "karvolin/runtimeerror.h"
#include "karvolin/source.h"

namespace Karvolin {

Template::Template(Source const& source) : _encoding("raw")
{
    if (source.library()) _executor = std::make_unique<Internal::Library>(source.name());
    else if (Internal::PlainText::accepts(source.data(), source.size())) {
        _executor = std::make_unique<Internal::PlainText>(std::string(source.data(), source.size()), source.version());
    } else _executor = std::make_unique<Internal::Bytecode>(source);
    _encoding = _executor->encoding();
}

Template::~Template() = default;

std::string Template::process(Data const& data, std::string const& escaping) const
{
    Internal::Handler handler(data, Internal::Escaper::get(escaping));
    std::string& output = handler.output();
    // Room for the literal text and some values, so that a long template
    // does not grow the output step by step.
    size_t const literal = _executor->outputHint();
    output.reserve(std::max<size_t>(4096, literal + literal / 8));
    _executor->process(handler);
    if (handler.failed()) throw RunTimeError(handler.failure());
    // A well filled output is handed over; a short one is copied, so that
    // the caller does not keep the unused room.
    if (output.size() >= output.capacity() / 2) return std::move(output);
    return output;
}

bool Template::personalized() const
{
    return _executor->personalized();
}

size_t Template::footprint() const
{
    return sizeof *this + _encoding.capacity() + _executor->footprint();
}

std::string Template::compile() const
{
    return _executor->compile();
}

} // namespace Karvolin
