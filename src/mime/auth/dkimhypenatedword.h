#pragma once

#include <cstddef>
#include <string>

// A hyphenated word of the DKIM tag grammar (the canonicalization names of
// c= and the query methods of q=): a letter, then letters, digits and "-".
// Hyphens at the end are no part of the word and are left unread, so
// "relaxed--;" gives "relaxed".
//
// Parses when made; it never reads past its range. Not copyable (it writes
// into the caller's string).

namespace Quillmere::Mime {

class DkimHypenatedWord {
public:
    // Reads the word at the start of `length` bytes at `text` into `word`
    // (replacing its content). Throws std::runtime_error "invalid hypenated
    // word" when the range does not begin with a letter.
    DkimHypenatedWord(std::string& word, char const* text, size_t length);

    DkimHypenatedWord(DkimHypenatedWord const&) = delete;
    DkimHypenatedWord& operator=(DkimHypenatedWord const&) = delete;
    virtual ~DkimHypenatedWord() = default;

    // The bytes taken.
    size_t consumed() const { return _consumed; }

private:
    size_t _consumed = 0;
};

} // namespace Quillmere::Mime
