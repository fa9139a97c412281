/*
 * Collects option values into two maps, one of texts and one of on/off flags, whose keys the
 * constructor fixes. The command line, the environment and a configuration file are each read by
 * their own method into these same maps, so for a value option the source parsed last wins. A flag
 * can only be turned on: no source sets it back to false. Each accepted option is also noted in a
 * set of given names, which the fallback lookup consults.
 */
#include "toolbox/options.h"

#include "toolbox/configfile.h"
#include "toolbox/getopt.h"

#include <cctype>
#include <cstdlib>
#include <getopt.h>

namespace Quillmere::Toolbox {

namespace {

std::string const& empty()
{
    static std::string const text;
    return text;
}

// Dashes in the prefix are converted as well: "my-app" and "log-level" give MY_APP_LOG_LEVEL. The
// cast to unsigned char is needed because toupper is undefined for negative char values.
std::string variable(char const* prefix, std::string const& name)
{
    std::string result = std::string(prefix) + "_" + name;
    for (char& c : result) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// The match is exact, so "False", "no" and the empty text all count as on.
bool isOn(std::string const& text) { return text != "0" && text != "false"; }

} // namespace

Options::Options(char const** values) : Options(values, nullptr) {}

Options::Options(char const** values, char const** flags)
{
    for (; values != nullptr && *values != nullptr; ++values) _values.emplace(*values, std::string());
    for (; flags != nullptr && *flags != nullptr; ++flags) _flags.emplace(*flags, false);
}

bool Options::parse(int argc, char const** argv)
{
    GetOpt table(_values, _flags);
    // getopt may reorder the array it is given: it gets a copy, so that the
    // caller's argv stays as it was and a second parse sees the same order.
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(const_cast<char*>(argv[i]));
    arguments.push_back(nullptr);

    // Keeps getopt from printing its own messages to stderr; failures are reported through _error
    // alone.
    opterr = 0;
    _error.clear();
    // 0 rather than 1 makes glibc start afresh (also taking a new ordering
    // mode), so the same process can parse again.
    optind = 0;
    // The leading ':' makes a missing value distinguishable from an unknown
    // option; '+' stops at the first non-option argument.
    char const* optstring = _permute ? ":" : "+:";

    bool result = true;
    int index = 0;
    int c;
    while ((c = getopt_long_only(argc, arguments.data(), optstring, table.table(), &index)) != -1) {
        if (c == ':') {
            _error = "Value missing for option";
            result = false;
        } else if (c != 0) {
            _error = "Unrecognized option";
            result = false;
        } else {
            std::string name = table.table()[index].name;
            if (table.table()[index].has_arg == no_argument) _flags[name] = true;
            else _values[name] = optarg != nullptr ? optarg : "";
            _given.insert(name);
        }
    }
    // Once getopt is done, optind marks the first non-option argument in the copy, which may be
    // reordered, so the copy is read here and not argv.
    for (int i = optind; i < argc; ++i) _arguments.emplace_back(arguments[i]);
    return result;
}

bool Options::parseEnv(char const* prefix)
{
    for (auto& [name, value] : _values) {
        if (char const* text = std::getenv(variable(prefix, name).c_str())) {
            value = text;
            _given.insert(name);
        }
    }
    for (auto& [name, flag] : _flags) {
        char const* text = std::getenv(variable(prefix, name).c_str());
        // A flag variable set to "0" is not recorded as given, and leaves a flag turned on earlier
        // as it is.
        if (text != nullptr && isOn(text)) {
            flag = true;
            _given.insert(name);
        }
    }
    return true;
}

bool Options::parse(std::string const& filename)
{
    ConfigFile file;
    if (!file.parse(filename)) {
        _error = file.error();
        return false;
    }
    // All keys are checked before the first assignment, so an unknown key late in the file leaves
    // no earlier one applied.
    for (auto const& [key, value] : file.values()) {
        if (_values.count(key) == 0 && _flags.count(key) == 0) {
            _error = "Unsupported option " + key + " in " + filename;
            return false;
        }
    }
    for (auto& [name, value] : _values) {
        if (!file.exists(name)) continue;
        value = file.get(name);
        _given.insert(name);
    }
    for (auto& [name, flag] : _flags) {
        if (file.exists(name) && isOn(file.get(name))) {
            flag = true;
            _given.insert(name);
        }
    }
    _error.clear();
    return true;
}

std::string const& Options::get(std::string const& name) const
{
    auto found = _values.find(name);
    return found == _values.end() ? empty() : found->second;
}

std::string Options::get(std::string const& name, std::string const& fallback) const
{
    auto found = _values.find(name);
    if (found == _values.end() || _given.count(name) == 0) return fallback;
    return found->second;
}

std::string const& Options::arg(unsigned index) const { return index < _arguments.size() ? _arguments[index] : empty(); }

} // namespace Quillmere::Toolbox
