/*
 * Puts recording wrappers around libxml2's allocator and supplies the document, fixture and tree
 * helpers of the HTML tests. While a FreeTracker lives, released addresses enter a shared set and
 * leave it when an allocation returns them again. The tracker saves the current functions before
 * it installs the wrappers, which forward to them.
 */
#include "support.h"

#include "xml/library.h"

#include <dlfcn.h>
#include <fstream>
#include <limits>
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>
#include <sstream>
#include <stdexcept>

namespace HtmlTest {

namespace {

// Every test needs libxml2 opened and initialised.
class Libxml2 : public ::testing::Environment {
public:
    // A fatal failure here makes GoogleTest run no test at all.
    void SetUp() override { ASSERT_TRUE(Quillmere::XML::available()) << "libxml2 could not be loaded"; }
};

// GoogleTest takes ownership of the environment it is given.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Libxml2);

using Setup = int(xmlFreeFunc, xmlMallocFunc, xmlReallocFunc, xmlStrdupFunc);
using Get = int(xmlFreeFunc*, xmlMallocFunc*, xmlReallocFunc*, xmlStrdupFunc*);

// libxml2's allocator callbacks carry no user data, so the wrappers find their state here.
xmlFreeFunc originalFree = nullptr;
xmlMallocFunc originalMalloc = nullptr;
xmlReallocFunc originalRealloc = nullptr;
xmlStrdupFunc originalStrdup = nullptr;
std::set<void const*> released;
bool recording = false;

void recordingFree(void* pointer)
{
    if (recording && pointer != nullptr) released.insert(pointer);
    originalFree(pointer);
}

// A block handed out again is no longer released.
void* reused(void* pointer)
{
    if (recording && pointer != nullptr) released.erase(pointer);
    return pointer;
}

void* recordingMalloc(size_t size)
{
    return reused(originalMalloc(size));
}

void* recordingRealloc(void* pointer, size_t size)
{
    return reused(originalRealloc(pointer, size));
}

char* recordingStrdup(char const* text)
{
    return static_cast<char*>(reused(originalStrdup(text)));
}

void* binding(char const* name)
{
    // Looked up through the handle the XML code itself holds, so the hooks are set in that same
    // copy of libxml2.
    void* symbol = dlsym(Quillmere::XML::library().handle()->pointer(), name);
    if (symbol == nullptr) throw std::runtime_error(std::string("libxml2 lacks ") + name);
    return symbol;
}

} // namespace

FreeTracker::FreeTracker()
{
    reinterpret_cast<Get*>(binding("xmlMemGet"))(&originalFree, &originalMalloc, &originalRealloc, &originalStrdup);
    released.clear();
    recording = true;
    reinterpret_cast<Setup*>(binding("xmlMemSetup"))(recordingFree, recordingMalloc, recordingRealloc, recordingStrdup);
}

FreeTracker::~FreeTracker()
{
    // The wrappers come out before recording ends and the set is emptied.
    reinterpret_cast<Setup*>(binding("xmlMemSetup"))(originalFree, originalMalloc, originalRealloc, originalStrdup);
    recording = false;
    released.clear();
}

bool FreeTracker::freed(void const* pointer) const
{
    // The address is only compared, not followed, so a released one may be asked about.
    return released.count(pointer) > 0;
}

Quillmere::Html::Dom::Document parse(std::string const& text, bool full)
{
    return Quillmere::Html::Dom::Document(text.data(), text.size(), "utf-8", full);
}

Quillmere::Html::Dom::Document parseDeep(std::string const& text, bool full)
{
    using Quillmere::Html::Nesting;
    size_t constexpr none = std::numeric_limits<size_t>::max();
    Nesting::Verdict const verdict = Nesting::judge(text, none, none);
    return Quillmere::Html::Dom::Document(text.data(), text.size(), "utf-8", full, verdict);
}

std::string fixture(std::string const& name)
{
    // Binary mode keeps line ends and other bytes exactly as stored.
    std::ifstream in(std::string(GLIMMERANT_FIXTURES) + "/html/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Sets only the links: `child` must be unlinked and already belong to the document. With A and B
// present, adding C makes B's next C, C's prev B and the parent's last C.
void place(xmlNode* parent, xmlNode* child)
{
    child->parent = parent;
    if (parent->last == nullptr) {
        parent->children = child;
    } else {
        parent->last->next = child;
        child->prev = parent->last;
    }
    parent->last = child;
}

} // namespace HtmlTest
