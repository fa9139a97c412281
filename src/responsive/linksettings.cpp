/*
 * Runs an ordered list of rewriting rules over one link at a time. The rules come from JSON or are
 * rebound from another object to a recipient's data. Rewriting parses the address once and passes
 * that one parsed form from rule to rule, so later rules test what earlier ones left.
 */
#include "responsive/linksettings.h"

#include "html/url.h"
#include "responsive/link.h"

#include <exception>
#include <string_view>

namespace Quillmere::Responsive {

LinkSettings::LinkSettings(Version const& version, JSON::Value const& links)
{
    if (!links.isArray()) return;
    size_t const count = links.size();
    _rules.reserve(count);
    for (size_t index = 0; index < count; ++index) _rules.emplace_back(version, links.element(index));
}

LinkSettings::LinkSettings(LinkSettings const& other, Karvolin::Data const* data)
{
    _rules.reserve(other._rules.size());
    for (LinkSetting const& rule : other._rules) _rules.emplace_back(rule, data);
}

LinkSettings::~LinkSettings() = default;

void LinkSettings::replaceLink(Link& link)
{
    // The cast picks the const overload; without it this function would call itself forever.
    static_cast<LinkSettings const*>(this)->replaceLink(link);
}

void LinkSettings::replaceLink(Link& link) const
{
    if (_rules.empty()) return;
    try {
        char const* address = link.url();
        // A string_view must not be built from a null pointer, so a null address becomes an empty
        // one.
        Html::Url url(address != nullptr ? std::string_view(address) : std::string_view());
        bool applied = false;
        for (LinkSetting const& rule : _rules) {
            // If rule 1 applied and rule 2 is unique, rule 2 is skipped untested, and its "last"
            // cannot end the loop.
            if (applied && rule.unique()) continue;
            if (!rule.matches(url)) continue;
            rule.apply(url);
            applied = true;
            if (rule.last()) break;
        }
        if (applied) link.url(url.str().c_str());
    } catch (std::exception const&) {
        // An address that does not parse, or a rule that fails on it: the
        // link stays as it was and the next link is rewritten as usual.
    }
}

bool LinkSettings::compile(bool lenient) const
{
    bool all = true;
    // The call stands left of && so that later rules still compile after one has failed.
    for (LinkSetting const& rule : _rules) all = rule.compile(lenient) && all;
    return all;
}

std::vector<std::string> LinkSettings::problems() const
{
    std::vector<std::string> texts;
    for (size_t index = 0; index < _rules.size(); ++index) {
        for (std::string const& problem : _rules[index].problems())
            texts.push_back("link rule " + std::to_string(index + 1) + ": " + problem);
    }
    return texts;
}

} // namespace Quillmere::Responsive
