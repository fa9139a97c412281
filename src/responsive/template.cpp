#include "responsive/template.h"

#include "json/value.h"
#include "karvolin/cache.h"
#include "karvolin/template.h"

#include <stdexcept>
#include <utility>

namespace Quillmere::Responsive {

// Shared by all copies of one template, so it is compiled once for all.
struct Template::State {
    State(std::string source, int64_t syntax) : text(std::move(source)), syntax(syntax) {}

    std::string const text;
    int64_t const syntax;
    std::shared_ptr<Karvolin::Template const> compiled;
};

namespace {

std::string textOf(JSON::Value const& value)
{
    if (!value.isString()) return std::string();
    return std::string(value.c_str(), value.size());
}

[[noreturn]] void fail(std::exception const& error)
{
    throw std::runtime_error(std::string("Personalization: ") + error.what());
}

} // namespace

Template::Template(Version const& version, JSON::Value const& value) : Template(version, textOf(value)) {}

Template::Template(Version const& version, std::string text)
{
    // The empty text renders empty whatever the data and needs no state: the
    // many members a document leaves out cost no allocation.
    if (!text.empty()) _state = std::make_shared<State>(std::move(text), version.syntax());
}

Template::~Template() = default;

std::string const& Template::source() const
{
    static std::string const empty;
    return _state ? _state->text : empty;
}

bool Template::compile(bool lenient) const
{
    if (!_state || _state->compiled) return true;
    try {
        _state->compiled = Karvolin::Cache::instance().get(_state->text, _state->syntax);
        return true;
    } catch (std::runtime_error const& error) {
        if (lenient) return false;
        fail(error);
    }
}

std::string Template::process(Karvolin::Data const* data, bool lenient) const
{
    if (!_state) return std::string();
    if (data == nullptr) return _state->text;
    if (!compile(lenient)) return _state->text;
    try {
        return _state->compiled->process(*data, _state->compiled->encoding());
    } catch (std::runtime_error const& error) {
        if (lenient) return _state->text;
        fail(error);
    }
}

bool Template::personalized() const
{
    if (!_state) return false;
    if (!compile(true)) return true;
    return _state->compiled->personalized();
}

} // namespace Quillmere::Responsive
