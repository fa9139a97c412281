// The arenas behind libxml2's allocation functions: where blocks come from
// with and without a current arena, what release and resize do with each,
// chunks reused after a reset and given back by a trim, arenas of two
// threads, and libxml2's own trees built, edited and written under a scope
// (the same text as without one, nothing of libxml2 left in a reset arena).

#include "releases.h"
#include "support.h"
#include "toolbox/sanitizer.h"
#include "xml/arena.h"
#include "xml/functions.h"
#include "xml/library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Quillmere;
using XML::Arena;

namespace {

xmlChar const* x(char const* text)
{
    return reinterpret_cast<xmlChar const*>(text);
}

bool aligned(void const* block)
{
    return reinterpret_cast<uintptr_t>(block) % 16 == 0;
}

// A libxml2 function the binding does not wrap, found in the loaded library.
template <typename Function>
Function* symbol(char const* name)
{
    return reinterpret_cast<Function*>(dlsym(XML::library().handle()->pointer(), name));
}

// How many pages of [begin, begin + size) are in memory.
size_t residentPages(void const* begin, size_t size)
{
    long const page = sysconf(_SC_PAGESIZE);
    auto const start = reinterpret_cast<uintptr_t>(begin) & ~static_cast<uintptr_t>(page - 1);
    size_t const length = reinterpret_cast<uintptr_t>(begin) + size - start;
    std::vector<unsigned char> pages((length + static_cast<size_t>(page) - 1) / static_cast<size_t>(page));
    if (mincore(reinterpret_cast<void*>(start), length, pages.data()) != 0) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(std::count_if(pages.begin(), pages.end(), [](unsigned char bit) { return bit & 1; }));
}

// Restores the amount of free chunks kept backed when a test changed it.
class Keeping {
public:
    explicit Keeping(size_t bytes) { Arena::keep(bytes); }
    ~Keeping() { Arena::keep(size_t(64) << 20); }
};

std::string fixture(std::string const& name)
{
    std::ifstream in(std::string(GLIMMERANT_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

} // namespace

TEST(XmlArena, RangeIsReservedWhenLibxml2Opens)
{
    ASSERT_TRUE(XML::available());
    EXPECT_TRUE(Arena::enabled());
    EXPECT_EQ(Arena::current(), nullptr);
}

// The range is a quarter of the process's address-space limit, so that a
// limit leaves the heap three quarters of it (under a limit of 12 GiB: a
// range of 3 GiB); whole chunks, at most 64 GiB, none below 64 MiB. This
// process reserved what its own limit gives.
TEST(XmlArena, TheRangeIsAQuarterOfTheAddressSpaceLimit)
{
    constexpr uint64_t mib = uint64_t(1) << 20;
    constexpr uint64_t gib = uint64_t(1) << 30;
    struct Case {
        uint64_t limit;
        size_t range;
    };
    Case const cases[] = {
        {RLIM_INFINITY, 64 * gib},
        {1024 * gib, 64 * gib},
        {256 * gib, 64 * gib},
        {255 * gib, 255 * gib / 4},
        {12 * gib, 3 * gib},
        {gib, 256 * mib},
        {gib + 7 * mib + 5, 257 * mib}, // a quarter is 257.75 MiB and a byte
        {256 * mib, 64 * mib},
        {256 * mib - 1, 0},
        {0, 0},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Arena::rangeFor(c.limit), c.range) << c.limit;
    }
    ASSERT_TRUE(Arena::enabled());
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
    EXPECT_EQ(Arena::range(), Arena::rangeFor(limit.rlim_cur));
}

TEST(XmlArena, BlocksOfAScopeComeFromTheRangeOthersFromMalloc)
{
    ASSERT_TRUE(Arena::enabled());
    void* const outside = Arena::allocate(100);
    ASSERT_NE(outside, nullptr);
    EXPECT_FALSE(Arena::contains(outside));
    // A real free: AddressSanitizer would report a block released twice or
    // never released.
    Arena::release(outside);

    // Sizes around the alignment, a node's, a page, a block that gets a run
    // of its own and one that spans several chunks.
    std::vector<size_t> const sizes = {0, 1, 7, 8, 9, 15, 16, 17, 120, 4096, 300000, 3 * Arena::chunkSize + 5};
    Arena arena;
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    {
        Arena::Scope scope(&arena);
        EXPECT_EQ(Arena::current(), &arena);
        for (size_t round = 0; round < 3; ++round) {
            for (size_t size : sizes) {
                auto* const block = static_cast<unsigned char*>(Arena::allocate(size));
                ASSERT_NE(block, nullptr) << size;
                EXPECT_TRUE(Arena::contains(block)) << size;
                EXPECT_TRUE(aligned(block)) << size;
                std::memset(block, static_cast<int>(blocks.size() & 0xff), size);
                blocks.emplace_back(block, size);
            }
        }
        {
            // None current inside: malloc's again.
            Arena::Scope none(nullptr);
            EXPECT_EQ(Arena::current(), nullptr);
            void* const plain = Arena::allocate(64);
            EXPECT_FALSE(Arena::contains(plain));
            Arena::release(plain);
        }
        EXPECT_EQ(Arena::current(), &arena);
        // No block overlaps another: each still holds its own pattern.
        for (size_t index = 0; index < blocks.size(); ++index) {
            auto const& [block, size] = blocks[index];
            std::vector<size_t> offsets;
            for (size_t at = 0; at < size; at += 1 + size / 64) offsets.push_back(at);
            if (size > 0) offsets.push_back(size - 1);
            for (size_t at : offsets) {
                ASSERT_EQ(block[at], static_cast<unsigned char>(index & 0xff)) << "block " << index << " byte " << at;
            }
        }
        // Released, a small block waits for the next of its size; a large
        // one stays where it is until the reset.
        for (auto const& [block, size] : blocks) Arena::release(block);
    }
    EXPECT_EQ(Arena::current(), nullptr);
    EXPECT_GE(arena.capacity(), 3 * (3 * Arena::chunkSize + 5 + 300000));
    EXPECT_GE(arena.used(), 3 * (3 * Arena::chunkSize + 5 + 300000 + 4096));
    EXPECT_LE(arena.used(), arena.capacity());
    EXPECT_GE(Arena::held(), arena.capacity());
    size_t const held = Arena::held();
    size_t const capacity = arena.capacity();
    arena.reset();
    EXPECT_EQ(arena.capacity(), 0u);
    EXPECT_EQ(Arena::held(), held - capacity);
}

TEST(XmlArena, BlocksThatEndAtTheChunksEndLeaveNoneBeyondIt)
{
    ASSERT_TRUE(Arena::enabled());
    // Four blocks that each take a quarter of a chunk (with their sizes in
    // front), the last ending on the chunk's last byte; the next block, of
    // any size, needs a chunk of its own.
    size_t const quarter = Arena::chunkSize / 4 - 16;
    for (size_t next : {size_t(0), size_t(1), size_t(8), size_t(100)}) {
        Arena arena;
        Arena::Scope scope(&arena);
        std::vector<unsigned char*> blocks;
        for (int i = 0; i < 4; ++i) {
            blocks.push_back(static_cast<unsigned char*>(Arena::allocate(quarter)));
            std::memset(blocks.back(), 'q', quarter);
        }
        ASSERT_EQ(blocks[3] + quarter, blocks[0] - 16 + Arena::chunkSize) << "the blocks do not fill the chunk";
        auto* const after = static_cast<unsigned char*>(Arena::allocate(next));
        std::memset(after, 'n', next);
        EXPECT_LE(arena.used(), arena.capacity()) << next;
        EXPECT_EQ(arena.capacity(), 2 * Arena::chunkSize) << next;
        EXPECT_TRUE(after >= blocks[3] + quarter || after + next <= blocks[0]) << next;
    }
}

TEST(XmlArena, AnArenaMayGoInsideItsOwnScope)
{
    ASSERT_TRUE(Arena::enabled());
    // As an operation that deletes itself in the callback that made its
    // arena current: the rest of the callback allocates from malloc.
    auto arena = std::make_unique<Arena>();
    Arena::Scope scope(arena.get());
    EXPECT_TRUE(Arena::contains(Arena::allocate(32)));
    arena.reset();
    EXPECT_EQ(Arena::current(), nullptr);
    void* const after = Arena::allocate(32);
    EXPECT_FALSE(Arena::contains(after));
    Arena::release(after);
}

TEST(XmlArena, ResizeKeepsTheContent)
{
    ASSERT_TRUE(Arena::enabled());
    std::string const text(200, 'r');
    auto const holds = [&](void const* block, size_t size) {
        return std::memcmp(block, text.data(), size) == 0;
    };

    Arena arena;
    {
        Arena::Scope scope(&arena);
        // The latest block grows and shrinks where it is.
        void* const last = Arena::allocate(40);
        std::memcpy(last, text.data(), 40);
        EXPECT_EQ(Arena::resize(last, 200), last);
        EXPECT_TRUE(holds(last, 40));
        std::memcpy(last, text.data(), 200);
        EXPECT_EQ(Arena::resize(last, 10), last);
        EXPECT_TRUE(holds(last, 10));
        size_t const used = arena.used();
        EXPECT_EQ(Arena::resize(last, 100), last);
        // Grown where it is: less than a second block of that size.
        EXPECT_LT(arena.used(), used + 100);

        // An earlier block moves, with its content; smaller, it stays.
        void* const earlier = Arena::allocate(50);
        std::memcpy(earlier, text.data(), 50);
        Arena::allocate(8);
        void* const moved = Arena::resize(earlier, 150);
        EXPECT_NE(moved, earlier);
        EXPECT_TRUE(Arena::contains(moved));
        EXPECT_TRUE(holds(moved, 50));
        EXPECT_EQ(Arena::resize(moved, 20), moved);

        // Beyond the chunk's end the latest block moves too.
        void* const large = Arena::resize(Arena::duplicate(text.c_str()), 2 * Arena::chunkSize);
        EXPECT_TRUE(Arena::contains(large));
        EXPECT_TRUE(holds(large, 200));

        // A block of malloc's stays malloc's.
        void* const plain = [] {
            Arena::Scope none(nullptr);
            return Arena::duplicate("plain block");
        }();
        void* const grown = Arena::resize(plain, 4000);
        EXPECT_FALSE(Arena::contains(grown));
        EXPECT_STREQ(static_cast<char const*>(grown), "plain block");
        Arena::release(grown);

        void* const fresh = Arena::resize(nullptr, 30);
        EXPECT_TRUE(Arena::contains(fresh));
        char* const copy = Arena::duplicate("copied");
        EXPECT_TRUE(Arena::contains(copy));
        EXPECT_STREQ(copy, "copied");

        // Outside any scope a block of the arena moves to malloc.
        void* const kept = Arena::allocate(60);
        std::memcpy(kept, text.data(), 60);
        Arena::Scope none(nullptr);
        void* const out = Arena::resize(kept, 120);
        EXPECT_FALSE(Arena::contains(out));
        EXPECT_TRUE(holds(out, 60));
        Arena::release(out);
    }
}

TEST(XmlArena, ResetChunksAreReusedNotTakenAnew)
{
    ASSERT_TRUE(Arena::enabled());
    // Small blocks and blocks of their own, over many arenas: the range is
    // never used up by arenas that come and go.
    uintptr_t highest = 0;
    uintptr_t firstHighest = 0;
    for (int round = 0; round < 40; ++round) {
        Arena arena;
        Arena::Scope scope(&arena);
        for (int block = 0; block < 2000; ++block) {
            highest = std::max(highest, reinterpret_cast<uintptr_t>(Arena::allocate(1000)));
        }
        highest = std::max(highest, reinterpret_cast<uintptr_t>(Arena::allocate(5 * Arena::chunkSize)));
        highest = std::max(highest, reinterpret_cast<uintptr_t>(Arena::allocate(Arena::chunkSize / 2)));
        if (round == 0) firstHighest = highest;
    }
    EXPECT_EQ(highest, firstHighest);
}

TEST(XmlArena, TrimGivesMemoryBackAndMembershipStays)
{
    ASSERT_TRUE(Arena::enabled());
    Keeping everything(std::numeric_limits<size_t>::max());
    size_t const size = 8 * Arena::chunkSize;
    std::vector<void*> blocks;
    {
        Arena arena;
        Arena::Scope scope(&arena);
        for (int i = 0; i < 4; ++i) {
            void* const block = Arena::allocate(size);
            std::memset(block, 'a', size);
            blocks.push_back(block);
        }
    }
    // Reset, the chunks are free but still in memory, kept for the next arena.
    long const page = sysconf(_SC_PAGESIZE);
    for (void* block : blocks) EXPECT_GE(residentPages(block, size), size / static_cast<size_t>(page) - 1);
    EXPECT_GE(Arena::resident(), blocks.size() * size);

    Arena::trim(0);
    EXPECT_EQ(Arena::resident(), 0u);
    for (void* block : blocks) {
        EXPECT_EQ(residentPages(block, size), 0u);
        // Still recognised, so a late release is ignored, not passed to free().
        EXPECT_TRUE(Arena::contains(block));
        Arena::release(block);
    }

    // Kept at most 2 chunks: an arena's reset gives back the rest at once.
    Keeping two(2 * Arena::chunkSize);
    EXPECT_LE(Arena::resident(), 2 * Arena::chunkSize);
    {
        Arena arena;
        Arena::Scope scope(&arena);
        std::memset(Arena::allocate(size), 'b', size);
    }
    EXPECT_LE(Arena::resident(), 2 * Arena::chunkSize);
}

TEST(XmlArena, ThreadsHaveArenasOfTheirOwn)
{
    ASSERT_TRUE(Arena::enabled());
    constexpr int threads = 4;
    constexpr int blocks = 20000;
    std::vector<std::vector<std::pair<unsigned char*, size_t>>> made(threads);
    std::vector<int> intact(threads, 0);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([t, &made, &intact] {
            for (int round = 0; round < 3; ++round) {
                Arena arena;
                Arena::Scope scope(&arena);
                made[t].clear();
                for (int i = 0; i < blocks; ++i) {
                    size_t const size = 1 + static_cast<size_t>((i * 37 + t) % 700);
                    auto* const block = static_cast<unsigned char*>(Arena::allocate(size));
                    std::memset(block, 'A' + t, size);
                    made[t].emplace_back(block, size);
                    // Texts of other threads' libxml2 work, as malloc's.
                    if (i % 100 == 0) {
                        Arena::Scope none(nullptr);
                        Arena::release(Arena::duplicate("elsewhere"));
                    }
                }
                bool whole = true;
                for (auto const& [block, size] : made[t]) {
                    whole = whole && Arena::contains(block) && block[0] == 'A' + t && block[size - 1] == 'A' + t;
                }
                intact[t] += whole ? 1 : 0;
            }
        });
    }
    EXPECT_EQ(Arena::current(), nullptr);
    for (auto& thread : running) thread.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(intact[t], 3) << "thread " << t;
}

namespace {

constexpr int readOptions = HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;

// Parses `text`, edits the tree as the layout does (new elements and
// attributes, an attribute replaced again and again, a text that grows by
// merging, content replaced, nodes copied and removed) and writes it.
std::string rebuild(std::string const& text, char const* encoding)
{
    htmlDocPtr document =
        XML::htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, encoding, readOptions);
    // No text makes no document: a new one, as the HTML tree makes it.
    if (document == nullptr) document = XML::htmlNewDoc(nullptr, nullptr);
    xmlNodePtr root = XML::xmlDocGetRootElement(document);
    if (root == nullptr) {
        root = XML::newDocNode(document, nullptr, x("html"), nullptr);
        XML::addChild(reinterpret_cast<xmlNodePtr>(document), root);
    }
    xmlNodePtr table = XML::addChild(root, XML::newDocNode(document, nullptr, x("table"), nullptr));
    for (int row = 0; row < 50; ++row) {
        xmlNodePtr cell = XML::addChild(table, XML::newDocNode(document, nullptr, x("td"), nullptr));
        std::string style;
        for (int rule = 0; rule < 6; ++rule) {
            style += "padding-" + std::to_string(rule) + ": " + std::to_string(row) + "px; ";
            XML::setProp(cell, x("style"), x(style.c_str()));
        }
        XML::setProp(cell, x("class"), x("cell"));
        XML::removeProp(XML::hasProp(cell, x("class")));
        for (int piece = 0; piece < 20; ++piece) {
            XML::addChild(cell, XML::newDocText(document, x("grows &amp; grows ")));
        }
        if (row % 10 == 0) XML::setContent(cell, x("replaced <text>"));
        xmlNodePtr copy = XML::copyNode(cell, 1);
        XML::addChild(table, copy);
        if (row % 3 == 0) {
            XML::unlinkNode(copy);
            XML::freeNode(copy);
        }
    }
    xmlChar* memory = nullptr;
    int size = 0;
    XML::htmlDocDumpMemoryFormat(document, &memory, &size, 0);
    std::string written = memory != nullptr ? std::string(reinterpret_cast<char const*>(memory), size) : "(none)";
    XML::free(memory);
    // With the layout's own writer too.
    xmlBufferPtr buffer = XML::bufferCreate();
    XML::nodeDump(buffer, document, root, 0, 1);
    written.append(reinterpret_cast<char const*>(buffer->content), buffer->use);
    XML::bufferFree(buffer);
    XML::freeDoc(document);
    return written;
}

struct Page {
    char const* name;
    std::string text;
    char const* encoding;
};

std::vector<Page> pages()
{
    return {
        {"fixture", fixture("html/conditional.html"), "utf-8"},
        {"declared in a meta element",
         "<html><head><meta charset=\"iso-8859-2\"></head><body><p>\xb1\xe6</p></body></html>", nullptr},
        {"windows-1252", "<p>caf\xe9 \x80</p>", "windows-1252"},
        {"repairs", "<table><tr><td><b><i>open<p>x</table><p>&nbsp;&copy;&#233;&bogus; <a href=x>", "utf-8"},
        {"empty", "", "utf-8"},
    };
}

} // namespace

