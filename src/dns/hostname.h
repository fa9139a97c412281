#pragma once

#include <optional>

// A host or domain name in two forms: Unicode (labels in UTF-8) and ASCII
// (IDNA, with the prefix xn-- on converted labels). The conversion is done by
// GNU libidn, opened at run time.
//
// Both forms are NUL-terminated heap strings owned by the object; a name
// that is pure ASCII keeps one string for both. An empty host name has both
// forms null. Reading a name throws, or answers through parse() where a
// refused name is expected. A plain value: intentionally copyable and
// movable; no shared state, so copies may be used on other threads.

namespace Quillmere::Dns {

class IpAddress;

class Hostname {
public:
    // An empty host name.
    Hostname() = default;

    // Both forms of a name given in either form. `strict` applies the STD3
    // rules (letters, digits, hyphens) and refuses a null name. Throws
    // IdnException with libidn's text, also when libidn cannot be loaded.
    Hostname(char const* name, bool strict);

    // The checking form of that constructor: the name, or nothing where it
    // throws. Throws nothing but std::bad_alloc.
    static std::optional<Hostname> parse(char const* name, bool strict);

    // The reverse name of an address through the system's resolver (its
    // numeric text when it has none). Throws Exception "Invalid IP address"
    // for 0.0.0.0 and ::, GaiException when the system's lookup fails, and
    // IdnException when the name cannot be converted.
    explicit Hostname(IpAddress const& address);

    Hostname(Hostname const& that);
    Hostname(Hostname&& that) noexcept;
    Hostname& operator=(Hostname const& that);
    Hostname& operator=(Hostname&& that) noexcept;
    virtual ~Hostname();

    // Whether `other` is this name or lies below it, label by label and
    // without regard to case; false when either is empty.
    bool contains(Hostname const& other) const;

    char const* unicode() const { return _unicode; }
    char const* ascii() const { return _ascii; }

private:
    // Reads a name into the empty `host` as the constructor does: 0, a
    // libidn result code, or unavailable when libidn cannot be loaded.
    static int read(char const* name, bool strict, Hostname& host) noexcept;

    // read()'s answer when libidn cannot be loaded (libidn's codes are not
    // negative).
    static constexpr int unavailable = -1;

    void release();

    char* _unicode = nullptr;
    char* _ascii = nullptr;
};

} // namespace Quillmere::Dns
