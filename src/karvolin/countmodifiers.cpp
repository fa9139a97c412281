// The modifiers that measure: count_words, count_characters,
// count_paragraphs, count, strlen and empty.

#include "karvolin/modifiers.h"

#include <string>

namespace Karvolin::Internal {

namespace {

using Parameters = std::vector<VariantValue>;

// Tests the six ASCII white bytes directly, so the result does not depend on the C locale.
bool isWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Bytes from 0x80 up count because they belong to multi-byte UTF-8 characters, which are not
// classified further.
bool isWordByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

} // namespace

VariantValue CountWordsModifier::modify(Value const& input, Parameters const&)
{
    return guarded([&] {
        // The pieces between runs of white space that hold a letter, a digit
        // or a byte from 0x80 up; a lone dash is no word.
        std::string text = input.toString();
        long words = 0;
        // Two flags track the scan: inPiece tells whether the last byte was not white, counted
        // whether this piece has already added a word. For "a - b2" the pieces "a" and "b2" each
        // add one at their first word byte and "-" adds none, which gives 2.
        bool inPiece = false;
        bool counted = false;
        for (char c : text) {
            auto byte = static_cast<unsigned char>(c);
            if (isWhite(byte)) {
                inPiece = false;
                continue;
            }
            if (!inPiece) {
                inPiece = true;
                counted = false;
            }
            if (!counted && isWordByte(byte)) {
                ++words;
                counted = true;
            }
        }
        return VariantValue(words);
    });
}

VariantValue CountCharactersModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        std::string text = input.toString();
        // A true first parameter includes white space: "a b" gives 3 with it and 2 without. Both
        // counts are in bytes, so a two-byte UTF-8 letter adds 2.
        if (!parameters.empty() && parameters[0].toBoolean()) return VariantValue(static_cast<long>(text.size()));
        long count = 0;
        for (char c : text) count += !isWhite(static_cast<unsigned char>(c));
        return VariantValue(count);
    });
}

VariantValue CountParagraphsModifier::modify(Value const& input, Parameters const&)
{
    return guarded([&] {
        long count = 0;
        // The string made by toString() lives until the loop ends, because the range expression is
        // bound to a reference.
        for (char c : input.toString()) count += c == '\n' || c == '\r';
        return VariantValue(count);
    });
}

VariantValue CountModifier::modify(Value const& input, Parameters const&)
{
    return guarded([&] { return VariantValue(static_cast<long>(input.memberCount())); });
}

VariantValue StrlenModifier::modify(Value const& input, Parameters const&)
{
    return guarded([&] { return VariantValue(static_cast<long>(input.toString().size())); });
}

VariantValue EmptyModifier::modify(Value const& input, Parameters const&)
{
    return guarded([&] {
        // Members are checked first, so a value that has some is not empty whatever its text.
        // Otherwise only a text of no bytes is empty; "0" is not.
        if (input.memberCount() != 0) return VariantValue(false);
        return VariantValue(input.toString().empty());
    });
}

} // namespace Karvolin::Internal
