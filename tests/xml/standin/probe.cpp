// Run by the binding tests with LD_LIBRARY_PATH pointing at a folder that
// holds either the stand-in library (fakexml.c) or unloadable files under
// libxml2's names. Prints what it observes as "name=value" lines.

#include "xml/functions.h"
#include "xml/library.h"

#include <dlfcn.h>
#include <iostream>
#include <stdexcept>
#include <string>

using namespace Quillmere;

namespace {

void show(char const* name, auto const& value)
{
    std::cout << name << '=' << value << '\n';
}

// The text of a failed call, or "none".
std::string failure(auto&& call)
{
    try {
        call();
    } catch (std::exception const& error) {
        return error.what();
    }
    return "none";
}

} // namespace

int main()
{
    Dynamic::Library const& library = XML::library();
    show("valid", library.valid());
    show("name", library.valid() ? library.handle()->name() : "(none)");
    show("available", XML::available());
    show("available", XML::available());
    show("initialize", XML::initialize());
    show("newDocNode", failure([] { XML::newDocNode(nullptr, nullptr, nullptr, nullptr); }));
    show("newDocNode", failure([] { XML::newDocNode(nullptr, nullptr, nullptr, nullptr); }));

    // The stand-in's own counters, when it is the library that was opened.
    void* count = library.valid() ? dlsym(library.handle()->pointer(), "fakexml_count") : nullptr;
    if (count != nullptr) {
        auto counter = reinterpret_cast<int (*)(char const*)>(count);
        show("inits", counter("init"));
        xmlChar* value = XML::getProp(nullptr, reinterpret_cast<xmlChar const*>("x"));
        show("prop", reinterpret_cast<char const*>(value));
        XML::free(value);
        XML::free(nullptr);
        show("frees", counter("free"));
    }
    return 0;
}
