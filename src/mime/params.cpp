/*
 * Turns header text into a list of shared Param objects and writes the list back. The constructor
 * reads in a loop, pushes whole parameters straight onto the list and hands numbered sections to a
 * PartialParams, which appends the joined ones at the end. Lookup takes the first match by name,
 * set() swaps in a changed copy, and the encode overloads run through one write template.
 */
#include "mime/params.h"

#include "mime/empty.h"
#include "mime/mess.h"
#include "mime/partialparams.h"
#include "mime/whitespace.h"

#include "filter/wordwrap.h"

#include <stdexcept>

namespace Quillmere::Mime {

namespace {

// White space and comments at `at`; a malformed comment ends the list.
bool skip(char const* data, size_t size, size_t& at)
{
    size_t taken = 0;
    if (Whitespace::read(data + at, size - at, true, taken) != nullptr) return false;
    at += taken;
    return true;
}

} // namespace

Params::Params(char const* data, size_t size, bool strict)
{
    PartialParams partial(&_params);
    size_t at = 0;
    while (at < size) {
        if (!skip(data, size, at) || at == size) break;
        try {
            auto param = std::make_shared<Param>(data + at, size - at, strict);
            // When Param throws, `at` still marks the start of the bad parameter, where the
            // skipping below begins.
            at += param->consumed();
            if (param->key().section()) {
                partial.add(std::move(param));
            } else {
                _params.push_back(std::move(param));
            }
        } catch (std::exception const&) {
            // The bad parameter is dropped up to the next ";" (comments and
            // quoted strings are stepped over whole).
            at += Mess(data + at, size - at, ";").consumed();
        }
        if (!skip(data, size, at) || at == size || data[at] != ';') break;
        ++at;
    }
    // Called here although the destructor of partial would join too: that one swallows exceptions,
    // this call lets them reach the caller.
    partial.join();
}

std::shared_ptr<Param> Params::parameter(char const* name) const
{
    for (auto const& param : _params) {
        if (param->named(name)) return param;
    }
    return nullptr;
}

std::string const& Params::get(char const* name) const
{
    std::shared_ptr<Param> const found = parameter(name);
    // The reference points into a Param that the list keeps alive, so it may end when set()
    // replaces that parameter.
    return found ? found->value().value() : empty_string();
}

bool Params::set(char const* name, std::string const& value)
{
    try {
        for (auto& param : _params) {
            if (!param->named(name)) continue;
            // A new object: a copy of this list keeps the old value.
            auto changed = std::make_shared<Param>(*param);
            changed->assign(value);
            param = std::move(changed);
            return true;
        }
        // Param throws on a bad name before push_back runs, so false leaves the list as it was.
        _params.push_back(std::make_shared<Param>(name, value));
        return true;
    } catch (std::exception const&) {
        return false;
    }
}

bool Params::set(char const* name, char const* value)
{
    return set(name, std::string(value == nullptr ? "" : value));
}

template <typename Output>
size_t Params::write(Capabilities const& caps, Output* out, bool stable) const
{
    size_t total = 0;
    for (auto const& param : _params) {
        total += out->append("; ", 2, true);
        total += param->encode(caps, out, stable);
    }
    return total;
}

size_t Params::encode(Capabilities const& caps, Filter::Result* out, bool stable) const
{
    return write(caps, out, stable);
}

size_t Params::encode(Capabilities const& caps, Filter::LineLength* out, bool stable) const
{
    // Overloads are picked by static type, so the cast lets write() call the WordWrap form of each
    // parameter directly.
    if (auto* wrap = dynamic_cast<Filter::WordWrap*>(out)) return write(caps, wrap, stable);
    return write(caps, out, stable);
}

size_t Params::encode(Capabilities const& caps, Filter::WordWrap* out, bool stable) const
{
    return write(caps, out, stable);
}

} // namespace Quillmere::Mime
