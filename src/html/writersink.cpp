// The writer's output: the caller's string, grown as it fills, or blocks of
// 16 KiB handed to a filter chain, each charged to the request's answer.

#include "html/writer.h"

#include "filter/result.h"
#include "toolbox/budget.h"

#include <algorithm>
#include <cstring>

namespace Quillmere::Html::Dom {

namespace {

// Text held for a chain is handed on in blocks of this size.
constexpr size_t blockSize = 16384;

} // namespace

Writer::Writer(std::string& text, Characters characters) : _out(text), _characters(characters)
{
    _frames.reserve(32);
}

Writer::Writer(Filter::Result* target, Characters characters)
    : _out(_held), _target(target), _characters(characters)
{
    _held.resize(blockSize);
    _cursor = _held.data();
    _end = _cursor + blockSize;
    _frames.reserve(32);
}

Writer::~Writer()
{
    // Shrinking never throws.
    if (_target == nullptr && _cursor != nullptr) _out.resize(static_cast<size_t>(_cursor - _out.data()));
}

void Writer::flush()
{
    size_t const held = _cursor != nullptr ? static_cast<size_t>(_cursor - _out.data()) : 0;
    if (_target == nullptr) {
        // The string is the caller's again until more is written.
        if (_cursor != nullptr) _out.resize(held);
        _cursor = _end = nullptr;
        return;
    }
    if (held == 0) return;
    _cursor = _held.data();
    _target->append(_held.data(), held, false);
    _handed += held;
    // Written into a message: an answer too large is found while it grows,
    // and a request past its deadline stops writing.
    Toolbox::Budget::charge(Toolbox::Limit::answer, _handed);
    Toolbox::Budget::tick();
}

void Writer::room(size_t size)
{
    if (_target != nullptr) {
        flush();
        return;
    }
    // A string grows to twice its size, as std::string would; written up
    // to its end while the caller has it. A large new buffer is a look at
    // the memory of the work it is written for, with it counted in.
    size_t const used = _cursor != nullptr ? static_cast<size_t>(_cursor - _out.data()) : _out.size();
    size_t const grown = std::max(2 * _out.size(), used + size + 256);
    if (grown >= Toolbox::Budget::largeBlock) Toolbox::Budget::making(grown);
    _out.resize(grown);
    _cursor = _out.data() + used;
    _end = _out.data() + _out.size();
}

void Writer::append(char const* data, size_t size)
{
    // Never more than a block held for a chain, however long the text.
    while (size > static_cast<size_t>(_end - _cursor)) {
        if (_target != nullptr) {
            size_t const part = static_cast<size_t>(_end - _cursor);
            std::memcpy(_cursor, data, part);
            _cursor += part;
            data += part;
            size -= part;
        }
        room(size);
    }
    if (size != 0) std::memcpy(_cursor, data, size);
    _cursor += size;
}

} // namespace Quillmere::Html::Dom
