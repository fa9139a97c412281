#pragma once

#include "json/value.h"
#include "responsive/template.h"
#include "responsive/version.h"

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>

// The one link of a block (link, button, image, heading, video, share),
// read from a JSON link object:
//   "url"         template text: the address
//   "href"        template text: the address, read only without "url"
//   "title"       template text: the title attribute
//   "params"      name -> value: query variables added to the rendered
//                 address (a string as is, another value as its JSON text,
//                 null skipped; values are no templates)
//   "css"         property -> value: inline style of the "a" element
//   "attributes"  name -> value: further attributes of the "a" element
// A link value that is no object is the address template itself, with
// nothing else. Templates use the syntax of the document version.
//
// The container renders the link onto an "a" element, answers single
// attributes, and writes itself back as JSON. Parameters are added only to
// an http or https address; any other address is written as rendered.
// Nothing here fails: a failing template renders as its source text.
//
// Sharing: the read-only part, the title and the link part are shared with
// the copies of a container (per recipient, or writable for a modifier) and
// replaced, never changed, when a copy is written; the attribute object is
// the block's own JSON (shared) except in a writable copy, which holds a
// deep copy. The personalisation data is not owned and must outlive the
// container.
//
// Thread safety: attribute(name) keeps the texts it hands out in the
// container (const, without a lock), so a container is read by one thread
// at a time. Copyable (a copy shares as the personalised copy does); not
// assignable.

namespace Karvolin {
class Data;
}

namespace Quillmere::Html::Dom {
class Element;
}

namespace Quillmere::Responsive {

class LinkContainer {
public:
    // What no copy changes: the document version and the style.
    class ReadOnly {
    public:
        ReadOnly(Version const& version, JSON::Value const& css) : _version(version), _css(css) {}
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        // The document version.
        Version const& version() const { return _version; }

        // The member "css" as read (shared).
        JSON::Value const& style() const { return _css; }

        // Sets each non-null member of "css", in order, as an inline style
        // property of `a` (a value that is no string as its JSON text).
        void css(Html::Dom::Element& a) const;

    private:
        Version _version;
        JSON::Value _css;
    };

    // The address and its parameters. Immutable.
    class Link {
    public:
        // An address template with the parameters `params` (shared).
        Link(Template address, JSON::Value const& params)
            : _address(std::move(address)), _params(params), _fixed(false)
        {
        }

        // A finished address, as a modifier wrote it: used as it is, never
        // rendered again, without parameters. (It was read already rendered;
        // rendering it again would run recipient data as template code.)
        Link(Version const& version, std::string address) : _address(version, std::move(address)), _fixed(true) {}

        Link(Link const&) = delete;
        Link& operator=(Link const&) = delete;
        virtual ~Link() = default;

        // The address rendered with `data` (leniently) with the parameters
        // added: each replaces every query variable of its name and goes to
        // the end. An address that is no http or https address is answered
        // as rendered. A finished address is answered as it is.
        std::string url(Karvolin::Data const* data) const;

        // Whether url() would give an address at all (the address without
        // its parameters is not empty).
        bool valid(Karvolin::Data const* data) const;

        // The address template (for a finished address: its text).
        Template const& address() const { return _address; }

        // Whether this is a finished address.
        bool fixed() const { return _fixed; }

        // The member "params" as read (shared); null for a finished address.
        JSON::Value const& params() const { return _params; }

    private:
        Template _address;
        JSON::Value _params;
        bool _fixed;
    };

    // Reads the link object `link` (any value; null gives an empty link)
    // with the templates of `version`, bound to `data` (not owned; blocks
    // pass null).
    LinkContainer(Version const& version, JSON::Value const& link, Karvolin::Data const* data);

    // The personalised copy: shares everything with `other` (the attribute
    // object included) and renders with `data` (not owned; may be null).
    LinkContainer(LinkContainer const& other, Karvolin::Data const* data);

    // The same as the personalised copy with other's data.
    LinkContainer(LinkContainer const& other) : LinkContainer(other, other._data) {}

    LinkContainer& operator=(LinkContainer const&) = delete;
    virtual ~LinkContainer();

    // A copy that may be written without touching this container: shares
    // the read-only part, title and link part, holds a deep copy of the
    // attribute object, and renders with the same data.
    std::shared_ptr<LinkContainer> writable() const;

    // "href": the rendered address with its parameters; "title": the
    // rendered title (both kept in the container while it lives); any other
    // name: the attribute's text (a value that is no string as its JSON
    // text), null when missing or null.
    char const* attribute(char const* name) const;

    // "href": a new link part whose address is the finished text `value`
    // (null counts as empty), without parameters; "title": a new title
    // template of `value`; any other name: sets the attribute to the string
    // `value`, or to JSON null for a null value.
    // REQUIRES: the attribute object is this container's own (a writable()
    // copy), or the block's JSON changes with it.
    void attribute(char const* name, char const* value);

    // "href" and "title" become empty; then the attribute `name` (these two
    // included) is deleted. REQUIRES as for the setter.
    void removeAttribute(char const* name);

    // Writes the link onto `a`: every non-null attribute, then "href" and
    // "title" (always, also when empty, replacing attributes of that name).
    // The style is the caller's (readOnly().css).
    void attributes(Html::Dom::Element& a) const;

    // The link as a JSON object with only the members that have content:
    // "url" (rendered, with parameters), "params", "title" (rendered),
    // "attributes". Shares "params" and "attributes" with the container.
    JSON::Value json() const;

    // Compiles the address template (unless the address is finished), then
    // the title template. Answers
    // whether both compiled; with `lenient` false a failure throws
    // std::runtime_error "Personalization: " and the engine's text.
    bool compile(bool lenient) const;

    // The parts.
    ReadOnly const& readOnly() const { return *_readOnly; }
    Template const& title() const { return *_title; }
    Link const& link() const { return *_link; }
    JSON::Value const& attributes() const { return _attributes; }
    Karvolin::Data const* data() const { return _data; }

private:
    struct Writable {};
    LinkContainer(LinkContainer const& other, Writable);

    // Keeps `text` and answers its characters.
    char const* keep(std::string text) const;

    std::shared_ptr<ReadOnly const> _readOnly;
    std::shared_ptr<Template const> _title;
    std::shared_ptr<Link const> _link;
    JSON::Value _attributes;
    mutable std::list<std::string> _strings;
    Karvolin::Data const* _data;
};

} // namespace Quillmere::Responsive
