#pragma once

#include "json/value.h"
#include "responsive/background.h"
#include "responsive/context.h"
#include "responsive/visibility.h"

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One content item of a responsive document (a text, a picture, a row of
// columns ...): an immutable object of a class derived from Element, made
// from the item's JSON object and always held through
// std::shared_ptr<Element const>.
//
// The document drives every element through these steps: create() reads it
// in a Context; personalize() gives a copy for one recipient that shares the
// settings read from JSON (Element::ReadOnly and the classes' own read-only
// parts); compile(false) compiles its templates; modify() lets a modifier
// rewrite it; prepare() gives the generator that loads what the element
// needs and writes it (generator.h).
//
// Ownership: an element shares its settings with its copies and holds its
// context; the personalisation data it renders with is not owned and must
// outlive the element (the personalised document owns it).
//
// Thread safety: finished elements may be read from several threads, but
// the operations that compile templates or build generators fill caches
// without a lock: one conversion at a time, on one thread.
//
// Not copyable: copies are made by the classes, sharing the settings.

namespace Karvolin {
class Data;
}

namespace Quillmere::Responsive {

class Elements;
class Generator;
class ImageModifier;
class LinkModifier;
class Modifier;
class Resources;

class Element : public std::enable_shared_from_this<Element> {
public:
    // The settings read from an element's JSON, shared by the element and
    // every personalised or modified copy of it. Immutable.
    class ReadOnly {
    public:
        // REQUIRES: context is not null.
        ReadOnly(std::shared_ptr<Context const> const& context, JSON::Value const& json);
        ReadOnly(ReadOnly const&) = delete;
        ReadOnly& operator=(ReadOnly const&) = delete;
        virtual ~ReadOnly() = default;

        // The surroundings the element was read in.
        std::shared_ptr<Context const> const& context() const { return _context; }

        // The element's background, read from its whole JSON object.
        Background const& background() const { return _background; }

        // The JSON object the element was read from (shared, not copied).
        JSON::Value const& json() const { return _json; }

        // The member "visibility", with the document version of the context.
        Visibility const& visibility() const { return _visibility; }

    private:
        std::shared_ptr<Context const> _context;
        Background _background;
        JSON::Value _json;
        Visibility _visibility;
    };

    // A factory of one element class.
    using Construct = std::shared_ptr<Element const> (*)(std::shared_ptr<Context const> const&, JSON::Value const&);

    // Type names compared byte by byte.
    struct Less {
        bool operator()(char const* a, char const* b) const { return std::strcmp(a, b) < 0; }
    };

    // The type table: type name to factory.
    using Factories = std::map<char const*, Construct, Less>;

    // The element for one JSON item, never null: the item's "type" (a
    // non-string as its JSON text) is looked up in factories(), exactly and
    // case-sensitively; below document version 15 the type "text" is looked
    // up as "html". A missing, null or unknown type gives a Dummy.
    // REQUIRES: context is not null.
    static std::shared_ptr<Element const> create(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // The same lookup in another table.
    static std::shared_ptr<Element const> create(Factories const& factories, std::shared_ptr<Context const> const& context,
                                                 JSON::Value const& json);

    // The type table of the document format, built on first use and
    // read-only afterwards.
    static Factories const& factories();

    // Reads the element settings; no personalisation data.
    // REQUIRES: context is not null.
    Element(std::shared_ptr<Context const> const& context, JSON::Value const& json);

    // A copy sharing the settings of `other`, with the personalisation data
    // `data` (not owned; may be null).
    Element(Element const& other, Karvolin::Data const* data);

    Element(Element const&) = delete;
    Element& operator=(Element const&) = delete;
    virtual ~Element() = default;

    // The element as JSON. Default: the JSON object it was read from (shared).
    virtual JSON::Value json() const;

    // The element's kind, as counted and written with output flag 32.
    virtual char const* type() const = 0;

    // A copy with the images rewritten by the modifier, or null when nothing
    // changed. Default: null.
    virtual std::shared_ptr<Element const> modifyImage(ImageModifier& modifier) const;

    // A copy with the links rewritten by the modifier, or null when nothing
    // changed. Default: null.
    virtual std::shared_ptr<Element const> modifyLink(LinkModifier& modifier) const;

    // The element rewritten by each kind the modifier is, in the order
    // block, image, link, each step working on the result of the step
    // before; null when nothing changed. A block replacement of type
    // "columns" is dropped inside a column.
    virtual std::shared_ptr<Element const> modify(Modifier& modifier) const;

    // The generator of one conversion with output flags `flags`; may start
    // loads through `resources`. Null when the element writes nothing.
    // Throws std::runtime_error for a template or content that fails.
    virtual std::shared_ptr<Generator const> prepare(Resources* resources, unsigned flags) const = 0;

    // Hands the element that takes this one's place once its remote content
    // is loaded to `callback`. Default: this element itself, at once.
    // REQUIRES: the element is held by a std::shared_ptr.
    virtual void expand(Resources* resources, std::function<void(std::shared_ptr<Element const>&&)> const& callback) const;

    // The copy of the element for the recipient with `data` (not owned),
    // or null when the element leaves the document.
    virtual std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const = 0;

    // The number of images the element loads. Default: 0.
    virtual unsigned images() const;

    // Compiles the element's templates once. A template that does not
    // compile answers false when `lenient`, otherwise throws
    // std::runtime_error "Personalization: " and the engine's text.
    // Default: true.
    virtual bool compile(bool lenient) const;

    // Calls `visit` with each element list directly inside this element
    // that the element counts of a document look into (Elements::count): a
    // row of columns, one list per column. Default: none, so the lists of
    // containers and imports stay out of the counts.
    virtual void eachColumn(std::function<void(Elements const&)> const& /*visit*/) const {}

    // Appends to `out` the faults of the element's settings that leave it
    // usable but not as written (a link rule whose expression does not
    // compile, so that it rewrites no link), each text beginning with the
    // element's kind; groups add those of the elements they hold. Default:
    // none.
    virtual void problems(std::vector<std::string>& /*out*/) const {}

    // Whether the element takes part in an output with these flags: its own
    // visibility and conditions with its personalisation data. This is the
    // enabled() test of the generators of every element kind, groups of
    // other elements (columns, containers) included, so that content
    // limited to one output or to some recipients never goes to all.
    bool enabled(unsigned flags) const;

    // The shared settings.
    ReadOnly const& settings() const { return *_settings; }
    std::shared_ptr<ReadOnly const> const& sharedSettings() const { return _settings; }

    // Shortcuts into the settings.
    Context const& context() const { return *_settings->context(); }
    Visibility const& visibility() const { return _settings->visibility(); }
    Background const& background() const { return _settings->background(); }

    // The personalisation data, null in an element read from JSON.
    Karvolin::Data const* data() const { return _data; }

private:
    std::shared_ptr<ReadOnly const> _settings;
    Karvolin::Data const* _data = nullptr;
};

// The factory of the element class T for the type table: builds a T from
// the context and the JSON in one allocation with its count, so that the
// element can hand out shared pointers to itself.
template <typename T>
std::shared_ptr<Element const> Factory(std::shared_ptr<Context const> const& context, JSON::Value const& json)
{
    return std::make_shared<T>(context, json);
}

} // namespace Quillmere::Responsive
