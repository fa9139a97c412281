#include "css/scanner.h"

#include <stdexcept>
#include <string>

namespace Quillmere::CSS {

namespace Internal {

// Stands in for flex's fatal-error handler (see scanner.l), which would end
// the process.
[[noreturn]] void scannerFailure(char const* message)
{
    throw std::runtime_error(message);
}

} // namespace Internal

Scanner::Scanner(Block* handler) : _handler(handler)
{
    if (CSSlex_init(&_state) != 0) throw std::runtime_error("out of dynamic memory in yylex_init()");
}

Scanner::~Scanner()
{
    CSSlex_destroy(_state);
}

void Scanner::load(char const* text, size_t length)
{
    if (length > maximum) {
        std::string message = "CSS text of ";
        message += std::to_string(length);
        message += " bytes is too long for the scanner";
        throw std::runtime_error(message);
    }
    // flex makes the new buffer current; the previous one is ours to free.
    // CSSlex_destroy frees the current one.
    yy_buffer_state* previous = _buffer;
    _buffer = CSS_scan_bytes(text, static_cast<int>(length), _state);
    if (previous != nullptr) CSS_delete_buffer(previous, _state);
}

int Scanner::next()
{
    return CSSlex(_state);
}

char const* Scanner::text() const
{
    return CSSget_text(_state);
}

size_t Scanner::length() const
{
    return static_cast<size_t>(CSSget_leng(_state));
}

} // namespace Quillmere::CSS
