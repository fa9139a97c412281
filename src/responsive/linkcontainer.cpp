/*
 * Turns the JSON of a link into the attributes and inline style of an element, and lets single
 * attributes be read and replaced. Address and title are kept apart from the other attributes,
 * because they are rendered with the data on every read. Copies share the settings, so a caller
 * that wants to write takes a copy from writable() first.
 */
#include "responsive/linkcontainer.h"

#include "html/element.h"
#include "html/url.h"
#include "responsive/nonempty.h"

#include <cstring>
#include <exception>
#include <utility>

namespace Quillmere::Responsive {

namespace {

// A member value as attribute or style text: a string as is, another value
// as its JSON text.
std::string text(JSON::Value const& value)
{
    // The size is passed along so that a string with a zero byte inside is not cut short. The
    // value must not be null, which the callers check first.
    if (value.isString()) return std::string(value.c_str(), value.size());
    return std::string(value.c_str());
}

JSON::Value address(JSON::Value const& link)
{
    // A link that is no object is itself the address. In an object "url" wins over "href" when
    // both are present.
    if (!link.isObject()) return link;
    return link.get(link.contains("url") ? "url" : "href");
}

} // namespace

void LinkContainer::ReadOnly::css(Html::Dom::Element& a) const
{
    _css.members([&a](char const* name, JSON::Value const& value) {
        if (!value.isNull()) a.css(name, text(value));
    });
}

std::string LinkContainer::Link::url(Karvolin::Data const* data) const
{
    // A fixed address is returned as it stands: no template rendering and no parameters.
    if (_fixed) return _address.source();
    std::string rendered = _address.process(data, true);
    if (_params.isNull() || _params.size() == 0) return rendered;
    try {
        Html::Url parsed(rendered);
        _params.members([&parsed](char const* name, JSON::Value const& value) {
            if (value.isNull()) return;
            // Removing first makes a parameter replace a variable of the same name: a=1 in the
            // address and "a": 2 in the params give a=2, not both.
            parsed.vars.remove(name);
            // A variable that cannot be added is left out; the others stay.
            parsed.vars.add(name, text(value));
        });
        return parsed.str();
    } catch (std::exception const&) {
        // No http or https address: written as rendered, without parameters.
        return rendered;
    }
}

bool LinkContainer::Link::valid(Karvolin::Data const* data) const
{
    // Parameters do not count here: a link whose address renders empty is invalid even when it has
    // some.
    if (_fixed) return !_address.source().empty();
    return !_address.process(data, true).empty();
}

LinkContainer::LinkContainer(Version const& version, JSON::Value const& link, Karvolin::Data const* data)
    : _readOnly(std::make_shared<ReadOnly const>(version, link.get("css"))),
      _title(std::make_shared<Template const>(version, link.get("title"))),
      _link(std::make_shared<Link const>(Template(version, address(link)), link.get("params"))),
      _attributes(link.get("attributes")),
      _data(data)
{
}

LinkContainer::LinkContainer(LinkContainer const& other, Karvolin::Data const* data)
    : _readOnly(other._readOnly), _title(other._title), _link(other._link), _attributes(other._attributes), _data(data)
{
}

// The attributes are cloned because attribute() writes into that JSON object, which the other
// container still uses. Address and title can stay shared, since a write replaces the pointer and
// not what it points to.
LinkContainer::LinkContainer(LinkContainer const& other, Writable)
    : _readOnly(other._readOnly),
      _title(other._title),
      _link(other._link),
      _attributes(other._attributes.clone(true)),
      _data(other._data)
{
}

LinkContainer::~LinkContainer() = default;

std::shared_ptr<LinkContainer> LinkContainer::writable() const
{
    return std::shared_ptr<LinkContainer>(new LinkContainer(*this, Writable{}));
}

char const* LinkContainer::keep(std::string text) const
{
    // The text is stored in the container so that the returned pointer outlives this call; each
    // read of "href" or "title" adds an entry.
    return _strings.emplace_back(std::move(text)).c_str();
}

char const* LinkContainer::attribute(char const* name) const
{
    if (std::strcmp(name, "href") == 0) return keep(_link->url(_data));
    if (std::strcmp(name, "title") == 0) return keep(_title->process(_data, true));
    return _attributes.get(name).c_str();
}

void LinkContainer::attribute(char const* name, char const* value)
{
    Version const& version = _readOnly->version();
    std::string const given = value != nullptr ? value : "";
    if (std::strcmp(name, "href") == 0) {
        // The new link is made from the given text alone, so the params of the old one no longer
        // apply.
        _link = std::make_shared<Link const>(version, given);
    } else if (std::strcmp(name, "title") == 0) {
        _title = std::make_shared<Template const>(version, given);
    } else {
        _attributes.set(name, value != nullptr ? JSON::Value(value) : JSON::Value());
    }
}

void LinkContainer::removeAttribute(char const* name)
{
    // Address and title cannot be absent, so removal sets them to empty text. The line below still
    // runs, to drop a member of that name from the JSON.
    if (std::strcmp(name, "href") == 0 || std::strcmp(name, "title") == 0) attribute(name, "");
    _attributes.remove(name);
}

void LinkContainer::attributes(Html::Dom::Element& a) const
{
    _attributes.members([&a](char const* name, JSON::Value const& value) {
        if (!value.isNull()) a.attribute(name, text(value).c_str());
    });
    // Written after the other attributes, so that an "href" or "title" member among those cannot
    // replace the rendered values.
    a.attribute("href", _link->url(_data).c_str());
    a.attribute("title", _title->process(_data, true).c_str());
}

JSON::Value LinkContainer::json() const
{
    NonEmpty result;
    result.set("url", _link->url(_data));
    result.set("params", _link->params());
    result.set("title", _title->process(_data, true));
    if (_attributes.isObject()) result.set("attributes", _attributes);
    return result;
}

bool LinkContainer::compile(bool lenient) const
{
    bool const address = _link->fixed() || _link->address().compile(lenient);
    // Compiled before the results are combined, so the title is checked even when the address has
    // failed.
    bool const title = _title->compile(lenient);
    return address && title;
}

} // namespace Quillmere::Responsive
