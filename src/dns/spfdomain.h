#pragma once

#include "dns/spfmacro.h"

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

// The domain-spec of an SPF term: a macro-string followed by a domain-end,
// which is either a top label ("." and a label that is not all digits, with
// an optional trailing dot) or a macro-expand: "_spf.example.com",
// "%{i}._spf.%{d}", "example.com." A domain-spec may be followed by more text
// (a CIDR length, or bytes its term refuses); size() tells where it ends.
//
// Parsing picks as domain-end the last acceptable top label unless a valid
// macro-expand starts after it; when neither exists it throws
// std::runtime_error "no end-marker for domain". The macro-string before the
// end throws the errors of Macro::String.
//
// Objects point into the parsed text, which their owner keeps alive and
// unchanged. Intentionally copyable (copies point into the same text).

namespace Quillmere::Dns::Spf2 {
class Context;
class ValidatedDomains;
}

namespace Quillmere::Dns::Spf2::Domain {

// A top-label domain-end.
class TopLabel {
public:
    explicit TopLabel(size_t size) : _size(size) {}
    virtual ~TopLabel() = default;

    // The dot, the label and a trailing dot when one follows.
    size_t size() const { return _size; }

private:
    size_t _size;
};

class End {
public:
    End() = default;
    End(char const* position, TopLabel const& label) : _position(position), _end(label) {}
    End(char const* position, Macro::Expand const& expand) : _position(position), _end(expand) {}
    virtual ~End() = default;

    // Where the domain-end starts in the text.
    char const* position() const { return _position; }
    // Its characters; throws std::logic_error for an empty end.
    size_t size() const;
    // The macro-expand of a macro end, null for a top label.
    Macro::Expand const* expand() const { return std::get_if<Macro::Expand>(&_end); }

private:
    char const* _position = nullptr;
    std::variant<std::monostate, TopLabel, Macro::Expand> _end;
};

class Spec {
public:
    // Parses the domain-spec at `text`, which runs to its NUL.
    explicit Spec(char const* text);
    virtual ~Spec() = default;

    // Characters of the text that the domain-spec covers.
    size_t size() const { return _string.size() + _end.size(); }
    End const& end() const { return _end; }
    Macro::String const& string() const { return _string; }
    // Some macro of the domain-spec needs the validated-domain list.
    bool validated() const;

    // The expanded domain name for the record of `domain`. A name longer
    // than 253 characters loses labels from the left until it fits.
    std::string expand(Context const& context, char const* domain, ValidatedDomains const* names) const;

    // Delivers the expanded name to `callback` once, from the loop (never
    // from inside this call).
    // REQUIRES: the domain-spec and `context` outlive the delivery.
    void evaluate(Context& context, char const* domain, std::function<void(char const*)> const& callback) const;

private:
    End _end;
    Macro::String _string;
};

} // namespace Quillmere::Dns::Spf2::Domain
