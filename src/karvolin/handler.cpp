#include "karvolin/handler.h"

#include <cstdio>

#include "karvolin/iterator.h"
#include "karvolin/value.h"

namespace Karvolin::Internal {

VariantValue const _empty;

Iterator::Iterator(std::unique_ptr<Karvolin::Iterator> iterator) noexcept : _iterator(std::move(iterator)) {}

Iterator::~Iterator() = default;

Handler::Handler(Data const& data, Escaper const* escaper) : _data(&data), _escaper(escaper) {}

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
    return _strings.emplace(value, value->toString()).first->second;
}

Iterator* Handler::iterate(Value const& value)
{
    std::unique_ptr<Karvolin::Iterator> inner(value.iterator());
    return _iterators.emplace_back(std::make_unique<Iterator>(std::move(inner))).get();
}

std::vector<VariantValue>* Handler::parameters(size_t count)
{
    auto list = std::make_unique<std::vector<VariantValue>>();
    list->reserve(count);
    return _parameters.emplace_back(std::move(list)).get();
}

void Handler::outputDouble(double number)
{
    // "%.5f" of the largest double needs 316 bytes.
    char buffer[512];
    int const length = std::snprintf(buffer, sizeof buffer, "%.5f", number);
    if (length < 0) return;
    size_t size = static_cast<size_t>(length) < sizeof buffer ? static_cast<size_t>(length) : sizeof buffer - 1;
    while (size > 0 && buffer[size - 1] == '0') --size;
    if (size > 0 && buffer[size - 1] == '.') --size;
    _output.append(buffer, size);
}

} // namespace Karvolin::Internal
