/*
 * Turns one token of an SPF record into the matching alternative of the term's variant. A leading
 * qualifier is taken off first, then the mechanism names are tried, then redirect and exp;
 * whatever remains goes to Modifier::Unknown. Each alternative parses its own text, and its
 * exceptions pass through to the caller.
 */
#include "dns/spfterm.h"

#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace Quillmere::Dns::Spf2::Record {

namespace {

struct Name {
    char const* name;
    size_t size;
    int kind;
    char const* follow; // what may follow the name besides the end
};

Name const names[] = {
    {"a", 1, Term::a, ":/"},         {"mx", 2, Term::mx, ":/"},        {"ptr", 3, Term::ptr, ":"},
    {"ip4", 3, Term::ip4, ":"},      {"ip6", 3, Term::ip6, ":"},       {"exists", 6, Term::exists, ":"},
    {"include", 7, Term::include, ":"}, {"all", 3, Term::all, ":"},
};

// Whether `token` starts with `name` (any case) followed by the end or one
// of `follow`.
bool named(char const* token, char const* name, size_t size, char const* follow)
{
    // Equality over `size` characters means the token is at least that long, so reading
    // token[size] stays within it, at worst on the terminator.
    if (strncasecmp(token, name, size) != 0) return false;
    char next = token[size];
    return next == '\0' || std::strchr(follow, next) != nullptr;
}

} // namespace

Term::Term(char const* token)
{
    char qualifier = 0;
    // The test for the end comes first because strchr also finds the terminating NUL, which would
    // move `token` past an empty string.
    if (*token != '\0' && std::strchr("+-?~", *token) != nullptr) qualifier = *token++;
    for (Name const& name : names) {
        // The follow check makes the table's order irrelevant: "all" fails against "a" because 'l'
        // is not in ":/".
        if (!named(token, name.name, name.size, name.follow)) continue;
        char const* rest = token + name.size;
        _kind = name.kind;
        switch (name.kind) {
        case a: _term.emplace<Mechanism::A>(qualifier, rest); break;
        case mx: _term.emplace<Mechanism::Mx>(qualifier, rest); break;
        case ptr: _term.emplace<Mechanism::Ptr>(qualifier, rest); break;
        case ip4: _term.emplace<Mechanism::Ip<Cidr::Ip4, 4>>(qualifier, rest); break;
        case ip6: _term.emplace<Mechanism::Ip<Cidr::Ip6, 6>>(qualifier, rest); break;
        case exists: _term.emplace<Mechanism::Exists>(qualifier, rest); break;
        case include: _term.emplace<Mechanism::Include>(qualifier, rest); break;
        default: _term.emplace<Mechanism::All>(qualifier, rest); break;
        }
        return;
    }
    if (qualifier != 0) throw std::runtime_error("modifiers with a qualifier are not allowed");
    if (named(token, "redirect", 8, "=")) {
        _kind = redirect;
        // named() also accepts a bare "redirect", so the end is ruled out before token + 9 skips
        // the name and '='.
        if (token[8] == '\0') throw std::runtime_error("value missing for modifier redirect");
        _term.emplace<Modifier::Redirect>(token + 9);
        return;
    }
    if (named(token, "exp", 3, "=")) {
        _kind = exp;
        if (token[3] == '\0') throw std::runtime_error("value missing for modifier exp");
        _term.emplace<Modifier::Exp>(token + 4);
        return;
    }
    _kind = unknown;
    _term.emplace<Modifier::Unknown>(token);
}

} // namespace Quillmere::Dns::Spf2::Record
