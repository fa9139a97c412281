// The modifiers that rewrite text byte by byte: case, capitalize, cat,
// default, indent, replace, nl2br, spacify, truncate, ucfirst, trim, substr,
// strstr and strpos.

#include "karvolin/modifiers.h"

#include "toolbox/ascii.h"

#include <string>

namespace Karvolin::Internal {

namespace {

using Parameters = std::vector<VariantValue>;

// White space as isspace() knows it in the C locale.
bool isWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

using Quillmere::Toolbox::Ascii::lower;
using Quillmere::Toolbox::Ascii::upper;

// A 64-bit parameter used as a 32-bit int, as the template language has it.
int asInt(Value const& value) { return static_cast<int>(value.toInteger()); }

} // namespace

VariantValue ToUpperModifier::modify(Value const& input, Parameters const&)
{
    return guarded([&] {
        std::string text = input.toString();
        for (char& c : text) c = upper(c);
        return VariantValue(std::move(text));
    });
}

VariantValue ToLowerModifier::modify(Value const& input, Parameters const&)
{
    return guarded([&] {
        std::string text = input.toString();
        for (char& c : text) c = lower(c);
        return VariantValue(std::move(text));
    });
}

// Capitalizes the first byte of each word, but leaves words holding a digit alone unless there is
// exactly one parameter and it is true. "ab c3d ef" becomes "Ab c3d Ef", and with that parameter
// "Ab C3d Ef".
VariantValue CapitalizeModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        std::string text = input.toString();
        bool digitsToo = parameters.size() == 1 && parameters[0].toBoolean();
        // Walk from the end, so that at each white space byte we know whether
        // the word to its right holds a digit.
        bool digit = false;
        for (size_t i = text.size(); i-- > 0;) {
            auto c = static_cast<unsigned char>(text[i]);
            if (c >= '0' && c <= '9') {
                digit = true;
            } else if (isWhite(c)) {
                // White space at the very end of the text has no byte after it, hence the bound.
                // In a run of white space the next byte is white itself and the flag is already
                // clear.
                if ((!digit || digitsToo) && i + 1 < text.size()) text[i + 1] = upper(text[i + 1]);
                digit = false;
            }
        }
        // The first word has no white space in front of it when the text starts with a letter, so
        // the loop never reaches it and it is handled here.
        if ((!digit || digitsToo) && !text.empty()) text[0] = upper(text[0]);
        return VariantValue(std::move(text));
    });
}

VariantValue CatModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        std::string text = input.toString();
        for (auto const& parameter : parameters) {
            text += parameter.toString();
            // Checked after every append, so the text passes the limit by no more than one
            // parameter before the work is given up.
            if (text.size() > resultLimit) throw NoModification();
        }
        return VariantValue(std::move(text));
    });
}

VariantValue DefaultModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        // Only a text of no bytes takes the default: "0" or a single space counts as a value and
        // is left as it is.
        if (!input.toString().empty() || parameters.empty()) throw NoModification();
        return VariantValue(parameters[0].toString());
    });
}

VariantValue IndentModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        int count = parameters.empty() ? 4 : asInt(parameters[0]);
        std::string filler = parameters.size() >= 2 ? parameters[1].toString() : std::string(" ");
        std::string text = input.toString();
        if (count <= 0 || filler.empty()) return VariantValue(std::move(text));

        // Refuse absurd widths before anything is allocated.
        size_t lines = 1;
        // Counts the prefixes to be written: one at the start and one after every line end, even a
        // final one. "a\nb" with a count of 2 gives two lines, so 3 + 2 * 2 = 7 bytes.
        for (char c : text) lines += c == '\n';
        auto width = static_cast<size_t>(count);
        // Dividing the limit instead of multiplying the width keeps the test itself from
        // overflowing. The filler is not empty here, and the first half guarantees that the
        // subtraction below cannot wrap.
        if (text.size() > resultLimit || width > resultLimit / filler.size()) throw NoModification();
        size_t prefixSize = width * filler.size();
        if (lines > (resultLimit - text.size()) / prefixSize) throw NoModification();

        std::string prefix;
        prefix.reserve(prefixSize);
        for (int i = 0; i < count; ++i) prefix += filler;
        std::string result;
        result.reserve(text.size() + lines * prefix.size());
        result += prefix;
        for (char c : text) {
            result += c;
            if (c == '\n') result += prefix;
        }
        return VariantValue(std::move(result));
    });
}

// Replaces from left to right without looking into what it has written: "aaa" with "aa" replaced
// by "a" gives "aa". The search must not be empty, since the position would then never advance;
// modify() returns before the call in that case.
std::string ReplaceModifier::replaceAll(std::string const& text, std::string const& search,
                                        std::string const& replacement)
{
    std::string result;
    size_t position = 0;
    while (true) {
        size_t found = text.find(search, position);
        if (found == std::string::npos) break;
        result.append(text, position, found - position);
        result += replacement;
        if (result.size() > resultLimit) throw NoModification();
        position = found + search.size();
    }
    // A match moves the position past at least one byte, so zero means that nothing was found and
    // the text is returned unchanged.
    if (position == 0) return text;
    result.append(text, position, std::string::npos);
    return result;
}

VariantValue ReplaceModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        if (parameters.size() < 2) throw NoModification();
        std::string search = parameters[0].toString();
        std::string text = input.toString();
        // An empty search finds nothing to replace.
        if (search.empty()) return VariantValue(std::move(text));
        return VariantValue(replaceAll(text, search, parameters[1].toString()));
    });
}

