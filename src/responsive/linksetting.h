#pragma once

#include "json/value.h"
#include "responsive/template.h"
#include "responsive/version.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// One link-rewriting rule, read from one item of "rewrite" {"links": [...]}
// of a document or a block: conditions on a link's address, query
// parameters to add and a scheme to put in place of the link's own.
//
// The rule object (all members optional):
//   "contains", "match", "equals", "regex"   conditions on the host
//   "url", "domain", "path"                  condition objects on the whole
//                                            address (written in normal
//                                            form), the host, the path
//   "unique"    true: skipped once an earlier rule changed the link
//   "last"      truthy: no later rule is looked at once this one applied
//   "params"    name -> template text: query variables to add
//   "protocol"  text that replaces the scheme (as written)
// A condition object may hold "contains" (a substring, byte-exact),
// "match" (an fnmatch pattern over the whole text, no flags), "equals"
// (the whole text) and "regex" (a Perl-style pattern over the whole text,
// case-insensitive); every member present must hold; absent or null members
// and condition objects that are no object set no condition; a value that
// is no string is used as its JSON text.
//
// "unique" counts only as the JSON boolean true; "last" follows the JSON
// truth rule (any string, a non-zero number, true). A "regex" that does not
// compile never matches, so the rule applies to no link, and the reason is
// kept in problems(); a match too complex for the bound of one match
// (karvolin/boundedregex.h) counts as no match.
//
// Conditions are read once, at construction, and shared by the copies (one
// per recipient). Their expressions are compiled on first use (compile(),
// matches(), problems()), so that compiling is charged to the budget of the
// request in force then (toolbox/budget.h), as matching is; like the
// parameter templates, which share their compiled form too, they are made
// without a lock: one thread at a time. Parameters render with the data of
// the copy (null: the template source, unrendered). The rule JSON is
// shared, not copied, and must not change while the rule lives.
// Intentionally copyable.

namespace Karvolin {
class Data;
}

namespace Quillmere::Html {
class Url;
}

namespace Quillmere::Responsive {

class LinkSetting {
public:
    // Reads `rule` (any value: one that is no object is a rule with no
    // condition and nothing to add, which only writes addresses in normal
    // form). Parameter templates use the syntax of `version`. Never throws
    // for bad content.
    LinkSetting(Version const& version, JSON::Value const& rule);

    // The same rule bound to the personalisation data `data` (not owned; it
    // must outlive the copy; may be null).
    LinkSetting(LinkSetting const& other, Karvolin::Data const* data);

    LinkSetting(LinkSetting const&) = default;
    LinkSetting& operator=(LinkSetting const&) = default;
    virtual ~LinkSetting();

    // The rule JSON as read (shared).
    JSON::Value const& rule() const { return _rule; }

    // The parameters by name, ordered by the bytes of the names.
    std::map<std::string, Template> const& params() const { return _params; }

    // The data the parameters render with; null in a rule read from JSON.
    Karvolin::Data const* data() const { return _data; }

    // Whether "unique" is true.
    bool unique() const;

    // Whether "last" is truthy.
    bool last() const;

    // Whether every condition of the rule holds for `url` in its current
    // state (the "url" condition sees the changes of earlier rules). Throws
    // Budget::Exceeded when the request's budget runs out.
    bool matches(Html::Url const& url) const;

    // Adds the parameters (each replacing every variable of the same name
    // and going to the end of the query) and puts "protocol" in place of
    // the scheme. A parameter that cannot be added is skipped.
    void apply(Html::Url& url) const;

    // Compiles every regular expression and parameter template not
    // compiled yet. Answers whether all the templates compiled; with
    // `lenient` false the first failure throws std::runtime_error
    // "Personalization: " and the engine's text. An expression that does
    // not compile is a problem (below), not a failure here.
    bool compile(bool lenient) const;

    // Why the rule cannot match as written (a regular expression that does
    // not compile), one text per fault; empty for a sound rule. Compiles
    // what is not compiled yet. The list stays valid until the next call.
    std::vector<std::string> const& problems() const;

private:
    struct Compiled;

    JSON::Value _rule;
    std::map<std::string, Template> _params;
    Karvolin::Data const* _data = nullptr;
    std::shared_ptr<Compiled const> _compiled;
};

} // namespace Quillmere::Responsive
