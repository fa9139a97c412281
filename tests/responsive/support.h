#pragma once

// Helpers of the document engine tests: libxml2 made ready before every
// test, a context of any width, version and nesting, a block that writes a
// fixed marker, and a way to see the markup a generator writes.

#include "json/parsed.h"
#include "responsive/context.h"
#include "responsive/independentblock.h"
#include "responsive/mime.h"
#include "responsive/resource.h"
#include "responsive/resources.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quillmere::Html::Dom {
class Element;
}

namespace ResponsiveTest {

// The surroundings of an element, as the document or a column gives them.
class TestContext : public Quillmere::Responsive::Context {
public:
    TestContext(uint64_t version, int32_t width, bool nested) : _version(version), _width(width), _nested(nested) {}

    bool nested() const override { return _nested; }
    int32_t width() const override { return _width; }
    Quillmere::Responsive::Version const& version() const override { return _version; }

private:
    Quillmere::Responsive::Version _version;
    int32_t _width;
    bool _nested;
};

// The document level of a document of `version`: not nested, 580 wide.
std::shared_ptr<Quillmere::Responsive::Context const> document(uint64_t version = 28);

// A column of `width` pixels in a document of `version`.
std::shared_ptr<Quillmere::Responsive::Context const> column(int32_t width, uint64_t version = 28);

// JSON from text. REQUIRES: the text parses.
Quillmere::JSON::Value json(std::string const& text);

// A block that writes the text "content" into its content cell, type
// "probe" unless told otherwise.
class ProbeBlock : public Quillmere::Responsive::IndependentBlock {
public:
    ProbeBlock(std::shared_ptr<Quillmere::Responsive::Context const> const& context, Quillmere::JSON::Value const& json,
               char const* type = "probe")
        : IndependentBlock(context, json), _type(type)
    {
    }
    ProbeBlock(ProbeBlock const& other, Karvolin::Data const* data) : IndependentBlock(other, data), _type(other._type) {}

    char const* type() const override { return _type; }
    std::shared_ptr<Quillmere::Responsive::Element const> personalize(Karvolin::Data const* data) const override;
    void generate(Quillmere::Html::Dom::Element& cell) const override;

private:
    char const* _type;
};

// The markup that `write` adds to an empty "div" of a new document, written
// as text once every handle it made is gone (so inline styles are in).
std::string markup(std::function<void(Quillmere::Html::Dom::Element& parent)> const& write);

// The element of the document format for the JSON `item` (Element::create).
std::shared_ptr<Quillmere::Responsive::Element const> block(std::string const& item, uint64_t version = 28);

// The top-level row the generator writes (outerrow).
std::string outerrow(Quillmere::Responsive::Generator const& generator);

// The content cell the generator fills: a bare "td" given to generate().
std::string content(Quillmere::Responsive::Generator const& generator);

// A loaded item of the tests.
class TestResource : public Quillmere::Responsive::Resource {
public:
    TestResource(std::string name, std::string data, std::string type)
        : _name(std::move(name)), _data(std::move(data)), _type(std::move(type))
    {
    }
    char const* name() const override { return _name.c_str(); }
    char const* data() const override { return _data.data(); }
    char const* type() const override { return _type.c_str(); }
    size_t size() const override { return _data.size(); }

private:
    std::string _name;
    std::string _data;
    std::string _type;
};

// Resources that serve texts by address. Loads answer at once, or, when
// `deferred`, only at answer(). A problem thrown by a load's callback is
// collected as the conversion collects it.
class TestResources : public Quillmere::Responsive::Resources {
public:
    // Serves `data` of the MIME type `type` under `url`; every other
    // address fails.
    void serve(std::string const& url, std::string const& data, std::string const& type = "text/plain")
    {
        _served[url] = {data, type};
    }

    void get(char const* url, Callback const& callback) override;

    // Answers the waiting loads in the order they were asked for.
    void answer();

    bool deferred = false;
    std::vector<std::string> requested;
    std::vector<std::string> problems;
    // Every file handed to a load, as long as someone holds it.
    std::vector<std::weak_ptr<Quillmere::Responsive::Resource const>> delivered;

private:
    void deliver(std::string const& url, Callback const& callback);

    std::map<std::string, std::pair<std::string, std::string>> _served;
    std::vector<std::pair<std::string, Callback>> _waiting;
};

// A message that records what the generators embed and attach.
class TestMIME : public Quillmere::Responsive::MIME {
public:
    struct Part {
        std::string id;
        std::string name;
        std::string data;
        std::string type;
        // Whether the bytes handed over are bytes the message keeps valid.
        bool kept;
        // Whether a type was handed over (null asks the message to detect it).
        bool typed = true;
    };

    bool embed(Quillmere::Mime::ContentID const& id, char const* name, char const* data, unsigned long size,
               char const* type) override;

    // Recorded with an empty id.
    void attach(char const* name, char const* data, unsigned long size, char const* type) override;

    std::vector<Part> parts;
    std::vector<Part> attachments;
};

// The bytes of a PNG signature and header for a picture of the given size
// (enough for the header reader to measure it).
std::string png(uint32_t width, uint32_t height);

} // namespace ResponsiveTest