TEST(XmlArena, Libxml2TreesInAnArenaWriteAsWithoutOne)
{
    ASSERT_TRUE(XML::available());
    for (Page const& page : pages()) {
        SCOPED_TRACE(page.name);
        std::string inside;
        {
            Arena arena;
            {
                Arena::Scope scope(&arena);
                // libxml2 allocates through the arena.
                xmlDocPtr probe = XML::newDoc(x("1.0"));
                EXPECT_TRUE(Arena::contains(probe));
                XML::freeDoc(probe);
                inside = rebuild(page.text, page.encoding);
                EXPECT_GT(arena.used(), 0u);
            }
            arena.reset();
        }
        // Nothing of libxml2's own refers into the arena that is gone: its
        // memory is poisoned (AddressSanitizer) or zero pages from here on.
        Arena::trim(0);
        std::string const outside = rebuild(page.text, page.encoding);
        EXPECT_EQ(inside, outside);
        EXPECT_NE(outside.find("grows &amp;amp; grows"), std::string::npos) << outside;
        // Once more in a fresh arena on the chunks of the first.
        Arena again;
        Arena::Scope scope(&again);
        EXPECT_EQ(rebuild(page.text, page.encoding), outside);
    }
}

TEST(XmlArena, Libxml2KeepsNothingOfTheProcessInAnArena)
{
    ASSERT_TRUE(XML::available());
    auto const find = symbol<xmlCharEncodingHandlerPtr(char const*)>("xmlFindCharEncodingHandler");
    auto const close = symbol<int(xmlCharEncodingHandler*)>("xmlCharEncCloseFunc");
    auto const lastError = symbol<xmlError*()>("xmlGetLastError");
    ASSERT_TRUE(find != nullptr && close != nullptr && lastError != nullptr);
    // A program whose first use of libxml2 is under an arena: what libxml2
    // keeps for the process was made when it was opened, outside.
    auto const first = XmlTest::run({XML_PROBE, "arena"});
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output, "document=1\nUTF-16LE=process\nISO-8859-1=process\nASCII=process\nHTML=process\n");

    Arena arena;
    {
        Arena::Scope scope(&arena);
        // A handler through iconv is made for its caller, in the arena.
        xmlCharEncodingHandlerPtr const converter = find("ISO-8859-2");
        ASSERT_NE(converter, nullptr);
        EXPECT_TRUE(Arena::contains(converter));
        close(converter);

        // A parse error leaves its texts as the thread's last error...
        std::string const broken = "<?xml version=\"1.0\"?><a><b></a>";
        xmlDocPtr document = XML::readMemory(broken.data(), static_cast<int>(broken.size()), nullptr, nullptr, 2144);
        if (document != nullptr) XML::freeDoc(document);
        ASSERT_NE(lastError(), nullptr);
        EXPECT_TRUE(Arena::contains(lastError()->message));
    }
    // ...which leaving the scope clears.
    EXPECT_EQ(lastError(), nullptr);
}

