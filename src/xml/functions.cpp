#include "xml/functions.h"

#include "dynamic/function.h"
#include "xml/arena.h"
#include "xml/library.h"

#include <cstring>
#include <utility>
#include <vector>

namespace Quillmere::XML {

namespace {

// A required libxml2 function, bound from the process's library. Its type
// is taken from libxml2's own declaration, so a wrapper cannot drift from the
// function it stands for; the declaration is only named, never called.
template <typename Sig>
class Bound : public Dynamic::Function<Sig> {
public:
    explicit Bound(char const* name) : Dynamic::Function<Sig>(library(), name) {}
};

// xmlDocCopyNode: `node` alone for `document` (`extended` 2: with its
// attributes and namespace declarations, without children), or all below
// it too (1).
xmlNodePtr copyOne(xmlNodePtr node, xmlDocPtr document, int extended)
{
    static Bound<decltype(::xmlDocCopyNode)> const function("xmlDocCopyNode");
    return function(node, document, extended);
}

// Whether libxml2's copy of a node of `type` copies its children (the
// types it makes no node of, documents, attributes and references aside).
bool copiesChildren(xmlElementType type)
{
    switch (type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
    case XML_XINCLUDE_START:
    case XML_XINCLUDE_END: return true;
    default: return false;
    }
}

// Whether the copy of `node` looks for a namespace among the ancestors of
// the copy, which a copy made node by node has none of when it is made:
// an element in a namespace, declaring one or with an attribute in one.
// libxml2's HTML parser makes none, and neither does this program.
bool namespaced(xmlNode const* node)
{
    if (node->type != XML_ELEMENT_NODE) return false;
    if (node->ns != nullptr || node->nsDef != nullptr) return true;
    for (xmlAttr const* attribute = node->properties; attribute != nullptr; attribute = attribute->next)
        if (attribute->ns != nullptr) return true;
    return false;
}

// `child` made the last child of `parent`, as libxml2's copy links the
// nodes it made (neighbouring texts are not merged).
void link(xmlNodePtr parent, xmlNodePtr child)
{
    child->parent = parent;
    child->prev = parent->last;
    child->next = nullptr;
    if (parent->last != nullptr) parent->last->next = child;
    else parent->children = child;
    parent->last = child;
}

// libxml2's copy of a node and all below it (xmlDocCopyNode with extended
// 1), made a node at a time with a list of the levels still to copy
// instead of libxml2's recursion, which takes some 160 bytes of stack for
// each level of the tree: trees tens of thousands of levels deep are
// copied in any thread's stack. Null where libxml2's is null. A tree it
// does not copy alike (namespaces, a document type below the top) is left
// to libxml2's own copy.
xmlNodePtr copyTree(xmlNodePtr node, xmlDocPtr document)
{
    if (node == nullptr || !copiesChildren(node->type) || node->children == nullptr || namespaced(node))
        return copyOne(node, document, 1);
    xmlNodePtr const top = copyOne(node, document, 2);
    if (top == nullptr) return nullptr;
    // Per level being copied: the next node to copy there and the copy of
    // its parent.
    std::vector<std::pair<xmlNodePtr, xmlNodePtr>> levels{{node->children, top}};
    while (!levels.empty()) {
        auto& [next, parent] = levels.back();
        if (next == nullptr) {
            levels.pop_back();
            continue;
        }
        xmlNodePtr const original = next;
        xmlNodePtr const into = parent;
        next = original->next;
        xmlNodePtr const copy = namespaced(original) ? nullptr : copyOne(original, document, 2);
        if (copy == nullptr || original->type == XML_DTD_NODE) {
            freeNode(top);
            if (copy != nullptr) freeNode(copy);
            return copyOne(node, document, 1);
        }
        link(into, copy);
        if (copiesChildren(original->type) && original->children != nullptr)
            levels.emplace_back(original->children, copy);
    }
    return top;
}

} // namespace

// Each function object is a local static: a binding that throws leaves it
// uninitialised, so the next call binds afresh.

xmlBufferPtr bufferCreate()
{
    static Bound<decltype(::xmlBufferCreate)> const function("xmlBufferCreate");
    return function();
}

void bufferFree(xmlBufferPtr buffer)
{
    static Bound<decltype(::xmlBufferFree)> const function("xmlBufferFree");
    return function(buffer);
}

xmlOutputBufferPtr xmlOutputBufferCreateIO(xmlOutputWriteCallback write, xmlOutputCloseCallback close, void* context,
                                           xmlCharEncodingHandlerPtr encoder)
{
    static Bound<decltype(::xmlOutputBufferCreateIO)> const function("xmlOutputBufferCreateIO");
    return function(write, close, context, encoder);
}

int xmlOutputBufferClose(xmlOutputBufferPtr output)
{
    static Bound<decltype(::xmlOutputBufferClose)> const function("xmlOutputBufferClose");
    return function(output);
}

xmlCharEncodingHandlerPtr xmlFindCharEncodingHandler(char const* name)
{
    static Bound<decltype(::xmlFindCharEncodingHandler)> const function("xmlFindCharEncodingHandler");
    return function(name);
}

xmlCharEncoding xmlParseCharEncoding(char const* name)
{
    static Bound<decltype(::xmlParseCharEncoding)> const function("xmlParseCharEncoding");
    return function(name);
}

htmlParserCtxtPtr htmlCreateMemoryParserCtxt(char const* data, int size)
{
    static Bound<decltype(::htmlCreateMemoryParserCtxt)> const function("htmlCreateMemoryParserCtxt");
    return function(data, size);
}

int htmlCtxtUseOptions(htmlParserCtxtPtr context, int options)
{
    static Bound<decltype(::htmlCtxtUseOptions)> const function("htmlCtxtUseOptions");
    return function(context, options);
}

int htmlParseDocument(htmlParserCtxtPtr context)
{
    static Bound<decltype(::htmlParseDocument)> const function("htmlParseDocument");
    return function(context);
}

void clearParserCtxt(xmlParserCtxtPtr context)
{
    static Bound<decltype(::xmlClearParserCtxt)> const function("xmlClearParserCtxt");
    return function(context);
}

xmlDocPtr newDoc(xmlChar const* version)
{
    static Bound<decltype(::xmlNewDoc)> const function("xmlNewDoc");
    return function(version);
}

htmlDocPtr htmlReadMemory(char const* data, int size, char const* url, char const* encoding, int options)
{
    static Bound<decltype(::htmlReadMemory)> const function("htmlReadMemory");
    return function(data, size, url, encoding, options);
}

xmlDocPtr copyDoc(xmlDocPtr document, int recursive)
{
    static Bound<decltype(::xmlCopyDoc)> const function("xmlCopyDoc");
    if (document == nullptr || recursive == 0 || document->children == nullptr) return function(document, recursive);
    // libxml2 copies the document with its document type and namespaces,
    // shown no children for the while; its nodes are copied here.
    xmlNodePtr const children = document->children;
    xmlNodePtr const last = document->last;
    document->children = document->last = nullptr;
    xmlDocPtr const copy = function(document, recursive);
    document->children = children;
    document->last = last;
    if (copy == nullptr) return nullptr;
    for (xmlNodePtr child = children; child != nullptr; child = child->next) {
        // The document type among the children is the copy's own.
        xmlNodePtr const made =
            child->type == XML_DTD_NODE ? reinterpret_cast<xmlNodePtr>(copy->intSubset) : copyTree(child, copy);
        if (made == nullptr) {
            freeDoc(copy);
            return function(document, recursive);
        }
        link(reinterpret_cast<xmlNodePtr>(copy), made);
    }
    return copy;
}

xmlNodePtr newDocComment(xmlDocPtr document, xmlChar const* content)
{
    static Bound<decltype(::xmlNewDocComment)> const function("xmlNewDocComment");
    return function(document, content);
}

xmlNodePtr newDocNode(xmlDocPtr document, xmlNsPtr ns, xmlChar const* name, xmlChar const* content)
{
    static Bound<decltype(::xmlNewDocNode)> const function("xmlNewDocNode");
    return function(document, ns, name, content);
}

xmlNodePtr newReference(xmlDoc const* document, xmlChar const* name)
{
    static Bound<decltype(::xmlNewReference)> const function("xmlNewReference");
    return function(document, name);
}

int nodeDump(xmlBufferPtr buffer, xmlDocPtr document, xmlNodePtr node, int level, int format)
{
    static Bound<decltype(::xmlNodeDump)> const function("xmlNodeDump");
    return function(buffer, document, node, level, format);
}

xmlNodePtr addChild(xmlNodePtr parent, xmlNodePtr node)
{
    static Bound<decltype(::xmlAddChild)> const function("xmlAddChild");
    return function(parent, node);
}

xmlNodePtr copyNode(xmlNodePtr node, int recursive)
{
    // xmlCopyNode is xmlDocCopyNode for no document.
    return docCopyNode(node, nullptr, recursive);
}

xmlNodePtr docCopyNode(xmlNodePtr node, xmlDocPtr document, int recursive)
{
    if (recursive == 1) return copyTree(node, document);
    return copyOne(node, document, recursive);
}

void freeNode(xmlNodePtr node)
{
    static Bound<decltype(::xmlFreeNode)> const function("xmlFreeNode");
    return function(node);
}

void freeDoc(xmlDocPtr document)
{
    static Bound<decltype(::xmlFreeDoc)> const function("xmlFreeDoc");
    return function(document);
}

void releaseDoc(xmlDocPtr document)
{
    if (document == nullptr) return;
    // xmlFreeDoc visits every node, attribute and text to hand each block
    // to release(), which ignores blocks of an arena: for a tree wholly in
    // one the walk frees nothing.
    if (Arena::frees(document) && (document->dict == nullptr || Arena::frees(document->dict))) return;
    freeDoc(document);
}

xmlNodePtr xmlDocGetRootElement(xmlDoc const* document)
{
    static Bound<decltype(::xmlDocGetRootElement)> const function("xmlDocGetRootElement");
    return function(document);
}

unsigned long xmlChildElementCount(xmlNodePtr parent)
{
    static Bound<decltype(::xmlChildElementCount)> const function("xmlChildElementCount");
    return function(parent);
}

xmlChar* getProp(xmlNode const* node, xmlChar const* name)
{
    static Bound<decltype(::xmlGetProp)> const function("xmlGetProp");
    return function(node, name);
}

xmlAttrPtr hasProp(xmlNode const* node, xmlChar const* name)
{
    static Bound<decltype(::xmlHasProp)> const function("xmlHasProp");
    return function(node, name);
}

xmlAttrPtr setProp(xmlNodePtr node, xmlChar const* name, xmlChar const* value)
{
    static Bound<decltype(::xmlSetProp)> const function("xmlSetProp");
    return function(node, name, value);
}

namespace {

// Gives the one text child of `attribute` the text `value` in place when
// that child is just what xmlNewDocTextLen makes (its text neither kept in
// the document's dictionary nor inside the node itself): the tree is then
// the one a new child would make, without freeing a node and making
// another. Answers false, with nothing changed, otherwise.
bool replaceText(xmlAttr* attribute, xmlChar const* value, size_t size)
{
    xmlNode* const text = attribute->children;
    if (text == nullptr || text->type != XML_TEXT_NODE || text->next != nullptr || text->children != nullptr ||
        text->properties != nullptr || text->nsDef != nullptr || text->_private != nullptr || text->psvi != nullptr ||
        text->extra != 0 || text->line != 0 || text->doc != attribute->doc || text->content == nullptr ||
        text->content == reinterpret_cast<xmlChar*>(&text->properties) || text->name == nullptr ||
        std::strcmp(reinterpret_cast<char const*>(text->name), "text") != 0) {
        return false;
    }
    static Bound<decltype(::xmlDictOwns)> const owns("xmlDictOwns");
    static Bound<decltype(::xmlStrndup)> const copy("xmlStrndup");
    xmlDict* const dictionary = text->doc != nullptr ? text->doc->dict : nullptr;
    if (dictionary != nullptr && owns(dictionary, text->content) != 0) return false;
    xmlChar* const content = copy(value, static_cast<int>(size));
    if (content == nullptr) return false;
    free(text->content);
    text->content = content;
    return true;
}

} // namespace

xmlAttrPtr setProp(xmlNodePtr node, xmlChar const* name, xmlChar const* value, size_t size)
{
    // Only where xmlSetProp makes exactly this tree: an element of an HTML
    // document, a value without a NUL (xmlSetProp ends it there), a name
    // without a prefix that no HTML document takes for an ID. Anything
    // else, and an attribute already taken for an ID, is left to it.
    auto const* const text = reinterpret_cast<char const*>(name);
    // "id" and "name" are told apart by their first letter before they are
    // compared whole: the name set for every element is "style".
    auto identifying = [text]() {
        return (text[0] == 'i' && std::strcmp(text, "id") == 0) || (text[0] == 'n' && std::strcmp(text, "name") == 0);
    };
    bool const plain = node != nullptr && node->type == XML_ELEMENT_NODE && node->doc != nullptr &&
                       node->doc->type == XML_HTML_DOCUMENT_NODE && value != nullptr &&
                       std::memchr(value, 0, size) == nullptr && std::strchr(text, ':') == nullptr && !identifying();
    if (!plain) return setProp(node, name, value);
    xmlAttr* last = nullptr;
    xmlAttr* attribute = node->properties;
    for (; attribute != nullptr; last = attribute, attribute = attribute->next) {
        if (attribute->ns == nullptr && attribute->name[0] == name[0] &&
            std::strcmp(reinterpret_cast<char const*>(attribute->name), text) == 0) {
            break;
        }
    }
    if (attribute != nullptr && attribute->atype == XML_ATTRIBUTE_ID) return setProp(node, name, value);
    if (attribute != nullptr && replaceText(attribute, value, size)) return attribute;
    static Bound<decltype(::xmlNewDocTextLen)> const newText("xmlNewDocTextLen");
    static Bound<decltype(::xmlNewDocProp)> const newProp("xmlNewDocProp");
    static Bound<decltype(::xmlFreeNodeList)> const freeList("xmlFreeNodeList");
    xmlNode* const content = newText(node->doc, value, static_cast<int>(size));
    if (content == nullptr) return nullptr;
    if (attribute == nullptr) {
        // A new attribute goes last, as xmlSetProp adds it.
        attribute = newProp(node->doc, name, nullptr);
        if (attribute == nullptr) {
            freeNode(content);
            return nullptr;
        }
        attribute->parent = node;
        if (last == nullptr) {
            node->properties = attribute;
        } else {
            last->next = attribute;
            attribute->prev = last;
        }
    } else if (attribute->children != nullptr) {
        freeList(attribute->children);
    }
    content->parent = reinterpret_cast<xmlNode*>(attribute);
    attribute->children = content;
    attribute->last = content;
    return attribute;
}

int removeProp(xmlAttrPtr attribute)
{
    static Bound<decltype(::xmlRemoveProp)> const function("xmlRemoveProp");
    return function(attribute);
}

xmlChar* getContent(xmlNode const* node)
{
    static Bound<decltype(::xmlNodeGetContent)> const function("xmlNodeGetContent");
    return function(node);
}

void setContent(xmlNodePtr node, xmlChar const* content)
{
    static Bound<decltype(::xmlNodeSetContent)> const function("xmlNodeSetContent");
    return function(node, content);
}

htmlDocPtr htmlNewDoc(xmlChar const* uri, xmlChar const* externalId)
{
    static Bound<decltype(::htmlNewDoc)> const function("htmlNewDoc");
    return function(uri, externalId);
}

void htmlDocDumpMemoryFormat(xmlDocPtr document, xmlChar** memory, int* size, int format)
{
    static Bound<decltype(::htmlDocDumpMemoryFormat)> const function("htmlDocDumpMemoryFormat");
    return function(document, memory, size, format);
}

void htmlDocContentDumpFormatOutput(xmlOutputBufferPtr output, xmlDocPtr document, char const* encoding, int format)
{
    static Bound<decltype(::htmlDocContentDumpFormatOutput)> const function("htmlDocContentDumpFormatOutput");
    return function(output, document, encoding, format);
}

xmlChar const* htmlGetMetaEncoding(htmlDocPtr document)
{
    static Bound<decltype(::htmlGetMetaEncoding)> const function("htmlGetMetaEncoding");
    return function(document);
}

int saxUserParseFile(xmlSAXHandlerPtr sax, void* user, char const* filename)
{
    static Bound<decltype(::xmlSAXUserParseFile)> const function("xmlSAXUserParseFile");
    return function(sax, user, filename);
}

int saxUserParseMemory(xmlSAXHandlerPtr sax, void* user, char const* data, int size)
{
    static Bound<decltype(::xmlSAXUserParseMemory)> const function("xmlSAXUserParseMemory");
    return function(sax, user, data, size);
}

xmlParserCtxtPtr createPushParserCtxt(xmlSAXHandlerPtr sax, void* user, char const* chunk, int size,
                                      char const* filename)
{
    static Bound<decltype(::xmlCreatePushParserCtxt)> const function("xmlCreatePushParserCtxt");
    return function(sax, user, chunk, size, filename);
}

int parseChunk(xmlParserCtxtPtr context, char const* chunk, int size, int terminate)
{
    static Bound<decltype(::xmlParseChunk)> const function("xmlParseChunk");
    return function(context, chunk, size, terminate);
}

int xmlOutputBufferFlush(xmlOutputBufferPtr output)
{
    static Bound<decltype(::xmlOutputBufferFlush)> const function("xmlOutputBufferFlush");
    return function(output);
}

int ctxtUseOptions(xmlParserCtxtPtr context, int options)
{
    static Bound<decltype(::xmlCtxtUseOptions)> const function("xmlCtxtUseOptions");
    return function(context, options);
}

xmlNodePtr newDocText(xmlDoc const* document, xmlChar const* content)
{
    static Bound<decltype(::xmlNewDocText)> const function("xmlNewDocText");
    return function(document, content);
}

xmlDocPtr readMemory(char const* data, int size, char const* url, char const* encoding, int options)
{
    static Bound<decltype(::xmlReadMemory)> const function("xmlReadMemory");
    return function(data, size, url, encoding, options);
}

void initParser()
{
    static Bound<decltype(::xmlInitParser)> const function("xmlInitParser");
    return function();
}

void cleanupParser()
{
    static Bound<decltype(::xmlCleanupParser)> const function("xmlCleanupParser");
    return function();
}

void freeParserCtxt(xmlParserCtxtPtr context)
{
    static Bound<decltype(::xmlFreeParserCtxt)> const function("xmlFreeParserCtxt");
    return function(context);
}

void htmlFreeParserCtxt(htmlParserCtxtPtr context)
{
    static Bound<decltype(::htmlFreeParserCtxt)> const function("htmlFreeParserCtxt");
    return function(context);
}

void unlinkNode(xmlNodePtr node)
{
    static Bound<decltype(::xmlUnlinkNode)> const function("xmlUnlinkNode");
    return function(node);
}

void htmlNodeDumpFormatOutput(xmlOutputBufferPtr output, xmlDocPtr document, xmlNodePtr node, char const* encoding,
                              int format)
{
    static Bound<decltype(::htmlNodeDumpFormatOutput)> const function("htmlNodeDumpFormatOutput");
    return function(output, document, node, encoding, format);
}

} // namespace Quillmere::XML
