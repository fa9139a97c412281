#include "htmlcreation.h"

#include "responsive/document.h"
#include "responsive/documentimplementation.h"
#include "responsive/resource.h"
#include "responsive/result.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <utility>

namespace ResponsiveTest {

ServedResources::ServedResources() : picture(gradient()) {}

std::string const& ServedResources::gradient()
{
    static std::string const bytes = [] {
        std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/image/gradient.png", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

void ServedResources::serve(std::string const& url, std::string data, std::string type)
{
    _served[url] = {std::move(data), std::move(type)};
}

void ServedResources::get(char const* url, Callback const& callback)
{
    std::string const address = url == nullptr ? "" : url;
    requested.push_back(address);
    auto const served = _served.find(address);
    if (served != _served.end()) {
        callback(std::make_shared<TestResource>(address, served->second.first, served->second.second));
        return;
    }
    bool const fails = picture.empty() || std::find(failing.begin(), failing.end(), address) != failing.end();
    if (fails) {
        callback(nullptr);
        return;
    }
    callback(std::make_shared<TestResource>(address, picture, "image/png"));
}

Created create(Quillmere::Responsive::Document const& document, unsigned flags,
               Quillmere::Responsive::Resources& resources)
{
    // Shared with the request: an answer that comes after the driver has
    // returned still has somewhere to go.
    auto const answer = std::make_shared<Created>();
    Quillmere::Responsive::Result const result(document.implementation(), &resources, flags,
                                               document.implementation()->data());
    result.html([answer](Quillmere::Html::Dom::Document&& html, std::list<std::string> const& problems) {
        if (answer->completed) ADD_FAILURE() << "the HTML conversion answered twice";
        answer->document = std::move(html);
        answer->problems.assign(problems.begin(), problems.end());
        answer->completed = true;
    });
    Created created = std::move(*answer);
    created.html = created.document.html(false);
    return created;
}

Quillmere::Responsive::Document read(std::string const& text, std::string const& data)
{
    Quillmere::Responsive::Document document(json(text));
    if (data.empty()) return document;
    return *document.personalize(json(data));
}

} // namespace ResponsiveTest
