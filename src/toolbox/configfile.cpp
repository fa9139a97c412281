#include "toolbox/configfile.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace Quillmere::Toolbox {

namespace {

// White space as a regular expression's \s knows it in the C locale.
bool isSpace(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }

// Splits one line of the form
//
//     \s*([^ :=]*)\s*[:=]\s*(.*)
//
// matched as a whole, where '.' is any byte but LF and CR. Written out by
// hand: a library matcher would recurse once per byte of the value, and a
// long line must not exhaust the stack. The separator is the first ':' or
// '=' (the key cannot hold one); before it come optional white space, a key
// without blanks, and optional white space.
bool split(std::string const& line, std::string& key, std::string& value)
{
    size_t separator = line.find_first_of(":=");
    if (separator == std::string::npos) return false;

    size_t i = 0;
    while (i < separator && isSpace(line[i])) ++i;
    size_t keyBegin = i;
    while (i < separator && line[i] != ' ') ++i;
    size_t keyEnd = i;
    for (; i < separator; ++i) {
        if (!isSpace(line[i])) return false;
    }

    size_t j = separator + 1;
    while (j < line.size() && isSpace(line[j])) ++j;
    if (line.find_first_of("\n\r", j) != std::string::npos) return false;

    key.assign(line, keyBegin, keyEnd - keyBegin);
    value.assign(line, j, std::string::npos);
    return true;
}

} // namespace

bool ConfigFile::parse(std::string const& path)
{
    std::ifstream stream(path, std::ios::in | std::ios::binary);
    if (!stream.is_open()) {
        _error = "File " + path + " could not be opened";
        return false;
    }

    std::map<std::string, std::string> values;
    std::string line, key, value;
    size_t number = 0;
    while (std::getline(stream, line, '\n')) {
        ++number;
        if (!line.empty() && (line[0] == ';' || line[0] == '#')) continue;
        std::replace(line.begin(), line.end(), '\t', ' ');
        size_t last = line.find_last_not_of(" \n\r\t");
        if (last == std::string::npos) continue;
        line.erase(last + 1);
        if (!split(line, key, value)) {
            _error = "Error on line " + std::to_string(number) + " in " + path;
            return false;
        }
        values[key] = value;
    }
    // A path that opens but cannot be read (a directory, an I/O error) ends
    // the loop with the stream bad, not at the end of the file.
    if (stream.bad()) {
        _error = "File " + path + " could not be opened";
        return false;
    }

    _values = std::move(values);
    _error.clear();
    return true;
}

std::string const& ConfigFile::get(std::string const& key) const
{
    static std::string const empty;
    auto found = _values.find(key);
    return found == _values.end() ? empty : found->second;
}

} // namespace Quillmere::Toolbox
