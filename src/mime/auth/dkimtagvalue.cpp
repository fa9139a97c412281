#include "mime/auth/dkimtagvalue.h"

#include "mime/auth/authenticationdomainpart.h"
#include "mime/auth/dkimbase64string.h"
#include "mime/auth/dkimcharacters.h"
#include "mime/auth/dkimhypenatedword.h"
#include "mime/auth/dkimtagmethod.h"
#include "mime/digit.h"
#include "mime/localpart.h"
#include "toolbox/ascii.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Quillmere::Mime {

namespace {

using DkimCharacters::alnum;
using DkimCharacters::alpha;
using DkimCharacters::space;
using Toolbox::Ascii::isDigit;

// v=: a 32-bit number, at least one digit.
size_t version(std::string& value, char const* text, size_t length)
{
    Digit const number(text, length);
    if (number.consumed() == 0) throw std::runtime_error("version can not be empty");
    value = std::to_string(number.value());
    return number.consumed();
}

// l=, t= and x=: an unsigned 64-bit number of at most `most` digits (leading
// zeros included); no digits at all read as 0.
size_t number(std::string& value, char const* text, size_t length, size_t most, char const* tooLong)
{
    uint64_t const limit = std::numeric_limits<uint64_t>::max();
    uint64_t number = 0;
    size_t p = 0;
    while (p < length && isDigit(text[p])) {
        auto const next = static_cast<uint64_t>(text[p] - '0');
        if (number > (limit - next) / 10) throw std::out_of_range("stoull");
        number = number * 10 + next;
        ++p;
    }
    if (p > most) throw std::runtime_error(tooLong);
    value = std::to_string(number);
    return p;
}

// a=: the key type, "-" and the hash ("rsa-sha256").
size_t algorithm(std::string& value, char const* text, size_t length)
{
    size_t p = 0;
    if (length >= 3 && std::memcmp(text, "rsa", 3) == 0) {
        p = 3;
    } else {
        if (length == 0 || !alpha(text[0])) throw std::runtime_error("invalid algorithm");
        p = 1;
        while (p < length && alnum(text[p])) ++p;
    }
    if (p == length || text[p] != '-') throw std::runtime_error("missing -");
    ++p;
    auto const follows = [&](char const* word, size_t size) {
        return length - p >= size && std::memcmp(text + p, word, size) == 0;
    };
    if (follows("sha1", 4)) p += 4;
    if (follows("sha256", 6)) {
        p += 6;
    } else {
        while (p < length && alnum(text[p])) ++p;
    }
    value.assign(text, p);
    return p;
}

// c=: one hyphenated word, or two joined by "/".
size_t canonicalization(std::string& value, char const* text, size_t length)
{
    std::string word;
    size_t p = DkimHypenatedWord(word, text, length).consumed();
    if (p < length && text[p] == '/') {
        ++p;
        p += DkimHypenatedWord(word, text + p, length - p).consumed();
    }
    value.assign(text, p);
    return p;
}

// i=: an address of the signing domain ("joe@example.org", "@example.org")
// or, when none stands there, the leading digits (the instance of an ARC
// field).
size_t auid(std::string& value, char const* text, size_t length)
{
    size_t p = 0;
    try {
        p = LocalPart(text, length).consumed();
    } catch (std::runtime_error const&) {
        p = 0;
    }
    if (p < length && text[p] == '@') {
        try {
            p += 1 + AuthenticationDomainPart(text + p + 1, length - p - 1).consumed();
            value.assign(text, p);
            return p;
        } catch (std::runtime_error const&) {
            // Not an address after all: the digits below.
        }
    }
    Digit const digits(text, length);
    value.assign(text, digits.consumed());
    return digits.consumed();
}

// q=: methods separated by ":" with white space around it. A method that
// fails after the first ends the list; what was read before it is taken.
size_t methods(std::string& value, char const* text, size_t length)
{
    std::string method;
    size_t p = DkimTagMethod(method, text, length).consumed();
    std::string joined = method;
    for (;;) {
        size_t q = p + DkimCharacters::spaces(text + p, length - p);
        if (q == length || text[q] != ':') {
            p = q;
            break;
        }
        ++q;
        q += DkimCharacters::spaces(text + q, length - q);
        p = q;
        try {
            p += DkimTagMethod(method, text + q, length - q).consumed();
        } catch (std::runtime_error const&) {
            break;
        }
        joined += ':';
        joined += method;
    }
    value = std::move(joined);
    return p;
}

// s=: letters, digits, "-" and ".", not ending in ".".
size_t selector(std::string& value, char const* text, size_t length)
{
    if (length == 0 || !(alnum(text[0]) || text[0] == '-')) throw std::runtime_error("invalid selector");
    size_t p = 1;
    while (p < length && (alnum(text[p]) || text[p] == '-' || text[p] == '.')) ++p;
    if (text[p - 1] == '.') throw std::runtime_error("invalid selector");
    value.assign(text, p);
    return p;
}

size_t base64(std::string& value, char const* text, size_t length)
{
    return DkimBase64String(value, text, length).consumed();
}

size_t domain(std::string& value, char const* text, size_t length)
{
    AuthenticationDomainPart const domain(text, length);
    value = domain.value();
    return domain.consumed();
}

// Any other tag: value bytes and the folding white space between them, kept
// as written; a line break that is no fold ends the value, which would
// otherwise carry a line of its own into the field when written. White
// space after the value is taken but is not part of it, as in the strict
// rules.
size_t generic(std::string& value, char const* text, size_t length)
{
    size_t p = 0;
    size_t end = 0;
    while (p < length) {
        if (DkimCharacters::valchar(text[p])) {
            end = ++p;
            continue;
        }
        size_t const blank = DkimCharacters::folding(text + p, length - p);
        if (blank == 0) break;
        p += blank;
    }
    value.assign(text, end);
    return p;
}

} // namespace

DkimTagValue::DkimTagValue(std::string const& name, std::string& value, char const* text, size_t length,
                           bool strict)
{
    if (!strict) {
        _consumed = generic(value, text, length);
    } else if (name == "v") {
        _consumed = version(value, text, length);
    } else if (name == "a") {
        _consumed = algorithm(value, text, length);
    } else if (name == "b" || name == "bh") {
        _consumed = base64(value, text, length);
    } else if (name == "c") {
        _consumed = canonicalization(value, text, length);
    } else if (name == "d") {
        _consumed = domain(value, text, length);
    } else if (name == "i") {
        _consumed = auid(value, text, length);
    } else if (name == "l") {
        _consumed = number(value, text, length, 76, "length count is too long");
    } else if (name == "q") {
        _consumed = methods(value, text, length);
    } else if (name == "s") {
        _consumed = selector(value, text, length);
    } else if (name == "t") {
        _consumed = number(value, text, length, 12, "timestamp is too long");
    } else if (name == "x") {
        _consumed = number(value, text, length, 12, "expiration is too long");
    } else {
        _consumed = generic(value, text, length);
    }
}

} // namespace Quillmere::Mime