TEST(XmlArena, Libxml2StateMadeAnewUnderAnArenaIsMadeAgainOutside)
{
    ASSERT_TRUE(XML::available());
    auto const handler = symbol<xmlCharEncodingHandler*(xmlCharEncoding)>("xmlGetCharEncodingHandler");
    ASSERT_NE(handler, nullptr);
    auto const utf16 = [&] { return handler(XML_CHAR_ENCODING_UTF16LE); };
    Page const page = pages()[1];
    std::string const expected = rebuild(page.text, page.encoding);
    // Whoever calls xmlCleanupParser throws away what libxml2 keeps for the
    // process; libxml2 makes it anew on its next use, here in the arena (a
    // lookup of a handler), or not before the scope ends.
    for (bool used : {true, false}) {
        SCOPED_TRACE(used ? "used again under the arena" : "not used again");
        {
            Arena arena;
            {
                Arena::Scope scope(&arena);
                XML::cleanupParser();
                if (used) {
                    ASSERT_NE(XML::xmlFindCharEncodingHandler("UTF-8"), nullptr);
                    EXPECT_TRUE(Arena::contains(utf16()));
                    EXPECT_EQ(rebuild(page.text, page.encoding), expected);
                }
            }
            EXPECT_NE(utf16(), nullptr);
            EXPECT_FALSE(Arena::contains(utf16()));
        }
        Arena::trim(0);
        EXPECT_EQ(rebuild(page.text, page.encoding), expected);
    }
}

