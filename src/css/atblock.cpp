/*
 * Gathers an at-rule's tokens as text, counting braces to find its end.
 */
#include "css/atblock.h"

namespace Quillmere::CSS {

Block* AtBlock::process(int token, char const* text, size_t length)
{
    if (_depth < 0) return nullptr;
    _text.append(text, length);
    if (token == '{') {
        ++_depth;
    } else if (token == '}') {
        // Depth 2 drops to 1; at 1 or 0 a "}" completes the rule.
        _depth = _depth <= 1 ? -1 : _depth - 1;
    } else if (token == ';' && _depth < 1) {
        _depth = -1;
    }
    return this;
}

} // namespace Quillmere::CSS
