#pragma once

// Counts the blocks that libxml2 hands to its release function (xmlFree)
// while a Releases object lives: a tree freed node by node hands over one
// block for every node, attribute and text, a tree left to its arena none.
// The counting function stands in front of the release function that was
// installed (the arenas'), which still does the work, and is taken out
// again when the object goes. One at a time, on a thread of its own.

#include "xml/library.h"

#include <libxml/xmlmemory.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <dlfcn.h>

namespace XmlTest {

class Releases {
public:
    Releases()
    {
        auto const get = function<int(xmlFreeFunc*, xmlMallocFunc*, xmlReallocFunc*, xmlStrdupFunc*)>("xmlMemGet");
        _setup = function<int(xmlFreeFunc, xmlMallocFunc, xmlReallocFunc, xmlStrdupFunc)>("xmlMemSetup");
        if (get == nullptr || _setup == nullptr || get(&_free, &_malloc, &_realloc, &_strdup) != 0) {
            ADD_FAILURE() << "libxml2 gives no access to its allocation functions";
            _setup = nullptr;
            return;
        }
        original() = _free;
        count() = 0;
        _setup(counting, _malloc, _realloc, _strdup);
    }

    Releases(Releases const&) = delete;
    Releases& operator=(Releases const&) = delete;

    ~Releases()
    {
        if (_setup != nullptr) _setup(_free, _malloc, _realloc, _strdup);
    }

    // The blocks released since the object was made.
    size_t operator()() const { return count(); }

private:
    template <typename Function>
    static Function* function(char const* name)
    {
        return reinterpret_cast<Function*>(dlsym(Quillmere::XML::library().handle()->pointer(), name));
    }

    static size_t& count()
    {
        static size_t value = 0;
        return value;
    }

    static xmlFreeFunc& original()
    {
        static xmlFreeFunc value = nullptr;
        return value;
    }

    static void counting(void* block)
    {
        if (block != nullptr) ++count();
        original()(block);
    }

    int (*_setup)(xmlFreeFunc, xmlMallocFunc, xmlReallocFunc, xmlStrdupFunc) = nullptr;
    xmlFreeFunc _free = nullptr;
    xmlMallocFunc _malloc = nullptr;
    xmlReallocFunc _realloc = nullptr;
    xmlStrdupFunc _strdup = nullptr;
};

} // namespace XmlTest
