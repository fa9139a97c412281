/*
 * Scans the text once, tracking whether it is inside quotes, and writes ordinary stretches to the
 * wrap with literals between them. The stretch not yet written starts at run.
 */
#include "mime/foldedtext.h"

#include "filter/wordwrap.h"

#include <string>

namespace Quillmere::Mime {

namespace {

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

size_t FoldedText::write(Filter::WordWrap* wrap, char const* data, size_t size, bool stable)
{
    size_t total = 0;
    size_t run = 0;
    bool quoted = false;
    std::string blanks;
    size_t i = 0;
    while (i < size) {
        char const c = data[i];
        // An escaped quote must not end the quoted string.
        if (quoted && c == '\\' && i + 1 < size) {
            i += 2;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (!quoted || !isWhite(c)) {
            ++i;
            continue;
        }
        size_t end = i;
        blanks.clear();
        for (; end < size && isWhite(data[end]); ++end) {
            if (data[end] != '\r' && data[end] != '\n') blanks += data[end];
        }
        // For "a  b" in quotes, this writes the quote and a, then two blanks as a literal; a lone
        // tab is kept likewise.
        if (blanks != " ") {
            total += wrap->append(data + run, i - run, stable);
            // Not stable, because blanks is reused for the next run.
            total += wrap->literal(blanks.data(), blanks.size(), false);
            run = end;
        }
        i = end;
    }
    return total + wrap->append(data + run, size - run, stable);
}

} // namespace Quillmere::Mime
