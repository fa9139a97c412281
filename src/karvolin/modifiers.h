#pragma once

#include "karvolin/modifier.h"

#include <locale>

// The built-in modifiers. There is one object of each class (below), made
// before main and destroyed at process exit; the data store registers them by
// name. None holds state, so any thread may use them.
//
// Every one of them turns a failure inside it (memory exhaustion, a regular
// expression the library refuses, a value whose conversion throws) into
// NoModification. Those whose result a parameter may grow without bound
// (padding, indenting, replacing, repeating) decline results beyond
// `resultLimit` bytes; the escapers (escape, jsonencode, urlencode,
// base64_encode and their decoders) do not: they write at most a few times
// their input (html's "&quot;" six bytes for one), which the template's own
// bound on the text it writes still bounds.

namespace Karvolin::Internal {

// The largest text a modifier that grows its input may produce.
constexpr size_t resultLimit = 16 * 1024 * 1024;

// "toupper", "upper": every byte through toupper (C locale).
class ToUpperModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "tolower", "lower": every byte through tolower (C locale).
class ToLowerModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "capitalize": the first byte of each word upper case; words with a digit
// keep their case unless the sole parameter is true.
class CapitalizeModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "cat": the text followed by the text of each parameter.
class CatModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "count_words": the number of words (runs between white space holding an
// ASCII letter or digit or a byte from 0x80 up).
class CountWordsModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "count_characters": bytes that are not white space (all bytes with true).
class CountCharactersModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "count_paragraphs": the number of line feed and carriage return bytes.
class CountParagraphsModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "default": the first parameter's text when the text is empty.
class DefaultModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "escape": the text encoded by the escaper named by the parameter ("html").
class EscapeModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "indent": every line prefixed by count (4) times the filler (a space).
class IndentModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "replace": every occurrence of the search text replaced, left to right,
// replacements not searched again; an empty search changes nothing.
class ReplaceModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;

protected:
    // The text with every `search` replaced; declines beyond resultLimit.
    // REQUIRES: search is not empty.
    static std::string replaceAll(std::string const& text, std::string const& search, std::string const& replacement);
};

// "nl2br": every line feed replaced by "<br />".
class Nl2brModifier : public ReplaceModifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "spacify": the separator (a space) between every two bytes.
class SpacifyModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "truncate": at most length (80) bytes, the ending ("...") included,
// without cutting a word unless the third parameter is true.
class TruncateModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "count": the number of members (0 for scalars).
class CountModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "strlen": the number of bytes of the text.
class StrlenModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "empty": true for a container without members or an empty text.
class EmptyModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "ucfirst": the first byte upper case.
class UcFirstModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "trim": leading and trailing bytes of the set (" \t\n\r") removed.
class TrimModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "regex_replace": every match of a Perl-syntax pattern replaced by a format.
class RegexReplaceModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "substr": the bytes from start, at most length of them.
class SubStrModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "strstr": the text from the first occurrence of the needle (or before it).
class StrStrModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "strpos": the offset of the first occurrence of the needle, or -1.
class StrPosModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "number_format": fixed decimals with a chosen decimal point and thousands
// separator.
class NumberFormatModifier : public Modifier {
public:
    // Numeric punctuation with the given decimal point and thousands
    // separator (NUL: no grouping). Owned by the locale it is installed in.
    // modify() writes what a stream in fixed notation with this facet
    // writes, without building a stream and a locale for each call.
    class formatter : public std::numpunct<char> {
    public:
        formatter(char point, char separator) : std::numpunct<char>(std::size_t{0}), _point(point), _separator(separator) {}

    protected:
        char do_decimal_point() const override { return _point; }
        char do_thousands_sep() const override { return _separator; }
        std::string do_grouping() const override { return _separator != '\0' ? std::string(1, '\3') : std::string(); }

    private:
        char _point;
        char _separator;
    };

    // Decimals beyond this decline: no double has more.
    static constexpr long decimalsLimit = 1074;

    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "date_format": a time read from the text formatted with strftime in UTC.
class DateFormatModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;

    // The same with `now` as the current time (seconds since the epoch).
    static VariantValue format(Value const& input, std::vector<VariantValue> const& parameters, long now);
};

// "jsonencode", "jsondecode", "urlencode", "urldecode", "base64_encode",
// "base64_decode": the text through the escaper of that kind.
class JsonencodeModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

class JsondecodeModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

class UrlencodeModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

class UrldecodeModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

class Base64EncodeModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

class Base64DecodeModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "range": a map of the entries of a list or map numbered first to last.
class RangeModifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// "md5", "sha1", "sha256", "sha512": the digest of the text in lower-case
// hexadecimal; declines when the OpenSSL library is not loaded.
class Md5Modifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

class Sha1Modifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

class Sha256Modifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

class Sha512Modifier : public Modifier {
public:
    VariantValue modify(Value const& input, std::vector<VariantValue> const& parameters) override;
};

// The process-wide objects.
extern ToUpperModifier toUpperModifier;
extern ToLowerModifier toLowerModifier;
extern CapitalizeModifier capitalizeModifier;
extern CatModifier catModifier;
extern CountWordsModifier countWordsModifier;
extern CountCharactersModifier countCharactersModifier;
extern CountParagraphsModifier countParagraphsModifier;
extern DefaultModifier defaultModifier;
extern EscapeModifier escapeModifier;
extern IndentModifier indentModifier;
extern ReplaceModifier replaceModifier;
extern Nl2brModifier nl2brModifier;
extern SpacifyModifier spacifyModifier;
extern TruncateModifier truncateModifier;
extern CountModifier countModifier;
extern StrlenModifier strlenModifier;
extern EmptyModifier emptyModifier;
extern UcFirstModifier ucFirstModifier;
extern TrimModifier trimModifier;
extern RegexReplaceModifier regexReplaceModifier;
extern SubStrModifier subStrModifier;
extern StrStrModifier strStrModifier;
extern StrPosModifier strPosModifier;
extern NumberFormatModifier numberFormatModifier;
extern DateFormatModifier dateFormatModifier;
extern JsonencodeModifier jsonencodeModifier;
extern JsondecodeModifier jsondecodeModifier;
extern UrlencodeModifier urlencodeModifier;
extern UrldecodeModifier urldecodeModifier;
extern RangeModifier rangeModifier;
extern Md5Modifier md5Modifier;
extern Sha1Modifier sha1Modifier;
extern Sha256Modifier sha256Modifier;
extern Sha512Modifier sha512Modifier;
extern Base64EncodeModifier base64EncodeModifier;
extern Base64DecodeModifier base64DecodeModifier;

// Runs a modifier's body and turns every failure but NoModification into
// NoModification.
template <typename Body>
VariantValue guarded(Body&& body)
{
    try {
        return body();
    } catch (Modifier::NoModification const&) {
        throw;
    } catch (std::exception const&) {
        throw Modifier::NoModification();
    }
}

} // namespace Karvolin::Internal
