#pragma once

#include <cstddef>
#include <set>
#include <string>

// The Public Suffix List and the organizational domain of a host name.
//
// The list's rules are plain ("co.uk"), wildcard ("*.ck": any one label in
// front of ck) and exception rules ("!www.ck": www.ck is no public suffix
// although *.ck would make it one). The rule that prevails for a name is an
// exception rule if one matches (its public suffix is the rule without its
// first label), else the matching rule with the most labels. There is no
// implicit rule: a name whose top label no rule covers has no public suffix.
// The organizational domain is the public suffix plus one label in front.
//
// The process-wide instance holds the list compiled into the program, built
// on first use; afterwards every call only reads, from any thread. Rules
// point into the list text, nothing is copied. Not copyable.

namespace Quillmere::Dns {

class PublicSuffixes {
public:
    // One rule; compared by length first, then without regard to case.
    class Suffix {
    public:
        Suffix(char const* text, size_t length, bool exception = false, bool wildcard = false)
            : _exception(exception), _wildcard(wildcard), _text(text), _length(length)
        {
        }
        virtual ~Suffix() = default;

        bool operator<(Suffix const& other) const;

        // An exception rule ("!"), a wildcard rule ("*.").
        bool exception() const { return _exception; }
        bool wildcard() const { return _wildcard; }
        // The rule's text, without the "!" or the "*." in front.
        char const* text() const { return _text; }
        size_t length() const { return _length; }

    private:
        bool _exception;
        bool _wildcard;
        char const* _text;
        size_t _length;
    };

    // A wildcard rule, keyed by the text after its "*.".
    class Wildcard : public Suffix {
    public:
        Wildcard(char const* text, size_t length) : Suffix(text, length, false, true) {}
    };

    // The process-wide list.
    static PublicSuffixes const& instance();

    // A list from text (one rule a line, lines ended by newlines or NULs,
    // "//" comments), copied into the object. For tests and tools.
    PublicSuffixes(char const* text, size_t size);

    PublicSuffixes(PublicSuffixes const&) = delete;
    PublicSuffixes& operator=(PublicSuffixes const&) = delete;
    virtual ~PublicSuffixes() = default;

    // The prevailing rule for the name, or null.
    Suffix const* match(char const* name) const;

    // The public suffix of the name: a rule's text, or a tail of `name`; null
    // when no rule matches.
    char const* suffix(char const* name) const;

    // The tail of `name` that is its organizational domain, or null (also for
    // a name that is itself a public suffix).
    char const* organization(char const* name) const;

private:
    // Over the compiled-in list, without copying it.
    PublicSuffixes();
    void parse(char const* text, size_t size);

    std::string _owned;
    std::set<Suffix> _plain;
    std::set<Wildcard> _wildcards;
};

} // namespace Quillmere::Dns