// A document its arena frees is released without a walk: libxml2's release
// function sees none of its blocks, and the arena's reset takes them. A tree
// the arena does not free whole is walked as xmlFreeDoc walks it: one on
// malloc's memory, and one in an arena whose dictionary lies outside it
// (the dictionary's reference goes back with the walk; LeakSanitizer sees
// whatever a skipped walk would have left).
TEST(XmlArena, DocumentsTheirArenaFreesGoWithoutAWalk)
{
    ASSERT_TRUE(XML::available());
    std::string const html = fixture("html/conditional.html");
    std::string xml = "<?xml version=\"1.0\"?><feed>";
    for (int i = 0; i < 60; ++i) xml += "<item n=\"" + std::to_string(i) + "\">text &amp; more</item>";
    xml += "</feed>";
    // HTML parsed (libxml2 gives it no dictionary); a tree made and edited;
    // XML parsed, with its parser's dictionary, made in the arena or before.
    enum class Made { Html, Edited, Xml, XmlDictionaryOutside };
    struct Case {
        char const* label;
        Made made;
        bool inArena;
        bool walked;
    };
    Case const cases[] = {
        {"HTML parsed in an arena", Made::Html, true, false},
        {"made and edited in an arena", Made::Edited, true, false},
        {"XML parsed in an arena", Made::Xml, true, false},
        {"HTML parsed from malloc", Made::Html, false, true},
        {"made and edited from malloc", Made::Edited, false, true},
        {"XML parsed from malloc", Made::Xml, false, true},
        {"XML in an arena, its dictionary outside", Made::XmlDictionaryOutside, true, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Arena arena;
        size_t const held = Arena::held();
        {
            // The push parser of XML, made before the arena is current for
            // the dictionary outside.
            xmlParserCtxtPtr context = nullptr;
            if (c.made == Made::XmlDictionaryOutside) {
                context = XML::createPushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
                ASSERT_NE(context, nullptr);
            }
            std::optional<Arena::Scope> scope;
            if (c.inArena) scope.emplace(&arena);
            if (c.made == Made::Xml) context = XML::createPushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
            xmlDocPtr document = nullptr;
            switch (c.made) {
            case Made::Html:
                document = XML::htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "utf-8",
                                               readOptions);
                break;
            case Made::Edited: {
                document = XML::htmlNewDoc(nullptr, nullptr);
                xmlNodePtr const root = XML::newDocNode(document, nullptr, x("html"), nullptr);
                XML::addChild(reinterpret_cast<xmlNodePtr>(document), root);
                for (int i = 0; i < 50; ++i) {
                    xmlNodePtr const cell = XML::addChild(root, XML::newDocNode(document, nullptr, x("td"), nullptr));
                    XML::setProp(cell, x("style"), x("padding: 1px"));
                    XML::setProp(cell, x("style"), x("padding: 2px"));
                    XML::addChild(cell, XML::newDocText(document, x("text")));
                }
                break;
            }
            case Made::Xml:
            case Made::XmlDictionaryOutside:
                ASSERT_NE(context, nullptr);
                EXPECT_EQ(XML::parseChunk(context, xml.data(), static_cast<int>(xml.size()), 1), 0);
                document = context->myDoc;
                context->myDoc = nullptr;
                ASSERT_NE(document, nullptr);
                EXPECT_EQ(document->dict, context->dict);
                EXPECT_EQ(Arena::contains(document->dict), c.made == Made::Xml && c.inArena);
                XML::freeParserCtxt(context);
                break;
            }
            ASSERT_NE(document, nullptr);
            EXPECT_EQ(Arena::contains(document), c.inArena);
            EXPECT_EQ(Arena::frees(document), c.inArena);
            XmlTest::Releases releases;
            XML::releaseDoc(document);
            if (c.walked) {
                EXPECT_GT(releases(), 50u);
            } else {
                EXPECT_EQ(releases(), 0u);
            }
        }
        if (c.inArena) {
            EXPECT_GT(Arena::held(), held);
        }
        arena.reset();
        EXPECT_EQ(Arena::held(), held);
    }
    // Null is nothing to release.
    XmlTest::Releases releases;
    XML::releaseDoc(nullptr);
    EXPECT_EQ(releases(), 0u);
}

