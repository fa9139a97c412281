#include "karvolin/handler.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <typeinfo>

#include "karvolin/escaper.h"
#include "karvolin/iterator.h"
#include "karvolin/stringvalue.h"
#include "karvolin/value.h"
#include "toolbox/budget.h"

namespace Karvolin::Internal {

VariantValue const _empty;

Iterator::Iterator(std::unique_ptr<Karvolin::Iterator> iterator) noexcept : _iterator(std::move(iterator)) {}

Iterator::~Iterator() = default;

Handler::Handler(Data const& data, Escaper const* escaper)
    : _data(&data),
      _escaper(escaper),
      _locals(&_memory),
      _managed(&_memory),
      _iterators(&_memory),
      _parameters(&_memory),
      _strings(&_memory)
{
}

// The members go in the reverse order of their declaration: failure, text
// forms, parameter lists, iterators, values, locals, output.
Handler::~Handler() = default;

void Handler::fail(char const* message) noexcept
{
    try {
        _failure = message != nullptr ? message : "";
    } catch (...) {
        // Short texts fit into any string without allocating.
        _failure = "Out of memory";
    }
    // An empty text would read as success.
    if (_failure.empty()) _failure = "Unknown failure";
}

void Handler::step()
{
    if (++_steps > maximumSteps) throw std::length_error("Too many operations");
    Quillmere::Toolbox::Budget::charge(Quillmere::Toolbox::Limit::steps, 1);
}

void Handler::made(size_t size, bool escape)
{
    // A long value grows the output at once, escaped a few times its size
    // (html's "&quot;" six bytes for one), into a new buffer beside the old
    // one: the request's memory is looked at with that counted in first.
    if (size < Quillmere::Toolbox::Budget::largeBlock) return;
    size_t const grown = _output.size() + (escape ? 6 * size : size);
    if (grown > _output.capacity()) {
        Quillmere::Toolbox::Budget::making(std::max(grown, 2 * _output.capacity()));
    }
}

void Handler::spend(size_t bytes)
{
    // Counted up to one byte beyond the bound, so that the sum cannot wrap
    // and one piece larger than the whole bound still passes it.
    _bytes += bytes <= maximumBytes ? bytes : maximumBytes + 1;
    if (_bytes > maximumBytes) throw std::length_error("Too much text");
    Quillmere::Toolbox::Budget::charge(Quillmere::Toolbox::Limit::bytes, bytes);
}

size_t Handler::textSize(Value const& value) noexcept
{
    Value const* held = &value;
    if (typeid(*held) == typeid(VariantValue)) held = static_cast<VariantValue const&>(value).shared().get();
    if (held == nullptr || typeid(*held) != typeid(StringValue)) return 0;
    return static_cast<StringValue const*>(held)->text().size();
}

Value const* Handler::manage(VariantValue value)
{
    return &_managed.emplace_back(std::move(value));
}

Value const* Handler::local(char const* name) const
{
    if (_locals.empty()) return nullptr;
    auto found = _locals.find(name);
    if (found == _locals.end()) return nullptr;
    return found->second != nullptr ? found->second : &_empty;
}

void Handler::bind(char const* name, Value const* value)
{
    _locals.insert_or_assign(name, value);
}

std::string const& Handler::text(Value const* value)
{
    auto found = _strings.find(value);
    if (found != _strings.end()) return found->second;
    std::string const& text = _strings.emplace(value, value->toString()).first->second;
    spend(text.size());
    return text;
}

Iterator* Handler::iterate(Value const& value)
{
    std::unique_ptr<Karvolin::Iterator> inner(value.iterator());
    return &_iterators.emplace_back(std::move(inner));
}

std::vector<VariantValue>* Handler::parameters(size_t count)
{
    std::vector<VariantValue>& list = _parameters.emplace_back();
    try {
        list.reserve(count);
    } catch (...) {
        _parameters.pop_back();
        throw;
    }
    return &list;
}

void Handler::outputDouble(double number)
{
    // "%.5f" in the C locale; the largest double needs 316 bytes.
    char buffer[512];
    auto const [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 5);
    if (error != std::errc()) return;
    size_t size = static_cast<size_t>(end - buffer);
    while (size > 0 && buffer[size - 1] == '0') --size;
    if (size > 0 && buffer[size - 1] == '.') --size;
    _output.append(buffer, size);
    spend(size);
}

void Handler::outputValue(Value const& value, bool escape)
{
    // A text value, the most common kind, is written without a copy.
    Value const* held = &value;
    if (typeid(*held) == typeid(VariantValue)) held = static_cast<VariantValue const&>(value).shared().get();
    size_t const before = _output.size();
    if (held != nullptr && typeid(*held) == typeid(StringValue)) {
        std::string const& text = static_cast<StringValue const*>(held)->text();
        made(text.size(), escape);
        if (escape) _escaper->appendEncoded(_output, text);
        else _output.append(text);
    } else {
        std::string const text = value.toString();
        made(text.size(), escape);
        if (escape) _escaper->appendEncoded(_output, text);
        else _output.append(text);
    }
    spend(_output.size() - before);
}

} // namespace Karvolin::Internal
