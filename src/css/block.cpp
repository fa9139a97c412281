/*
 * Scans CSS text and passes each token to the current block, whose answer picks the receiver of
 * the next one.
 */
#include "css/block.h"

#include "css/scanner.h"

namespace Quillmere::CSS {

void Block::append(char const* text, size_t length)
{
    if (length == 0) return;
    Scanner scanner(this);
    append(scanner, text, length);
}

void Block::append(Scanner& scanner, char const* text, size_t length)
{
    if (length == 0) return;
    scanner.load(text, length);
    Block* current = this;
    while (int token = scanner.next()) {
        Block* next = current->process(token, scanner.text(), scanner.length());
        // After a refusal the next token goes to this block; the refused one is not offered again.
        current = next != nullptr ? next : this;
    }
}

} // namespace Quillmere::CSS
