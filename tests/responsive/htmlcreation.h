#pragma once

// Helpers of the HTML creation tests: resources that serve fixed answers by
// address and a picture for every other address, and a driver that asks a
// document for its HTML as the library's conversions do (a prepared
// document, Result) and keeps what it answered.

#include "html/document.h"
#include "responsive/resources.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quillmere::Responsive {
class Document;
}

namespace ResponsiveTest {

// Answers at once: a served address with its bytes and type; any other
// address with `picture` as "image/png", or as a failure when `picture` is
// empty or the address is in `failing`. Records every address asked for.
class ServedResources : public Quillmere::Responsive::Resources {
public:
    ServedResources();

    void get(char const* url, Callback const& callback) override;

    // Serves `data` of the type `type` under `url`.
    void serve(std::string const& url, std::string data, std::string type);

    // The bytes of tests/fixtures/image/gradient.png (19 by 7 pixels).
    static std::string const& gradient();

    std::string picture;
    std::vector<std::string> failing;
    std::vector<std::string> requested;

private:
    std::map<std::string, std::pair<std::string, std::string>> _served;
};

// What the HTML conversion answered.
struct Created {
    // The HTML document and its text (html(false)); an empty document until
    // the answer came.
    Quillmere::Html::Dom::Document document{nullptr, nullptr};
    std::string html;
    std::vector<std::string> problems;
    // Whether the answer came before the driver returned.
    bool completed = false;
};

// Prepares `document` with `flags` through `resources` (a Result, as the
// document's own HTML conversion does) and asks it for the HTML; answers
// what came back by the time the request returned, which is everything
// when the resources answer every load at once. A second answer fails the
// running test.
Created create(Quillmere::Responsive::Document const& document, unsigned flags,
               Quillmere::Responsive::Resources& resources);

// The document read from the JSON text (REQUIRES: it parses), personalised
// with the JSON text `data` unless that is empty.
Quillmere::Responsive::Document read(std::string const& json, std::string const& data = std::string());

} // namespace ResponsiveTest
