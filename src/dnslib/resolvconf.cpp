#include "dnslib/resolvconf.h"

#include "dnslib/localdomain.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <strings.h>

namespace DNS {

namespace {

bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// When `line` starts with `keyword` (any case) followed by white space, the
// argument after that white space; otherwise false.
bool keyword(std::string const& line, char const* keyword, std::string& argument)
{
    size_t length = std::char_traits<char>::length(keyword);
    if (line.size() <= length || strncasecmp(line.c_str(), keyword, length) != 0 || !space(line[length])) return false;
    size_t start = length;
    while (start < line.size() && space(line[start])) ++start;
    argument = line.substr(start);
    return true;
}

std::vector<std::string> words(std::string const& text)
{
    std::vector<std::string> result;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !space(text[i])) ++i;
        if (i > start) result.push_back(text.substr(start, i - start));
    }
    return result;
}

// The number after an option's colon, read as atoi reads it, capped at
// `limit`. A negative number leaves the setting as it was: a lookup must
// neither retry without end nor never time out.
template <typename T>
void number(std::string const& option, size_t prefix, int limit, T& target)
{
    int value = std::atoi(option.c_str() + prefix);
    if (value < 0) return;
    target = static_cast<T>(std::min(value, limit));
}

} // namespace

ResolvConf::ResolvConf(char const* filename, bool strict)
{
    std::ifstream file(filename);
    if (!file) throw std::runtime_error(std::string(filename) + ": failed to open file");
    std::string line;
    while (std::getline(file, line)) {
        while (!line.empty() && space(line.back())) line.pop_back();
        try {
            parse(line);
        } catch (std::runtime_error const& error) {
            if (strict) throw std::runtime_error(std::string(filename) + ": " + error.what());
        }
    }
    if (_searchpaths.empty() && !_searched) {
        LocalDomain domain;
        if (*static_cast<char const*>(domain) != '\0') _searchpaths.emplace_back(domain);
    }
}

void ResolvConf::parse(std::string const& line)
{
    if (line.empty() || line[0] == ';' || line[0] == '#') return;
    std::string argument;
    if (keyword(line, "nameserver", argument)) {
        _nameservers.emplace_back(argument.c_str());
    } else if (keyword(line, "options", argument)) {
        size_t start = 0;
        while (start <= argument.size()) {
            size_t end = argument.find(' ', start);
            if (end == std::string::npos) end = argument.size();
            if (end > start) option(argument.substr(start, end - start));
            start = end + 1;
        }
    } else if (keyword(line, "domain", argument)) {
        // resolv.conf(5): the local domain; "search" and "domain" exclude each
        // other and the last one wins. "." is the root: no domain is added.
        _searched = true;
        _searchpaths.clear();
        auto list = words(argument);
        if (!list.empty() && list.front() != ".") _searchpaths.push_back(list.front());
    } else if (keyword(line, "search", argument)) {
        _searched = true;
        _searchpaths = words(argument);
    } else {
        throw std::runtime_error("unrecognized: " + line);
    }
}

void ResolvConf::option(std::string const& option)
{
    auto starts = [&](char const* prefix) { return option.rfind(prefix, 0) == 0; };
    if (option == "rotate") _rotate = true;
    else if (starts("timeout:")) number(option, 8, 30, _timeout);
    else if (starts("attempts:")) number(option, 9, 5, _attempts);
    else if (starts("ndots:")) number(option, 6, 15, _ndots);
}

} // namespace DNS
