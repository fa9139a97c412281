#include "json/tokenizer.h"

#include "json/function.h"
#include "json/reader.h"
#include "json/walker.h"

#include <array>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Quillmere::JSON {

namespace {

[[noreturn]] void extraneous(int offset)
{
    throw std::runtime_error("extraneous characters at offset " + std::to_string(offset));
}

[[noreturn]] void unfinished(int offset)
{
    throw std::runtime_error("unexpected end of JSON text at offset " + std::to_string(offset));
}

[[noreturn]] void tooDeep(int offset)
{
    throw std::runtime_error("JSON text nested too deeply at offset " + std::to_string(offset));
}

// Whether the text holds JSON white space only, so that no value was begun.
bool blank(char const* text, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return false;
    }
    return true;
}

} // namespace

Tokenizer::Tokenizer() : Tokenizer(Cost()) {}

Tokenizer::Tokenizer(Cost bound) : _reader(std::make_unique<Reader>(maximumDepth)), _bound(bound) {}

Tokenizer::~Tokenizer() = default;

uint64_t Tokenizer::lookups() const { return _reader->lookups(); }

Value Tokenizer::parse(char const* text, size_t size) { return read(text, size, false); }

Value Tokenizer::strict(char const* text, size_t size) { return read(text, size, true); }

Value Tokenizer::read(char const* text, size_t size, bool strict)
{
    // An empty text is empty: nothing is read past the caller's bytes.
    if (text == nullptr || size == 0) return Value();
    // The library counts in int; a longer text is refused, never cut short.
    if (size > static_cast<size_t>(INT_MAX)) throw std::runtime_error("JSON text of " + std::to_string(size) + " bytes is too long");
    // Measured before anything is built: a refused text costs one pass.
    if (_bound.values != unbounded || _bound.comparisons != unbounded) {
        Cost const measured = cost(text, size, _bound);
        if (measured.values > _bound.values) {
            throw std::runtime_error("JSON text holds more than " + std::to_string(_bound.values) + " values");
        }
        if (measured.comparisons > _bound.comparisons) {
            throw std::runtime_error("JSON text holds objects of too many members: more than " +
                                     std::to_string(_bound.comparisons) + " member comparisons");
        }
    }

    int length = static_cast<int>(size);
    Value value;
    fjson_object* object = _reader->read(text, length);
    fjson_tokener_error state = _reader->error();
    // The parse result comes with a reference for us.
    if (object != nullptr) {
        Value parsed(object);
        function::put(object);
        if (state == fjson_tokener_success) value = std::move(parsed);
    }
    int consumed = _reader->offset();
    // The reader stops at the value that would go too deep, and leaves the
    // rest of the text unread.
    if (state == fjson_tokener_error_depth) tooDeep(consumed);

    if (state == fjson_tokener_continue) {
        if (consumed != length) extraneous(consumed);
        // A value that only the end of the text left open (a bare number)
        // is completed by one blank; anything still open stays null, or,
        // in the strict form, is refused unless the text held no value at
        // all.
        object = _reader->read(" ", 1);
        // JSON null is complete without an object.
        bool const complete = _reader->error() == fjson_tokener_success;
        if (object != nullptr) {
            Value parsed(object);
            function::put(object);
            if (complete) value = std::move(parsed);
        }
        if (strict && !complete && !blank(text, size)) unfinished(length);
        return value;
    }
    if (consumed != length) extraneous(consumed);
    if (state != fjson_tokener_success) throw std::runtime_error(function::tokener_error_desc(state));
    return value;
}

namespace {

// The measure of cost(): values, and the names each member name is
// compared with, by depth.
struct Costing {
    Tokenizer::Cost measured{0, 0};
    Tokenizer::Cost stop;
    size_t depth = 0;
    std::array<size_t, Tokenizer::maximumDepth> names{};

    bool value() { return ++measured.values <= stop.values; }
    bool open(char, char const*)
    {
        if (++depth <= names.size()) names[depth - 1] = 0;
        return value();
    }
    bool close(char const*)
    {
        if (depth > 0) --depth;
        return true;
    }
    bool scalar(std::string_view) { return value(); }
    bool string(Walker::String const&) { return value(); }
    bool member(Walker::String const& name)
    {
        // A member name: its member's value counts where it stands.
        if (depth == 0 || depth > names.size()) return true;
        size_t const weight = 1 + name.written().size() / 256;
        size_t& before = names[depth - 1];
        // Saturating: the sum only needs to pass the stop.
        if (before > 0 && weight > (SIZE_MAX - measured.comparisons) / before) {
            measured.comparisons = SIZE_MAX;
        } else {
            measured.comparisons += before * weight;
        }
        ++before;
        return measured.comparisons <= stop.comparisons;
    }
};

} // namespace

Tokenizer::Cost Tokenizer::cost(char const* text, size_t size) { return cost(text, size, Cost()); }

Tokenizer::Cost Tokenizer::cost(char const* text, size_t size, Cost stop)
{
    Costing costing;
    costing.stop = stop;
    Walker::walk(text, size, costing);
    return costing.measured;
}

} // namespace Quillmere::JSON
