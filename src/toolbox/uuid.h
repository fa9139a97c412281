#pragma once

// libuuid, opened at run time on first use; the program runs without it.
// Safe from any thread.

namespace Quillmere::Toolbox {

class Uuid {
public:
    // True when libuuid could be opened.
    static bool valid();

    // Writes 16 bytes of a new UUID. Throws std::runtime_error "Method
    // uuid_generate not found ..." when libuuid or the function is missing.
    static void generate(unsigned char* out);

    // Writes the 36-character text and a NUL (37 bytes). Throws as generate().
    static void unparse(unsigned char const* uuid, char* out);
};

} // namespace Quillmere::Toolbox
