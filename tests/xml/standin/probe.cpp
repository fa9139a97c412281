// Run by the binding tests with LD_LIBRARY_PATH pointing at a folder that
// holds either the stand-in library (fakexml.c) or unloadable files under
// libxml2's names. Prints what it observes as "name=value" lines.
//
// With the argument "arena" (and the installed libxml2) it uses libxml2
// for the first time inside an arena's scope instead, and tells whether
// the encoding handlers libxml2 keeps for the process lie in the arena.

#include "xml/arena.h"
#include "xml/functions.h"
#include "xml/library.h"

#include <cstring>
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

// libxml2's first work in this process, under an arena: a parse, then the
// handlers of encodings libxml2 registers for itself.
int firstUseInAnArena()
{
    XML::Arena arena;
    XML::Arena::Scope scope(&arena);
    std::string const text = "<p>first</p>";
    xmlDocPtr document = XML::htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "utf-8", 2144);
    show("document", XML::Arena::contains(document));
    XML::freeDoc(document);
    for (char const* name : {"UTF-16LE", "ISO-8859-1", "ASCII", "HTML"}) {
        xmlCharEncodingHandlerPtr const handler = XML::xmlFindCharEncodingHandler(name);
        show(name, handler == nullptr ? "none" : XML::Arena::contains(handler) ? "arena" : "process");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "arena") == 0) return firstUseInAnArena();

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
