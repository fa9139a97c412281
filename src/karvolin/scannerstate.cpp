/*
 * Pumps a generated scanner's tokens into the parser (run) or a reader (read), and caps the
 * scanner's memory. Scanner rules build text in the shared _token during calls to lex; run gives
 * that object away, while read lends it and keeps it for reuse. Fatal scanner errors arrive as
 * Failure, which both loops turn into a false result, run also recording the message.
 */
#include "karvolin/scannerstate.h"

#include <cstdlib>
#include <cstring>

#include "karvolin/tokenprocessor.h"

namespace Karvolin::Internal {

namespace {

// Deletes the scan buffer on every way out of run().
class BufferGuard {
public:
    BufferGuard(ScannerState::Scanner const& functions, void* buffer, void* scanner) noexcept
        : _functions(functions), _buffer(buffer), _scanner(scanner)
    {
    }
    ~BufferGuard() { _functions.deleteBuffer(_buffer, _scanner); }
    BufferGuard(BufferGuard const&) = delete;
    BufferGuard& operator=(BufferGuard const&) = delete;

private:
    ScannerState::Scanner const& _functions;
    void* _buffer;
    void* _scanner;
};

} // namespace

bool ScannerState::run(Scanner const& functions, void* scanner, TokenProcessor* parent, char const* buffer,
                       size_t size)
{
    if (size == 0) return true;

    if (size > maximumSize) {
        parent->error("Template too large");
        return false;
    }

    try {
        // The size check above keeps the cast to int in range. If scanBytes throws, no guard
        // exists yet and nothing is deleted; later exits delete the buffer before the catch block
        // runs.
        BufferGuard guard(functions, functions.scanBytes(buffer, static_cast<int>(size), scanner), scanner);
        while (true) {
            int const code = functions.lex(scanner);
            if (code == Tokens::EndOfInput) {
                // An unfinished string or literal block is not handed over.
                _token.reset();
                return parent->process(Tokens::EndOfInput, nullptr);
            }
            if (code < 0) {
                parent->error("Unknown token");
                return false;
            }
            // Passes null for a token kind without text, and leaves _token empty so that the next
            // start() makes a new one.
            if (!parent->process(code, _token.release())) return false;
        }
    } catch (Failure const& failure) {
        _token.reset();
        parent->error(failure.what());
        return false;
    }
}

bool ScannerState::read(Scanner const& functions, void* scanner, TokenReader& reader, char const* buffer, size_t size)
{
    if (size == 0) return true;
    if (size > maximumSize) return false;

    // The scanner reads the copy in place: flex wants two NULs after it.
    _text.resize(size + 2);
    std::memcpy(_text.data(), buffer, size);
    _text[size] = _text[size + 1] = '\0';
    _line = 1;
    // A text before may have failed in the middle of a tag.
    functions.initial(scanner);
    try {
        BufferGuard guard(functions, functions.scanBuffer(_text.data(), _text.size(), scanner), scanner);
        while (true) {
            int const code = functions.lex(scanner);
            if (code < 0) return false;
            if (code == Tokens::EndOfInput) {
                reader.token(code, {});
                return true;
            }
            if (!_token) {
                reader.token(code, {});
                if (reader.done()) return true;
                continue;
            }
            reader.token(code, *_token);
            // Emptied rather than freed, so the next kind without text yields an empty view.
            _token->clear();
            if (reader.done()) return true;
        }
    } catch (Failure const&) {
        _token.reset();
        return false;
    }
}

void* ScannerState::allocate(size_t size) noexcept
{
    // Both allocation functions keep _allocated at or below _memoryLimit, so this subtraction
    // cannot wrap as a sum with size could.
    if (size > _memoryLimit - _allocated) return nullptr;
    _allocated += size;
    return std::malloc(size);
}

void* ScannerState::reallocate(void* pointer, size_t size) noexcept
{
    // Charges the whole new size on top of the old: growing 100 bytes to 200 counts 300 in all.
    if (size > _memoryLimit - _allocated) return nullptr;
    _allocated += size;
    return std::realloc(pointer, size);
}

void ScannerState::release(void* pointer) noexcept
{
    std::free(pointer);
}

void ScannerState::fail(char const* message)
{
    throw Failure(message);
}

} // namespace Karvolin::Internal
