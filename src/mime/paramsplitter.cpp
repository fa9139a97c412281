/*
 * Writes a parameter value in one of three forms and cuts it into numbered pieces when asked.
 * begin() has to come first, since it writes the first head and sets the position that process()
 * counts from. process() then charges each byte its cost() and opens a new piece before the limit
 * would be passed; finish() closes a quoted value.
 */
#include "mime/paramsplitter.h"

#include "mime/param.h"

#include <cstdio>
#include <cstring>

namespace Quillmere::Mime {

size_t ParamSplitter::cost(unsigned char byte, Form form)
{
    switch (form) {
    case Form::Token: return 1;
    case Form::Quoted: return byte == '\\' || byte == '"' ? 2 : 1;
    case Form::Extended: break;
    }
    // What the escaping writes: "%" and two digits for every byte that is
    // not printable ASCII or is one of its specials.
    bool const escaped =
        byte < 0x20 || byte >= 0x7F || std::strchr(::Quillmere::Filter::Rfc2231::Unsafe, byte) != nullptr;
    return escaped ? 3 : 1;
}

ParamSplitter::ParamSplitter(Result* next, ParamKey const* key, Form form, size_t limit, bool split)
    : Filter(next), _key(key), _form(form), _limit(limit), _split(split), _escape(next)
{
}

ParamSplitter::~ParamSplitter()
{
    finish();
}

// Returns the bytes written, while `position` also counts the closing quote still to come. A split
// extended value of "title" starts with "title*0*=utf-8''", so the position is 5 + 2 + 1 + 1 + 7 =
// 16.
size_t ParamSplitter::head(bool stable)
{
    size_t total = _next->append(_key->name(), _key->size(), stable);
    size_t position = _key->size();
    if (_split) {
        char number[24];
        int const digits = std::snprintf(number, sizeof number, "%zu", _index);
        total += _next->append("*", 1, true);
        total += _next->append(number, static_cast<size_t>(digits), false);
        position += 1 + static_cast<size_t>(digits);
    }
    if (_form == Form::Extended) {
        total += _next->append("*", 1, true);
        position += 1;
    }
    total += _next->append("=", 1, true);
    position += 1;
    if (_form == Form::Quoted) {
        total += _next->append("\"", 1, true);
        // The closing quote is paid for with the opening one.
        position += 2;
    }
    if (_form == Form::Extended && _index == 0) {
        total += _next->append("utf-8''", 7, true);
        position += 7;
    }
    ++_index;
    _position = position;
    return total;
}

size_t ParamSplitter::begin(bool stable)
{
    _stable = stable;
    size_t total = _split ? _next->append("\r\n ", 3, true) : 0;
    return total + head(stable);
}

size_t ParamSplitter::process(char const* data, size_t size, bool stable)
{
    size_t total = 0;
    char const* run = data;
    char const* end = data + size;
    // Writes the bytes from `run` up to `at` as they are written in the form.
    auto flush = [&](char const* at) {
        if (at == run) return;
        size_t const length = static_cast<size_t>(at - run);
        total += _form == Form::Extended ? _escape.append(run, length, stable) : _next->append(run, length, stable);
        run = at;
    };
    for (char const* p = data; p != end; ++p) {
        auto const byte = static_cast<unsigned char>(*p);
        size_t const price = cost(byte, _form);
        // The whole price is checked before the byte is written, so an escape is not cut: at
        // position 76 with limit 78, "%C3" would reach 79 and moves to the next piece. A
        // multi-byte character may still be divided. The byte after a new head is not checked
        // again, so even a head beyond the limit makes progress.
        if (_split && _position + price > _limit) {
            flush(p);
            if (_form == Form::Quoted) total += _next->append("\"", 1, true);
            total += _next->append(";\r\n ", 4, true);
            total += head(_stable);
        }
        _position += price;
        if (_form == Form::Quoted && (byte == '\\' || byte == '"')) {
            // Writes what precedes the byte, so the backslash lands right before it; the byte
            // itself leaves with the next run.
            flush(p);
            total += _next->append("\\", 1, true);
        }
    }
    flush(end);
    return total;
}

size_t ParamSplitter::finish()
{
    // Keeps the destructor from adding a second quote after an explicit call.
    if (_finished) return 0;
    _finished = true;
    return _form == Form::Quoted ? _next->append("\"", 1, true) : 0;
}

} // namespace Quillmere::Mime