// Only blocks of a chunk that an arena holds now are freed by it: not
// malloc's, not those of a reset arena, not those of an arena another
// thread holds before it takes them (each chunk names its holder).
TEST(XmlArena, FreesNamesTheBlocksOfArenasThatHoldThem)
{
    ASSERT_TRUE(Arena::enabled());
    void* const heap = Arena::allocate(64);
    EXPECT_FALSE(Arena::frees(heap));
    Arena::release(heap);
    EXPECT_FALSE(Arena::frees(nullptr));

    Arena first;
    Arena second;
    void* one = nullptr;
    void* two = nullptr;
    void* large = nullptr;
    {
        Arena::Scope scope(&first);
        one = Arena::allocate(100);
        large = Arena::allocate(3 * Arena::chunkSize);
        Arena::Scope inner(&second);
        two = Arena::allocate(100);
    }
    for (void* block : {one, two, large, static_cast<void*>(static_cast<char*>(large) + 3 * Arena::chunkSize - 1)}) {
        EXPECT_TRUE(Arena::frees(block));
    }
    first.reset();
    EXPECT_FALSE(Arena::frees(one));
    EXPECT_FALSE(Arena::frees(large));
    EXPECT_TRUE(Arena::frees(two));
    second.reset();
    EXPECT_FALSE(Arena::frees(two));
    EXPECT_TRUE(Arena::contains(two));
}

