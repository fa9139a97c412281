#include "responsive/linksetting.h"

#include "html/url.h"
#include "karvolin/boundedregex.h"
#include "toolbox/budget.h"

#include <fnmatch.h>

#include <array>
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

// One condition object, with its regular expression compiled once, on
// first use: a document is read before its request's budget is in force,
// and compiling is charged to that budget.
class Condition {
public:
    Condition() = default;

    // `where` names the object in problem texts.
    Condition(JSON::Value const& object, char const* where) : _where(where)
    {
        if (!object.isObject()) return;
        _contains = text(object, "contains");
        _match = text(object, "match");
        _equals = text(object, "equals");
        _pattern = text(object, "regex");
    }

    // Whether the object sets any condition.
    bool active() const { return _contains || _match || _equals || _pattern; }

    // Compiles the regular expression unless that was done. A pattern that
    // does not compile leaves its problem; when the request's budget runs
    // out nothing is kept, and the next use tries again (and fails at once).
    void compile() const
    {
        if (!_pattern || _compiled) return;
        try {
            _regex.emplace(*_pattern, Karvolin::BoundedRegex::icase);
        } catch (Toolbox::Budget::Exceeded const&) {
            return;
        } catch (std::exception const& error) {
            _problem = std::string("invalid regular expression \"") + *_pattern + "\" in " + _where + ": " +
                       error.what();
        }
        _compiled = true;
    }

    // Why the regular expression does not compile; empty when it does.
    std::string const& problem() const
    {
        compile();
        return _problem;
    }

    // Whether every condition holds for `subject`.
    bool check(std::string const& subject) const
    {
        if (_contains && subject.find(*_contains) == std::string::npos) return false;
        // fnmatch stops at a NUL byte: a pattern or subject with one in it is
        // compared up to there, as the C library sees it.
        if (_match && fnmatch(_match->c_str(), subject.c_str(), 0) != 0) return false;
        if (_equals && *_equals != subject) return false;
        if (_pattern) {
            compile();
            if (!_regex) return false;
            try {
                return _regex->match(subject);
            } catch (Toolbox::Budget::Exceeded const&) {
                throw;
            } catch (std::exception const&) {
                // Too complex for the bound of one match: as with the
                // template engine's expressions, that declines.
                return false;
            }
        }
        return true;
    }

private:
    char const* _where = "";
    std::optional<std::string> _contains;
    std::optional<std::string> _match;
    std::optional<std::string> _equals;
    std::optional<std::string> _pattern;
    // Made on first use, inside const operations of a rule that one
    // conversion at a time uses (see linksetting.h).
    mutable bool _compiled = false;
    mutable std::optional<Karvolin::BoundedRegex> _regex;
    mutable std::string _problem;
};

} // namespace

// The parts of a rule read once and shared by its copies.
struct LinkSetting::Compiled {
    explicit Compiled(JSON::Value const& rule)
        : host(rule, "the rule"),
          url(rule.get("url"), "\"url\""),
          domain(rule.get("domain"), "\"domain\""),
          path(rule.get("path"), "\"path\""),
          unique(rule.get("unique").isBoolean() && static_cast<bool>(rule.get("unique"))),
          last(static_cast<bool>(rule.get("last"))),
          protocol(text(rule, "protocol"))
    {
    }

    // The conditions in the order of their problem texts.
    std::array<Condition const*, 4> conditions() const { return {&host, &url, &domain, &path}; }

    // Gathered anew by every problems() call (which compiles what is not).
    mutable std::vector<std::string> problems;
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
    for (Condition const* condition : _compiled->conditions()) condition->compile();
    bool all = true;
    for (auto const& entry : _params) all = entry.second.compile(lenient) && all;
    return all;
}

std::vector<std::string> const& LinkSetting::problems() const
{
    Compiled const& rule = *_compiled;
    rule.problems.clear();
    for (Condition const* condition : rule.conditions()) {
        if (!condition->problem().empty()) rule.problems.push_back(condition->problem());
    }
    return rule.problems;
}

} // namespace Quillmere::Responsive
