#pragma once

#include "json/value.h"
#include "responsive/linkmodifier.h"
#include "responsive/linksetting.h"
#include "responsive/version.h"

#include <string>
#include <vector>

// The link-rewriting rules of a document or of one block, in the order of
// their JSON array: the one link modifier of the system.
//
// For each link whose address is an http or https address, the rules are
// tried in order (see linksetting.h for what one rule tests and does); when
// at least one applied, the link gets the rewritten address in normal form
// (lower-case scheme and host, blanks in the path as "%20", query variables
// encoded again). Any other address (mailto:, tel:, relative, empty, one
// that does not parse) and any failure while rewriting leave the link as it
// was; nothing here throws or reports per link.
//
// Document rules are bound to the recipient's data through the personalised
// copy, so that parameter templates render per recipient; block rules are
// used as read and add their parameter templates' source text.
//
// Immutable after construction; replaceLink keeps no state between links
// and writes only the link it is given. Copies share the compiled rules and
// parameter templates; a template compiles on first use, without a lock, so
// the rules of one conversion are used by one thread at a time.
// Intentionally copyable.

namespace Quillmere::Responsive {

class LinkSettings : public LinkModifier {
public:
    // No rules.
    LinkSettings() = default;

    // One rule per element of `links` (the member "links" of a "rewrite"
    // object), made with `version`. A value that is no array gives no rules.
    LinkSettings(Version const& version, JSON::Value const& links);

    // Every rule of `other` bound to `data` (not owned; it must outlive the
    // copy; may be null).
    LinkSettings(LinkSettings const& other, Karvolin::Data const* data);

    LinkSettings(LinkSettings const&) = default;
    LinkSettings& operator=(LinkSettings const&) = default;
    ~LinkSettings() override;

    // Rewrites the link by the rules (the const form below).
    void replaceLink(Link& link) override;

    // Rewrites the link by the rules.
    virtual void replaceLink(Link& link) const;

    // The rules in order.
    std::vector<LinkSetting> const& rules() const { return _rules; }

    // Whether there is no rule.
    bool empty() const { return _rules.empty(); }

    // Compiles every parameter template of every rule; see
    // LinkSetting::compile.
    bool compile(bool lenient) const;

    // The faults found in the rules, each as "link rule N: " (counted from
    // 1) followed by the rule's problem text. A rule with a fault matches
    // no link.
    std::vector<std::string> problems() const;

private:
    std::vector<LinkSetting> _rules;
};

} // namespace Quillmere::Responsive
