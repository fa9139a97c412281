#include "responsive/linksetting.h"

#include "html/url.h"

#include <boost/regex.hpp>

#include <fnmatch.h>

#include <exception>
#include <optional>

namespace Quillmere::Responsive {

namespace {

// The member `name` of `object` as text: a string's own text, another value
// as its JSON text; nothing when missing or null.
std::optional<std::string> text(JSON::Value const& object, char const* name)
{
    JSON::Value const value = object.get(name);
    if (value.isNull()) return std::nullopt;
    if (value.isString()) return std::string(value.c_str(), value.size());
    return std::string(value.c_str());
}

// One condition object, with its regular expression compiled once.
class Condition {
public:
    Condition() = default;

    // `where` names the object in problem texts.
    Condition(JSON::Value const& object, char const* where, std::vector<std::string>& problems)
    {
        if (!object.isObject()) return;
        _contains = text(object, "contains");
        _match = text(object, "match");
        _equals = text(object, "equals");
        std::optional<std::string> const pattern = text(object, "regex");
        _regex = pattern.has_value();
        if (!_regex) return;
        try {
            _pattern = std::make_shared<boost::regex const>(*pattern, boost::regex::perl | boost::regex::icase);
        } catch (std::exception const& error) {
            problems.push_back(std::string("invalid regular expression \"") + *pattern + "\" in " + where + ": " +
                               error.what());
        }
    }

    // Whether the object sets any condition.
    bool active() const { return _contains || _match || _equals || _regex; }

    // Whether every condition holds for `subject`.
    bool check(std::string const& subject) const
    {
        if (_contains && subject.find(*_contains) == std::string::npos) return false;
        // fnmatch stops at a NUL byte: a pattern or subject with one in it is
        // compared up to there, as the C library sees it.
        if (_match && fnmatch(_match->c_str(), subject.c_str(), 0) != 0) return false;
        if (_equals && *_equals != subject) return false;
        if (_regex) {
            if (!_pattern) return false;
            try {
                return boost::regex_match(subject, *_pattern);
            } catch (std::exception const&) {
                // The library gave up (complexity or memory limit): as with the
                // template engine's expressions, that declines.
                return false;
            }
        }
        return true;
    }

private:
    std::optional<std::string> _contains;
    std::optional<std::string> _match;
    std::optional<std::string> _equals;
    bool _regex = false;
    std::shared_ptr<boost::regex const> _pattern;
};

} // namespace

// The parts of a rule read once and shared by its copies.
struct LinkSetting::Compiled {
    explicit Compiled(JSON::Value const& rule)
        : host(rule, "the rule", problems),
          url(rule.get("url"), "\"url\"", problems),
          domain(rule.get("domain"), "\"domain\"", problems),
          path(rule.get("path"), "\"path\"", problems),
          unique(rule.get("unique").isBoolean() && static_cast<bool>(rule.get("unique"))),
          last(static_cast<bool>(rule.get("last"))),
          protocol(text(rule, "protocol"))
    {
    }

    std::vector<std::string> problems;
    Condition host;
    Condition url;
    Condition domain;
    Condition path;
    bool unique;
    bool last;
    std::optional<std::string> protocol;
};

LinkSetting::LinkSetting(Version const& version, JSON::Value const& rule)
    : _rule(rule), _compiled(std::make_shared<Compiled const>(rule))
{
    rule.get("params").members(
        [&](char const* name, JSON::Value const& value) { _params.insert_or_assign(name, Template(version, value)); });
}

LinkSetting::LinkSetting(LinkSetting const& other, Karvolin::Data const* data)
    : _rule(other._rule), _params(other._params), _data(data), _compiled(other._compiled)
{
}

LinkSetting::~LinkSetting() = default;

bool LinkSetting::unique() const
{
    return _compiled->unique;
}

bool LinkSetting::last() const
{
    return _compiled->last;
}

bool LinkSetting::matches(Html::Url const& url) const
{
    Compiled const& rule = *_compiled;
    if (!rule.host.check(url.host)) return false;
    // The address is written out only for a rule that tests it.
    if (rule.url.active() && !rule.url.check(url.str())) return false;
    return rule.domain.check(url.host) && rule.path.check(url.path);
}

void LinkSetting::apply(Html::Url& url) const
{
    for (auto const& [name, value] : _params) {
        std::string const rendered = value.process(_data, true);
        url.vars.remove(name);
        url.vars.add(name, rendered);
    }
    if (_compiled->protocol) url.protocol = *_compiled->protocol;
}

bool LinkSetting::compile(bool lenient) const
{
    bool all = true;
    for (auto const& entry : _params) all = entry.second.compile(lenient) && all;
    return all;
}

std::vector<std::string> const& LinkSetting::problems() const
{
    return _compiled->problems;
}

} // namespace Quillmere::Responsive