#if GLIMMERANT_ASAN
TEST(XmlArenaDeathTest, UseAfterResetIsReported)
{
    ASSERT_TRUE(XML::available());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Arena arena;
            char* block = nullptr;
            {
                Arena::Scope scope(&arena);
                block = Arena::duplicate("gone with the arena");
            }
            arena.reset();
            std::printf("%c\n", block[3]);
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            Arena arena;
            xmlDocPtr document = nullptr;
            {
                Arena::Scope scope(&arena);
                std::string const text = "<p>a tree</p>";
                document = XML::htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "utf-8",
                                               readOptions);
            }
            arena.reset();
            // Read here, where the reads are checked (libxml2's own are not).
            std::printf("%d\n", static_cast<int>(document->children->type));
        },
        "use-after-poison");
}
#endif

// A block libxml2 frees in the current arena is used again for a block of
// its size: a parse that reports an error for every token (here an end tag
// that matches nothing) frees the text of each error for the next, and
// would otherwise keep every one of them, some 350 bytes a token, until the
// request ends.
TEST(XmlArena, BlocksFreedInTheArenaAreUsedAgain)
{
    ASSERT_TRUE(XML::available());
    auto const used = [](size_t tags) {
        std::string html;
        for (int i = 0; i < 999; ++i) html += "<span>";
        for (size_t i = 0; i < tags; ++i) html += "</x>";
        Arena arena;
        Arena::Scope scope(&arena);
        // As deep trees are parsed: libxml2 reports every error then.
        xmlDocPtr document = XML::htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "utf-8",
                                                 readOptions | XML_PARSE_HUGE);
        EXPECT_NE(document, nullptr);
        XML::freeDoc(document);
        return arena.used();
    };
    size_t const few = used(1000);
    size_t const many = used(21000);
    // 20,000 more errors cost next to nothing: their blocks are the same few.
    EXPECT_LT(many, few + 20000 * 16) << few << " " << many;

    // A block freed in one arena is not handed out by another, nor is one
    // freed with no arena current.
    Arena first;
    Arena second;
    void* block = nullptr;
    {
        Arena::Scope scope(&first);
        block = Arena::allocate(100);
    }
    {
        Arena::Scope scope(&second);
        Arena::release(block);
        void* other = Arena::allocate(100);
        EXPECT_NE(other, block);
    }
    Arena::release(block);
    {
        Arena::Scope scope(&first);
        EXPECT_NE(Arena::allocate(100), block);
        // Freed in its own arena, it comes back for a block of its size
        // (but not for a larger one).
        Arena::release(block);
        EXPECT_NE(Arena::allocate(200), block);
        EXPECT_EQ(Arena::allocate(90), block);
    }
}
