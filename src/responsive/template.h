#pragma once

#include "responsive/version.h"

#include <memory>
#include <string>

// A personalisable text of a document: the template source with the syntax
// of its document version, and the compiled template, made on first use and
// then rendered once per recipient.
//
// Copies share one compiled template, so a text is compiled once however
// many personalised copies of an element hold it. The compiled form comes
// from the process's template cache (karvolin/cache.h), so a text met again
// in another document, another request or another block is not compiled
// again; a text without "{" is never compiled, it renders as itself. The
// compiled form is held in a slot written inside const operations, without
// a lock: a template is compiled and rendered by one conversion at a time,
// on one thread. Intentionally copyable (copies share).

namespace Karvolin {
class Data;
}

namespace Quillmere::JSON {
class Value;
}

namespace Quillmere::Responsive {

class Template {
public:
    // The text of `value` when it is a JSON string; any other value (null,
    // a number, an object ...) gives the empty text. Nothing is compiled yet.
    Template(Version const& version, JSON::Value const& value);

    // The text itself, with the syntax of `version`.
    Template(Version const& version, std::string text);

    Template(Template const&) = default;
    Template& operator=(Template const&) = default;
    virtual ~Template();

    // The source text.
    std::string const& source() const;

    // Compiles once (or takes the compiled form from the process's cache,
    // which charges nothing to the request's budget); later calls answer
    // true at once. On a compile error
    // answers false when `lenient`, otherwise throws std::runtime_error
    // "Personalization: " followed by the engine's text; nothing is kept, so
    // a later call tries again.
    bool compile(bool lenient) const;

    // The text rendered with `data`: the source unchanged when data is null;
    // otherwise compiled on first use and run. A failure to compile or to run
    // gives the source text when `lenient`, otherwise throws the
    // "Personalization: " error of compile().
    // REQUIRES: data, when given, outlives the call.
    std::string process(Karvolin::Data const* data, bool lenient) const;

    // Whether the rendered text can depend on the recipient's data; a text
    // that does not compile counts as dependent.
    bool personalized() const;

private:
    struct State;
    // Null for the empty text.
    std::shared_ptr<State> _state;
};

} // namespace Quillmere::Responsive
