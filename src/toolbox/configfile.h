#pragma once

#include <map>
#include <string>

// A configuration file read into a map of keys and values.
//
// One key and value a line, separated by ':' or '=', with optional blanks
// around key, separator and value; the value runs to the end of the line and
// may hold further separators, '#' and inner blanks. A line whose first byte
// is '#' or ';' is a comment; empty and blank lines are skipped; TABs count as
// blanks; trailing blanks and CRs are cut. A key given twice keeps its last
// value. Which keys are valid is the caller's business.
//
// Failures are reported through the result of parse() and the text of
// error(), never by an exception; a failed parse leaves the values it had.
// Used by one thread at a time. Intentionally copyable.

namespace Quillmere::Toolbox {

class ConfigFile {
public:
    ConfigFile() = default;
    // Parses `path`; the outcome is read through error().
    explicit ConfigFile(std::string const& path) { parse(path); }
    ConfigFile(ConfigFile const&) = default;
    ConfigFile& operator=(ConfigFile const&) = default;
    virtual ~ConfigFile() = default;

    // Reads the file at `path`. On success the values are replaced by the
    // file's, error() is empty and the result true. On failure the values
    // stay as they were, the result is false and error() holds
    // "File <path> could not be opened" (also for a file that cannot be read,
    // such as a directory) or "Error on line <N> in <path>", N counting every
    // line from 1, comments and blank lines included.
    bool parse(std::string const& path);

    // The text of the last failure; empty after a successful parse.
    std::string const& error() const { return _error; }

    // Every key with its value.
    std::map<std::string, std::string> const& values() const { return _values; }

    // Whether the file gave `key`.
    bool exists(std::string const& key) const { return _values.count(key) != 0; }

    // The value of `key`, or the empty text when the file did not give it.
    std::string const& get(std::string const& key) const;
    std::string const& operator[](std::string const& key) const { return get(key); }

private:
    std::map<std::string, std::string> _values;
    std::string _error;
};

} // namespace Quillmere::Toolbox
