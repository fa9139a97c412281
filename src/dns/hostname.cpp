/*
 * Builds, copies, compares and frees host names held as a Unicode and an ASCII string. Text goes
 * through read(), which the throwing constructor and parse() share and which fills the object only
 * on success; an address goes through getnameinfo instead. The two pointers may be equal, and
 * copying, moving and releasing all have to respect that. Every string comes from the malloc
 * family, because release() hands it to free().
 */
#include "dns/hostname.h"

#include "dns/exception.h"
#include "dns/gaiexception.h"
#include "dns/idnexception.h"
#include "dns/ipaddress.h"
#include "dns/libidn.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <strings.h>

namespace Quillmere::Dns {

namespace {

// Strings from strdup, malloc and libidn must go back through free(), not delete, which a plain
// unique_ptr would use.
struct Free {
    void operator()(char* text) const { std::free(text); }
};
using Owned = std::unique_ptr<char, Free>;

char* duplicate(char const* text)
{
    if (text == nullptr) return nullptr;
    char* copy = strdup(text);
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

bool pureAscii(char const* text)
{
    for (; *text != '\0'; ++text) {
        // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would pass as ASCII
        // without the cast.
        if (static_cast<unsigned char>(*text) > 0x7f) return false;
    }
    return true;
}

// A name's length without one trailing dot, unless that dot is escaped.
size_t significant(char const* name)
{
    size_t length = std::strlen(name);
    if (length == 0 || name[length - 1] != '.') return length;
    // An odd run of backslashes escapes the dot, an even run only escapes itself: "a\." keeps all
    // 3 characters, while "a\\." drops its dot and gives 3 of 4. The root "." gives 0.
    size_t backslashes = 0;
    while (backslashes + 1 < length && name[length - 2 - backslashes] == '\\') ++backslashes;
    return backslashes % 2 == 0 ? length - 1 : length;
}

bool isLdh(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether libidn would give the name back unchanged and accept it under the
// STD3 rules: labels of 1 to 63 letters, digits and hyphens, no hyphen at
// either end of one, none beginning with the ACE prefix "xn--" in any case,
// and at most one dot at the end. Most names are such; they are read without
// libidn's two conversions (anything else still goes through them).
bool plainLdh(char const* name)
{
    char const* label = name;
    for (;;) {
        char const* end = label;
        while (isLdh(*end)) ++end;
        size_t const length = static_cast<size_t>(end - label);
        // The length test comes first, so end[-1] is read only when the label has a character. It
        // also refuses "a..b" and the empty string.
        if (length == 0 || length > 63 || *label == '-' || end[-1] == '-') return false;
        if (length >= 4 && strncasecmp(label, "xn--", 4) == 0) return false;
        if (*end == '\0') return true;
        if (*end != '.') return false;
        label = end + 1;
        if (*label == '\0') return true;
    }
}

} // namespace

// Does not throw, so allocation failures become IDNA_MALLOC_ERROR. On any other answer than 0 the
// host is left empty and the intermediate strings are freed.
int Hostname::read(char const* name, bool strict, Hostname& host) noexcept
{
    if (name == nullptr) return strict ? LibIDN::IDNA_INVALID_LENGTH : 0;
    // Tested before the shortcut below, so a missing library refuses every non-null name alike and
    // not just those that need converting.
    if (!LibIDN::valid()) return unavailable;
    if (plainLdh(name)) {
        char* copy = strdup(name);
        if (copy == nullptr) return LibIDN::IDNA_MALLOC_ERROR;
        host._unicode = host._ascii = copy;
        return 0;
    }
    int flags = LibIDN::IDNA_ALLOW_UNASSIGNED | (strict ? LibIDN::IDNA_USE_STD3_ASCII_RULES : 0);
    char* output = nullptr;
    int result = LibIDN::idna_to_unicode_8z8z(name, &output, flags);
    if (result != 0) return result;
    Owned unicode(output);
    if (pureAscii(unicode.get())) {
        // The conversion to Unicode alone does not settle whether the name is acceptable, so a
        // strict read also converts it to ASCII, keeps the result code and discards the string.
        if (strict) {
            char* check = nullptr;
            result = LibIDN::idna_to_ascii_8z(name, &check, flags);
            std::free(check);
            if (result != 0) return result;
        }
        host._unicode = host._ascii = unicode.release();
        return 0;
    }
    // The first string now belongs to `unicode`; clearing the pointer keeps a failed second call
    // from leaving it in view.
    output = nullptr;
    result = LibIDN::idna_to_ascii_8z(name, &output, flags);
    if (result != 0) return result;
    host._ascii = output;
    host._unicode = unicode.release();
    return 0;
}

Hostname::Hostname(char const* name, bool strict)
{
    // A failed read has stored nothing, so throwing here leaks nothing although the destructor
    // will not run.
    int const result = read(name, strict, *this);
    if (result == unavailable) throw IdnException("IDNA conversion is not available: libidn could not be loaded");
    if (result != 0) throw IdnException(result);
}

std::optional<Hostname> Hostname::parse(char const* name, bool strict)
{
    std::optional<Hostname> host(std::in_place);
    if (read(name, strict, *host) != 0) return std::nullopt;
    return host;
}

Hostname::Hostname(IpAddress const& address)
{
    // Allocated with malloc because the buffer itself becomes the ASCII form through release().
    Owned buffer(static_cast<char*>(std::malloc(NI_MAXHOST)));
    if (!buffer) throw std::bad_alloc();
    static unsigned char const zero[16] = {};
    if ((address.version() == 4 && std::memcmp(address.data(), zero, 4) == 0) ||
        (address.version() == 6 && std::memcmp(address.data(), zero, 16) == 0)) {
        throw Exception("Invalid IP address", Error::unknown);
    }
    int result;
    if (address.version() == 4) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        std::memcpy(&where.sin_addr, address.data(), 4);
        result = getnameinfo(reinterpret_cast<sockaddr const*>(&where), sizeof where, buffer.get(), NI_MAXHOST, nullptr, 0, 0);
    } else {
        sockaddr_in6 where{};
        where.sin6_family = AF_INET6;
        std::memcpy(&where.sin6_addr, address.data(), 16);
        result = getnameinfo(reinterpret_cast<sockaddr const*>(&where), sizeof where, buffer.get(), NI_MAXHOST, nullptr, 0, 0);
    }
    if (result != 0) throw GaiException(result, nullptr);
    // Unlike in read(), a missing library is no failure here: the resolver's name then serves as
    // both forms.
    if (LibIDN::valid()) {
        char* output = nullptr;
        result = LibIDN::idna_to_unicode_8z8z(buffer.get(), &output, LibIDN::IDNA_ALLOW_UNASSIGNED);
        if (result != 0) throw IdnException(result);
        // Both forms are one string when the name is pure ASCII.
        if (std::strcmp(output, buffer.get()) == 0) {
            std::free(output);
            _unicode = _ascii = buffer.release();
            return;
        }
        _unicode = output;
        _ascii = buffer.release();
        return;
    }
    _unicode = _ascii = buffer.release();
}

Hostname::Hostname(Hostname const& that)
{
    _unicode = duplicate(that._unicode);
    // Forms that differ only in case are merged in the copy, which then carries the Unicode form's
    // spelling in both. Two null forms also end here, giving an empty copy.
    if (that._unicode == that._ascii || (that._unicode != nullptr && that._ascii != nullptr && strcasecmp(that._unicode, that._ascii) == 0)) {
        _ascii = _unicode;
        return;
    }
    try {
        _ascii = duplicate(that._ascii);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the first string
        // is freed by hand.
        std::free(_unicode);
        throw;
    }
}

Hostname::Hostname(Hostname&& that) noexcept : _unicode(that._unicode), _ascii(that._ascii)
{
    // Both pointers are cleared, or the two destructors would free the same strings.
    that._unicode = that._ascii = nullptr;
}

Hostname& Hostname::operator=(Hostname const& that)
{
    if (this == &that) return *this;
    // The copy is made before anything is released, so a failed allocation leaves the target as it
    // was.
    Hostname copy(that);
    return *this = std::move(copy);
}

Hostname& Hostname::operator=(Hostname&& that) noexcept
{
    if (this == &that) return *this;
    release();
    _unicode = that._unicode;
    _ascii = that._ascii;
    that._unicode = that._ascii = nullptr;
    return *this;
}

Hostname::~Hostname() { release(); }

void Hostname::release()
{
    // A shared string is freed once, by the next line. Both pointers are then nulled, so a second
    // call is harmless.
    if (_unicode != _ascii) std::free(_unicode);
    std::free(_ascii);
    _unicode = _ascii = nullptr;
}

bool Hostname::contains(Hostname const& other) const
{
    if (_ascii == nullptr || other._ascii == nullptr) return false;
    size_t mine = significant(_ascii), theirs = significant(other._ascii);
    if (mine == 0) return true; // the root holds every name
    if (theirs < mine) return false;
    if (strncasecmp(other._ascii + theirs - mine, _ascii, mine) != 0) return false;
    if (theirs == mine) return true;
    // The part in front must end a label: an unescaped dot.
    size_t dot = theirs - mine - 1;
    if (other._ascii[dot] != '.') return false;
    size_t backslashes = 0;
    while (backslashes < dot && other._ascii[dot - 1 - backslashes] == '\\') ++backslashes;
    return backslashes % 2 == 0;
}

} // namespace Quillmere::Dns