VariantValue Nl2brModifier::modify(Value const& input, Parameters const&)
{
    // The line end is replaced, not kept: "a\nb" becomes "a<br />b". A "\r" in front of it stays.
    return guarded([&] { return VariantValue(replaceAll(input.toString(), "\n", "<br />")); });
}

VariantValue SpacifyModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        std::string separator = parameters.empty() ? std::string(" ") : parameters[0].toString();
        std::string text = input.toString();
        // The empty text has to leave here, because the size minus one used below would wrap to a
        // huge number.
        if (text.empty()) {
            if (!separator.empty()) throw NoModification();
            return VariantValue(std::string());
        }
        // There is one separator fewer than there are bytes: "abc" with "-" needs 3 + 2 * 1 = 5
        // bytes. The room left is divided by the separator's size so that no product can overflow.
        if (text.size() > resultLimit ||
            (!separator.empty() && text.size() - 1 > (resultLimit - text.size()) / separator.size())) {
            throw NoModification();
        }
        std::string result;
        result.reserve(text.size() + (text.size() - 1) * separator.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (i > 0) result += separator;
            result += text[i];
        }
        return VariantValue(std::move(result));
    });
}

// The length includes the ending: "Hello world" cut to 10 keeps at most 7 bytes before "...". The
// 8 bytes looked at, "Hello wo", lose the broken word and the space, which gives "Hello...".
VariantValue TruncateModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        long length = parameters.empty() ? 80 : asInt(parameters[0]);
        std::string ending = parameters.size() >= 2 ? parameters[1].toString() : std::string("...");
        bool breakWords = parameters.size() >= 3 && parameters[2].toBoolean();
        if (length == 0) return VariantValue(std::string());
        std::string text = input.toString();
        // A negative length is huge as an unsigned number: nothing is cut.
        if (static_cast<unsigned long>(length) >= text.size()) return VariantValue(std::move(text));

        // Here 0 < length < size of the text.
        size_t kept = ending.size() >= static_cast<size_t>(length) ? 0 : static_cast<size_t>(length) - ending.size();
        if (!breakWords) {
            // One byte more than is kept shows whether the cut falls inside a
            // word; the word cut in the middle goes with the white space in
            // front of it. Only white space before the end of the text
            // counts, not that before an inner line end.
            text.resize(kept + 1);
            size_t last = text.size();
            while (last > 0 && !isWhite(static_cast<unsigned char>(text[last - 1]))) --last;
            // Without white space in the part looked at there is no earlier word to fall back to,
            // and the word is cut after all: "abcdefghij" at length 5 gives "ab...".
            if (last > 0) {
                while (last > 0 && isWhite(static_cast<unsigned char>(text[last - 1]))) --last;
                text.resize(last);
            }
        }
        // Takes off the extra byte where no word boundary was found, and does the whole cut when
        // words may be broken.
        if (text.size() > kept) text.resize(kept);
        text += ending;
        return VariantValue(std::move(text));
    });
}

VariantValue UcFirstModifier::modify(Value const& input, Parameters const&)
{
    return guarded([&] {
        std::string text = input.toString();
        // Without this the write to the first byte would have nothing to change.
        if (text.empty()) throw NoModification();
        text[0] = upper(text[0]);
        return VariantValue(std::move(text));
    });
}

VariantValue TrimModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        // The parameter is a set of single bytes, not a prefix or suffix. The default set leaves
        // out "\f" and "\v", which isWhite() accepts.
        std::string set = parameters.empty() ? std::string(" \t\n\r") : parameters[0].toString();
        std::string text = input.toString();
        size_t first = text.find_first_not_of(set);
        // A text made up of set bytes only, or an empty one, ends here; past this point the search
        // from the end is sure to find a byte.
        if (first == std::string::npos) return VariantValue(std::string());
        size_t last = text.find_last_not_of(set);
        return VariantValue(text.substr(first, last - first + 1));
    });
}

VariantValue SubStrModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        if (parameters.empty()) throw NoModification();
        // A negative start turns into a huge unsigned number and fails the range test below. A
        // start equal to the size passes and gives the empty string.
        auto start = static_cast<size_t>(parameters[0].toInteger());
        // A negative length becomes huge too, and substr() stops at the end of the text, so it
        // means the rest. "abcdef" with 2 and 3 gives "cde".
        size_t length = parameters.size() >= 2 ? static_cast<size_t>(parameters[1].toInteger()) : std::string::npos;
        std::string text = input.toString();
        if (start > text.size()) throw NoModification();
        return VariantValue(text.substr(start, length));
    });
}

VariantValue StrStrModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        if (parameters.empty()) throw NoModification();
        std::string needle = parameters[0].toString();
        bool before = parameters.size() >= 2 && parameters[1].toBoolean();
        std::string text = input.toString();
        size_t found = text.find(needle);
        // A missing needle gives a null value rather than NoModification. For "user@host" and "@"
        // the result is "@host", or "user" when the second parameter is true.
        if (found == std::string::npos) return VariantValue(nullptr);
        return VariantValue(before ? text.substr(0, found) : text.substr(found));
    });
}

VariantValue StrPosModifier::modify(Value const& input, Parameters const& parameters)
{
    return guarded([&] {
        if (parameters.empty()) throw NoModification();
        size_t found = input.toString().find(parameters[0].toString());
        // Positions count bytes from 0, so a match at the very start gives 0 and only -1 means
        // absent: "l" in "hello" gives 2.
        return VariantValue(found == std::string::npos ? -1L : static_cast<long>(found));
    });
}

} // namespace Karvolin::Internal
