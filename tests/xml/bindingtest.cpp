/*
 * Exercises the runtime-loaded libxml2 binding in two settings. The library tests look at the
 * loader in this process and also start a probe program with a chosen library folder, whose
 * "name=value" output is gathered and compared. The binding tests call the wrappers directly, each
 * asserting that the library is available before it uses another wrapper, and judge trees by their
 * serialised text and by a listing of their attribute links. Memory that libxml2 allocates goes
 * back through the binding: strings, buffers, detached nodes and documents each have their own
 * release call.
 */
#include "support.h"
#include "xml/functions.h"
#include "xml/library.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace Quillmere;
using XmlTest::run;
using XmlTest::TempDir;

namespace {

// Only the pointer type changes, because xmlChar is unsigned char. No bytes are copied, so the
// text must outlive whatever use is made of the result.
xmlChar const* x(char const* text)
{
    return reinterpret_cast<xmlChar const*>(text);
}

// A text libxml2 handed out, released through the binding.
std::string take(xmlChar* text)
{
    // The copy must be made before the release. A null text becomes "(null)", which lets a test
    // tell a missing attribute from an empty one, and the null itself still goes on to XML::free.
    std::string result = text != nullptr ? reinterpret_cast<char const*>(text) : "(null)";
    XML::free(text);
    return result;
}

// The contents of a libxml2 buffer filled by XML::nodeDump.
std::string dump(xmlDocPtr document, xmlNodePtr node)
{
    xmlBufferPtr buffer = XML::bufferCreate();
    XML::nodeDump(buffer, document, node, 0, 0);
    // The length comes from buffer->use, the count of bytes written, and the copy is taken while
    // the buffer still owns them. Level 0 and format 0 in the dump keep indentation out of the
    // expected strings.
    std::string result(reinterpret_cast<char const*>(buffer->content), buffer->use);
    XML::bufferFree(buffer);
    return result;
}

// The probe's "name=value" lines; repeated names collect their values in order.
std::multimap<std::string, std::string> probe(std::string const& folder)
{
    // The dynamic loader searches LD_LIBRARY_PATH before the system folders, so files in the
    // folder shadow the installed library. A separate process is needed because this one may
    // already have libxml2 loaded.
    auto outcome = run({XML_PROBE}, {"LD_LIBRARY_PATH=" + folder});
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns one. Whatever lines were printed are still parsed.
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    std::multimap<std::string, std::string> seen;
    std::istringstream lines(outcome.output);
    for (std::string line; std::getline(lines, line);) {
        // The split is at the first equals sign, so a value may contain more of them: "a=b=c"
        // gives the name "a" and the value "b=c". Lines without one are skipped.
        auto equals = line.find('=');
        if (equals != std::string::npos) seen.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return seen;
}

// Equal keys in a multimap keep their insertion order, so the result follows the order of the
// probe's output. A name that was not printed gives an empty vector.
std::vector<std::string> values(std::multimap<std::string, std::string> const& seen, std::string const& name)
{
    std::vector<std::string> result;
    auto [begin, end] = seen.equal_range(name);
    for (auto it = begin; it != end; ++it) result.push_back(it->second);
    return result;
}

// The ten names libxml2 is looked for under, as files that cannot be loaded.
void unloadable(TempDir const& folder, std::vector<std::string> const& names)
{
    // Opening the stream creates a zero-length file. The loader finds it, sees no ELF header and
    // fails that name instead of going on to the system folders.
    for (auto const& name : names) std::ofstream(folder / name) << "";
}

// The order matters: the first library test compares this list element by element with
// XML::versions, so a change to either needs the same change in the other.
std::vector<std::string> const allNames = {
    "libxml2.so",        "libxml2.so.2",     "libxml2.so.2.9",   "libxml2.so.2.9.14", "libxml2.so.2.9.13",
    "libxml2.so.2.9.10", "libxml2.so.2.9.4", "libxml2.so.2.9.3", "libxml2.so.2.9.2",  "libxml2.so.2.9.1",
};

} // namespace

TEST(XmlLibrary, OpensTheInstalledLibraryByItsDevelopmentName)
{
    ASSERT_TRUE(XML::library().valid());
    EXPECT_STREQ(XML::library().handle()->name(), "libxml2.so");
    std::vector<std::string> names;
    // The array ends with a null pointer, which is the only thing that stops this loop.
    for (char const** name = XML::versions; *name != nullptr; ++name) names.push_back(*name);
    EXPECT_EQ(names, allNames);
}

TEST(XmlLibrary, AvailableAnswersTrueOnEveryCall)
{
    EXPECT_TRUE(XML::available());
    EXPECT_TRUE(XML::available());
    EXPECT_TRUE(XML::initialize());
}

TEST(XmlLibrary, TestProgramsDoNotLinkLibxml2)
{
    for (std::string program : {std::string("/proc/self/exe"), std::string(XML_PROBE)}) {
        auto ldd = run({"ldd", program});
        ASSERT_EQ(ldd.status, 0) << ldd.output;
        // A probe linked against libxml2 would have it loaded at start-up, and the tests that run
        // it without a usable library would no longer show what they claim.
        EXPECT_EQ(ldd.output.find("libxml2"), std::string::npos) << ldd.output;
    }
}

TEST(XmlLibrary, PartialLibraryInitialisesOnEveryCallAndFailsMissingFunctionsEachTime)
{
    // The folder that holds the substitute library becomes the search path, so its "libxml2.so" is
    // found ahead of the installed one.
    auto seen = probe(std::filesystem::path(XML_FAKEXML).parent_path().string());
    EXPECT_EQ(values(seen, "name"), std::vector<std::string>{"libxml2.so"});
    EXPECT_EQ(values(seen, "available"), (std::vector<std::string>{"1", "1"}));
    // Two calls of available() and one of initialize(): three initialisations.
    EXPECT_EQ(values(seen, "inits"), std::vector<std::string>{"3"});
    auto failures = values(seen, "newDocNode");
    // The count is asserted first because the loop below would pass without checking anything if
    // the probe had printed no such line.
    ASSERT_EQ(failures.size(), 2u);
    for (auto const& failure : failures) {
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the message begins with this prefix.
        EXPECT_EQ(failure.rfind("Method xmlNewDocNode not found ", 0), 0u) << failure;
        EXPECT_NE(failure.find("undefined symbol: xmlNewDocNode"), std::string::npos) << failure;
    }
    // Without the "__xmlFree" accessor the release goes through "xmlFree".
    EXPECT_EQ(values(seen, "prop"), std::vector<std::string>{"stand-in"});
    // One property text is released, so the library must count exactly one call: 0 would mean a
    // leak, 2 a double release.
    EXPECT_EQ(values(seen, "frees"), std::vector<std::string>{"1"});
}

TEST(XmlLibrary, FirstNameUnloadableOpensTheSecond)
{
    TempDir folder;
    // Only the first name is shadowed. "libxml2.so.2" is not in the folder, so the loader goes on
    // to the system folders for it and finds the installed library.
    unloadable(folder, {"libxml2.so"});
    auto seen = probe(folder.path().string());
    EXPECT_EQ(values(seen, "name"), std::vector<std::string>{"libxml2.so.2"});
    EXPECT_EQ(values(seen, "available"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(values(seen, "newDocNode"), (std::vector<std::string>{"none", "none"}));
}

TEST(XmlLibrary, WithoutLibxml2NothingIsAvailableAndEveryWrapperFails)
{
    TempDir folder;
    // All ten names have to be shadowed. Leaving one out would let the search fall through to an
    // installed library of that name.
    unloadable(folder, allNames);
    auto seen = probe(folder.path().string());
    EXPECT_EQ(values(seen, "valid"), std::vector<std::string>{"0"});
    EXPECT_EQ(values(seen, "available"), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(values(seen, "initialize"), std::vector<std::string>{"0"});
    auto failures = values(seen, "newDocNode");
    ASSERT_EQ(failures.size(), 2u);
    for (auto const& failure : failures) EXPECT_EQ(failure.rfind("Method xmlNewDocNode not found ", 0), 0u) << failure;
}

TEST(XmlBinding, TreeFunctionsBuildEditAndWrite)
{
    ASSERT_TRUE(XML::available());
    xmlDocPtr document = XML::newDoc(x("1.0"));
    xmlNodePtr root = XML::newDocNode(document, nullptr, x("feed"), nullptr);
    // The document can be passed as a node because xmlDoc and xmlNode begin with the same common
    // fields. The call returns the added child, here the root itself.
    ASSERT_EQ(XML::addChild(reinterpret_cast<xmlNodePtr>(document), root), root);
    EXPECT_EQ(XML::xmlDocGetRootElement(document), root);

    // Content given to newDocNode is read as markup, so "a &amp; b" is stored as "a & b" and
    // escaped once again when written. An attribute value is taken literally instead, which is why
    // "1 < 2" is passed unescaped below.
    xmlNodePtr item = XML::addChild(root, XML::newDocNode(document, nullptr, x("item"), x("a &amp; b")));
    XML::addChild(root, XML::newDocComment(document, x(" note ")));
    XML::addChild(root, XML::newReference(document, x("&nbsp;")));
    // Only element children count, so the comment and the entity reference are left out and the
    // item alone gives 1.
    EXPECT_EQ(XML::xmlChildElementCount(root), 1u);

    EXPECT_EQ(XML::hasProp(item, x("id")), nullptr);
    EXPECT_EQ(take(XML::getProp(item, x("id"))), "(null)");
    ASSERT_NE(XML::setProp(item, x("id"), x("1 < 2")), nullptr);
    EXPECT_EQ(take(XML::getProp(item, x("id"))), "1 < 2");
    EXPECT_EQ(dump(document, root), "<feed><item id=\"1 &lt; 2\">a &amp; b</item><!-- note -->&nbsp;</feed>");

    // removeProp unlinks the attribute and frees it as well, so the pointer from hasProp must not
    // be used afterwards. It returns 0 on success.
    EXPECT_EQ(XML::removeProp(XML::hasProp(item, x("id"))), 0);
    XML::setContent(item, x("plain"));
    EXPECT_EQ(take(XML::getContent(item)), "plain");

    // The 1 asks for a recursive copy, so the text child comes along. The copy hangs in no tree,
    // so freeing the document would not reach it and it needs its own freeNode.
    xmlNodePtr copy = XML::copyNode(item, 1);
    EXPECT_EQ(dump(document, copy), "<item>plain</item>");
    XML::freeNode(copy);

    xmlDocPtr duplicate = XML::copyDoc(document, 1);
    EXPECT_EQ(dump(duplicate, XML::xmlDocGetRootElement(duplicate)),
              "<feed><item>plain</item><!-- note -->&nbsp;</feed>");
    XML::freeDoc(duplicate);
    XML::freeDoc(document);
}

TEST(XmlBinding, HtmlFunctionsParseAndWrite)
{
    ASSERT_TRUE(XML::available());
    std::string const text = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                             "</head><body><p>caf\xc3\xa9</body></html>";
    htmlDocPtr document = XML::htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "utf-8",
                                              HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    ASSERT_NE(document, nullptr);
    // The returned encoding points into the document's own meta content. It is therefore not
    // released, and it has to be read before freeDoc.
    EXPECT_STREQ(reinterpret_cast<char const*>(XML::htmlGetMetaEncoding(document)), "utf-8");

    xmlChar* memory = nullptr;
    int size = 0;
    XML::htmlDocDumpMemoryFormat(document, &memory, &size, 0);
    // The size is in bytes, not characters: the é of "café" counts as two. The string is copied
    // before the buffer goes back to libxml2's allocator.
    std::string written(reinterpret_cast<char const*>(memory), static_cast<size_t>(size));
    XML::free(memory);
    // Written in the encoding the document declares.
    EXPECT_NE(written.find("<p>caf\xc3\xa9</p>"), std::string::npos) << written;
    XML::freeDoc(document);

    // The pieces the HTML tree parses with, used on their own.
    htmlParserCtxtPtr context = XML::htmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    ASSERT_NE(context, nullptr);
    // Creating the context parses nothing yet. The options and the character set have to be in
    // place before htmlParseDocument, which consumes the input.
    XML::htmlCtxtUseOptions(context, 2148);
    context->charset = XML::xmlParseCharEncoding("utf-8");
    EXPECT_EQ(context->charset, XML_CHAR_ENCODING_UTF8);
    XML::htmlParseDocument(context);
    ASSERT_NE(context->myDoc, nullptr);
    // Freeing a parser context does not free the tree it built, so the document goes first, while
    // myDoc can still be read from the context.
    XML::freeDoc(context->myDoc);
    XML::htmlFreeParserCtxt(context);
}

TEST(XmlBinding, XmlParsingLoadsNoExternalEntityAndOpensNoConnection)
{
    ASSERT_TRUE(XML::available());
    TempDir folder;
    std::ofstream(folder / "secret.txt") << "SECRET-CONTENT";

    // Non-blocking, so that the accept at the end returns -1 at once when nobody has connected,
    // instead of hanging the test.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one. getsockname then writes the
    // chosen port into the address, from where it goes into the DTD's URL.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Once the socket listens, the kernel completes connections without an accept call. A parser
    // that tried to fetch the DTD would thus leave a connection waiting to be found below.
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::string const remote = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/feed.dtd";

    // The document names two outside resources: a DTD on the local listener and an entity backed
    // by the file. The body refers to the entity, so its text would show up in the root's content
    // if it were loaded.
    std::string const text = "<?xml version=\"1.0\"?>\n<!DOCTYPE rss SYSTEM \"" + remote +
        "\" [<!ENTITY secret SYSTEM \"file://" + (folder / "secret.txt") + "\">]>\n<rss>&secret;</rss>";
    // The options the feed reader uses: no reports, no network.
    xmlDocPtr document = XML::readMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 2144);
    ASSERT_NE(document, nullptr);
    // The search is case-sensitive, so the lower-case entity and file name cannot match, only the
    // file's contents.
    EXPECT_EQ(take(XML::getContent(XML::xmlDocGetRootElement(document))).find("SECRET"), std::string::npos);
    XML::freeDoc(document);

    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the parser connected to " << remote;
    close(listener);
}

namespace {

// Every attribute of `element` in order, with what the tree holds of it:
// its name, kind and children (kind, text or name), and whether each link
// (parent, document, neighbours, last child) is as libxml2 keeps it.
std::string attributes(xmlNodePtr element)
{
    // Faults are written only where found, so a sound tree gives a short text. An attribute with
    // atype 0 and one text child (kind 3) reads "style[0 3:color:red] ".
    std::string out;
    xmlAttr const* before = nullptr;
    for (xmlAttr const* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        out += std::string(reinterpret_cast<char const*>(attribute->name)) + "[" + std::to_string(attribute->atype) +
               (attribute->ns == nullptr ? "" : " ns") + (attribute->parent == element ? "" : " orphan") +
               (attribute->doc == element->doc ? "" : " other doc") + (attribute->prev == before ? "" : " bad prev");
        xmlNode const* last = nullptr;
        for (xmlNode const* child = attribute->children; child != nullptr; child = child->next) {
            out += " " + std::to_string(child->type) + ":";
            // An entity reference to an undeclared entity has no content, so its name is shown
            // instead.
            char const* text = reinterpret_cast<char const*>(child->content != nullptr ? child->content : child->name);
            out += text != nullptr ? text : "(null)";
            // The parent field is typed as a node although it points to an attribute here, hence
            // the cast before comparing.
            if (child->parent != reinterpret_cast<xmlNode const*>(attribute)) out += " orphan";
            if (child->doc != element->doc) out += " other doc";
            if (child->prev != last) out += " bad prev";
            last = child;
        }
        // With no children, last stays null, so an emptied attribute must have its last link
        // cleared too.
        if (attribute->last != last) out += " bad last";
        out += "] ";
        before = attribute;
    }
    return out;
}

} // namespace

// Setting an attribute with its value's length known makes the very tree
// xmlSetProp makes: a new attribute last, a present one's children
// replaced, and whatever xmlSetProp does more (an ID, a prefixed name, a
// document that is not HTML, a value with a NUL in it) left to it.
TEST(XmlBinding, SetPropWithTheLengthMakesTheTreeOfSetProp)
{
    ASSERT_TRUE(XML::available());
    struct Case {
        char const* name;
        bool html;
        std::vector<std::pair<char const*, char const*>> present;
        bool reference; // the first present attribute holds an entity reference too
        char const* attribute;
        std::string value;
    };
    using namespace std::string_literals;
    // Several names are near misses on purpose: "i", "idx", "nam" and "names" share their
    // beginnings with "id" and "name", so a comparison that stops too early would pick the wrong
    // attribute or take a plain one for an ID.
    std::vector<Case> const cases = {
        {"a first attribute", true, {}, false, "style", "color:red"},
        {"a new attribute goes last", true, {{"class", "a"}, {"title", "t"}}, false, "style", "margin:0"},
        {"a present attribute's text is replaced", true, {{"style", "old"}, {"class", "a"}}, false, "style", "new"},
        {"every child of a present attribute goes", true, {{"title", "x"}}, true, "title", "y"},
        {"an empty value", true, {{"style", "old"}}, false, "style", ""},
        {"an ID", true, {{"class", "a"}}, false, "id", "main"},
        {"a name, an ID of a link", true, {}, false, "name", "top"},
        {"a present ID", true, {{"id", "old"}, {"class", "a"}}, false, "id", "new"},
        {"names that begin as an ID's do", true, {{"i", "1"}, {"idx", "2"}, {"nam", "3"}}, false, "names", "4"},
        {"a present name that shares a first letter", true, {{"idx", "1"}, {"i", "2"}}, false, "i", "3"},
        {"a present style among others of its first letter", true, {{"src", "a"}, {"style", "b"}, {"s", "c"}},
         false, "style", "d"},
        {"a prefixed name", true, {}, false, "xml:lang", "en"},
        {"a value with a NUL", true, {}, false, "style", "a\0b"s},
        {"a document that is not HTML", false, {{"style", "old"}}, false, "style", "new"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string described[2];
        std::string written[2];
        // Way 0 is the three-argument setProp and serves as the reference; way 1 passes the
        // length. Each builds its own document, so nothing set by the first, such as a registered
        // ID, can affect the second.
        for (int way = 0; way < 2; ++way) {
            xmlDocPtr document = c.html ? XML::htmlNewDoc(nullptr, nullptr) : XML::newDoc(x("1.0"));
            xmlNodePtr element = XML::newDocNode(document, nullptr, x("p"), nullptr);
            XML::addChild(reinterpret_cast<xmlNodePtr>(document), element);
            for (auto const& [name, value] : c.present) ASSERT_NE(XML::setProp(element, x(name), x(value)), nullptr);
            if (c.reference) {
                // properties is the first attribute, so "title" then holds the text "x" followed
                // by the reference to r. Setting "y" must drop both children.
                XML::addChild(reinterpret_cast<xmlNodePtr>(element->properties), XML::newReference(document, x("&r;")));
            }
            // Both ways read the same pointer. For the value with a NUL the size is 3, but the
            // three-argument call stops after "a", and the call with the length must end in the
            // same tree.
            xmlChar const* const value = reinterpret_cast<xmlChar const*>(c.value.data());
            xmlAttrPtr const set = way == 0 ? XML::setProp(element, x(c.attribute), value)
                                            : XML::setProp(element, x(c.attribute), value, c.value.size());
            ASSERT_NE(set, nullptr);
            EXPECT_EQ(set->parent, element);
            // Both descriptions are copied out as strings, because the document and its attributes
            // are freed before the two ways are compared.
            described[way] = attributes(element);
            written[way] = dump(document, element);
            XML::freeDoc(document);
        }
        // The listing catches wrong links, kinds and order that the serialised text would hide;
        // the text catches differences in escaping.
        EXPECT_EQ(described[1], described[0]);
        EXPECT_EQ(written[1], written[0]);
    }
}

// A present attribute's one plain text child gets the new text in place;
// every other child (text kept unescaped, a node the parser marked with a
// line, the children of a parsed document) is replaced as xmlSetProp does,
// and either way the tree and what it writes are xmlSetProp's.
TEST(XmlBinding, SetPropWithTheLengthReplacesOnlyAPlainTextInPlace)
{
    ASSERT_TRUE(XML::available());
    enum class Child { plain, unescaped, lined, parsed };
    struct Case {
        char const* name;
        Child child;
        bool inPlace;
    };
    // Seven bytes, with a "<" and an "&" that need escaping when written and a two-byte é, so
    // storing escaped text or counting characters instead of bytes would show as a difference.
    std::string const value = "a<b&c\xc3\xa9";
    // The style attribute sits between two others, so its links to both neighbours are checked as
    // well.
    std::string const html = "<p title=\"t\" style=\"color:red\" class=\"c\">x</p>";
    // The last field says whether the text child must keep its address: yes for the plain and the
    // parsed case, no for the other two.
    for (Case const& c : {Case{"a plain text", Child::plain, true}, Case{"unescaped text", Child::unescaped, false},
                          Case{"a text with a line", Child::lined, false},
                          Case{"a parsed document", Child::parsed, true}}) {
        SCOPED_TRACE(c.name);
        std::string described[2];
        std::string written[2];
        for (int way = 0; way < 2; ++way) {
            xmlDocPtr document = nullptr;
            xmlNodePtr element = nullptr;
            if (c.child == Child::parsed) {
                document = XML::htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                               HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NOIMPLIED);
                ASSERT_NE(document, nullptr);
                // The document's first child may be a DTD node, so the walk goes on to the first
                // element. HTML_PARSE_NOIMPLIED keeps html and body from being added, which makes
                // that element the p itself.
                element = document->children;
                while (element != nullptr && element->type != XML_ELEMENT_NODE) element = element->next;
                ASSERT_NE(element, nullptr);
            } else {
                document = XML::htmlNewDoc(nullptr, nullptr);
                element = XML::newDocNode(document, nullptr, x("p"), nullptr);
                XML::addChild(reinterpret_cast<xmlNodePtr>(document), element);
                ASSERT_NE(XML::setProp(element, x("title"), x("t")), nullptr);
                ASSERT_NE(XML::setProp(element, x("style"), x("color:red")), nullptr);
                xmlNodePtr const text = XML::hasProp(element, x("style"))->children;
                // libxml2 marks text to be written without escaping by this node name, not by a
                // separate node type.
                if (c.child == Child::unescaped) text->name = x("textnoenc");
                if (c.child == Child::lined) text->line = 7;
            }
            // Kept for its address alone. The call may free this node, so the pointer must not be
            // dereferenced afterwards.
            xmlNodePtr const before = XML::hasProp(element, x("style"))->children;
            xmlChar const* const bytes = x(value.c_str());
            xmlAttrPtr const set = way == 0 ? XML::setProp(element, x("style"), bytes)
                                            : XML::setProp(element, x("style"), bytes, value.size());
            ASSERT_NE(set, nullptr);
            // Only the call with the length promises to reuse the node, so the reference way is
            // not held to it.
            if (way == 1) {
                EXPECT_EQ(set->children == before, c.inPlace);
            }
            described[way] = attributes(element);
            written[way] = dump(document, element);
            XML::freeDoc(document);
        }
        EXPECT_EQ(described[1], described[0]);
        EXPECT_EQ(written[1], written[0]);
    }
}
