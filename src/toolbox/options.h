#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

// A fixed set of declared options whose values come from the command line,
// from environment variables under a prefix and from a configuration file,
// each source overwriting what earlier ones set.
//
// A value option takes a text (every one starts as the empty text); a flag
// option takes none and is on once given. The set records which options were
// given at all, so that an option given with an empty value can be told from
// one never given, and keeps the command line's non-option arguments.
//
// Parse functions never throw for bad input: they return false and leave the
// reason in error(). Error texts never repeat a value, so a secret given as a
// value cannot leak through them. Passing a null pointer as a name, prefix or
// file name is not allowed (building the string throws std::logic_error).
//
// Thread safety: the command-line parse works on getopt's process-wide state
// and is for one thread at a time (in practice at start-up); everything else
// is plain data, safe to read from several threads once filled.
// Intentionally copyable.

namespace Quillmere::Toolbox {

class Options {
public:
    // REQUIRES: `values` (and `flags`) are null-terminated lists of names.
    explicit Options(char const** values);
    Options(char const** values, char const** flags);
    virtual ~Options() = default;

    // The command line. Options are written with one or two dashes, with the
    // value as the next argument or after '=', by their name or any
    // unambiguous prefix of it. Non-option arguments are appended to the
    // collected arguments. An option that needs a value and has none gives
    // "Value missing for option", one that matches no name (or more than one)
    // "Unrecognized option"; parsing goes on after both, every option
    // recognised is applied, and error() keeps the last failure. The caller's
    // argv is left as it is. REQUIRES: argv holds argc pointers.
    bool parse(int argc, char const** argv);

    // Environment variables: for the prefix "glimmerant" and the option
    // "www-port" the variable GLIMMERANT_WWW_PORT. A variable that exists
    // sets the value (also when it is empty); for a flag, any text but "0"
    // and "false" turns it on. Always succeeds.
    bool parseEnv(char const* prefix);

    // A configuration file (ConfigFile). Every key must be a declared option,
    // else "Unsupported option <key> in <file>"; the reader's failures are
    // passed on. A failed parse changes nothing.
    bool parse(char const* filename) { return parse(std::string(filename)); }
    bool parse(std::string const& filename);

    // Whether the option was given by any source.
    bool contains(std::string const& name) const { return _given.count(name) != 0; }
    bool contains(char const* name) const { return contains(std::string(name)); }

    // The current value of a value option; the empty text for any other name.
    std::string const& get(std::string const& name) const;
    std::string const& get(char const* name) const { return get(std::string(name)); }

    // The value when the option was given (even when empty), else `fallback`.
    std::string get(std::string const& name, std::string const& fallback) const;
    std::string get(std::string const& name, char const* fallback) const { return get(name, std::string(fallback)); }
    std::string get(char const* name, std::string const& fallback) const { return get(std::string(name), fallback); }
    std::string get(char const* name, char const* fallback) const { return get(std::string(name), std::string(fallback)); }

    // The non-option arguments of the command line, in order.
    size_t argc() const { return _arguments.size(); }
    // The argument at `index`, or the empty text past the end.
    std::string const& arg(unsigned index) const;

    // Whether the command-line parse may move non-option arguments behind
    // the options (true, the default) or stops at the first one (false).
    void permute(bool permute) { _permute = permute; }

    // The text of the last failure.
    std::string const& error() const { return _error; }

private:
    std::set<std::string> _given;
    std::map<std::string, std::string> _values;
    std::map<std::string, bool> _flags;
    std::vector<std::string> _arguments;
    bool _permute = true;
    std::string _error;
};

} // namespace Quillmere::Toolbox
