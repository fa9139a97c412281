/*
 * Serves a template text without "{" by writing it in one piece, and goes through Buffer and CCode
 * only when its C source is asked for.
 */
#include "karvolin/plaintext.h"

#include <cstring>
#include <utility>

#include "karvolin/buffer.h"
#include "karvolin/callbacks.h"
#include "karvolin/ccode.h"
#include "karvolin/scannerstate.h"

namespace Karvolin::Internal {

bool PlainText::accepts(char const* data, size_t size) noexcept
{
    if (size > ScannerState::maximumSize) return false;
    // Size is tested first, so an empty text is accepted without reading data, which may then be
    // null.
    return size == 0 || std::memchr(data, '{', size) == nullptr;
}

PlainText::PlainText(std::string text, std::int64_t version) noexcept : _text(std::move(text)), _version(version) {}

PlainText::~PlainText() = default;

void PlainText::process(Handler& handler)
{
    // Compiled code makes no call for a template without statements.
    if (!_text.empty()) karvolin_write(&handler, _text.data(), _text.size());
}

std::string PlainText::compile()
{
    return CCode(Buffer(_text, _version)).text();
}

} // namespace Karvolin::Internal
