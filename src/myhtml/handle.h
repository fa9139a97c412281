#pragma once

#include <cstddef>

// One parser instance: the settings that every tree made over it is parsed
// with. The HTML5 tokenizer and tree builder run on the calling thread while
// a Tree is constructed; no parse errors are recorded (the editor never
// reports them, and recording them costs time and memory per error).
//
// A handle holds no tree and no memory of one; it must outlive the trees made
// over it only in the sense that a Container keeps both together.
// Not copyable (one instance per container); safe to use from one thread at
// a time.

namespace Quillmere::MyHTML {

class Handle {
public:
    // The largest text a tree parses: the parser counts offsets in 32 bits.
    static constexpr size_t defaultLimit = 0x7fffffff;

    // A parser for texts of at most `limit` bytes; a longer text fails its
    // Tree with "failed to parse fragment: Failed to allocate memory".
    explicit Handle(size_t limit = defaultLimit) : _limit(limit) {}

    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;

    virtual ~Handle() = default;

    // The largest text in bytes.
    size_t limit() const { return _limit; }

private:
    size_t _limit;
};

} // namespace Quillmere::MyHTML
