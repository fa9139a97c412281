#pragma once

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>

// One wrapper for each libxml2 function the program uses, bound by name from
// the run-time library of library.h on its first call.
//
// Each wrapper takes the parameters and gives the result of the libxml2
// function named beside it, unchanged: strings are libxml2's xmlChar
// (unsigned char) texts, and the texts that getProp() and getContent()
// allocate are released by the caller with XML::free(). The libxml2 headers
// are included only for types and constants.
//
// A wrapper whose function cannot be bound (libxml2 missing, or the symbol
// absent from the loaded release) throws std::runtime_error with "Method ",
// the symbol name, " not found " and the loader's text; nothing of the
// failure is kept, so the next call tries again.
//
// Call the wrappers qualified (XML::name): those that keep libxml2's own
// name would otherwise clash with libxml2's declarations through
// argument-dependent lookup.
//
// Thread safety: binding is done once under the run-time's guard for local
// statics, so concurrent first calls are safe; the libxml2 functions
// themselves are as thread-safe as libxml2 makes them (one tree is used by
// one thread at a time). libxml2 must have been initialised with
// XML::initialize() or XML::available() before any tree is made.

namespace Quillmere::XML {

// Buffers.
xmlBufferPtr bufferCreate();                          // xmlBufferCreate
void bufferFree(xmlBufferPtr buffer);                 // xmlBufferFree
xmlOutputBufferPtr xmlOutputBufferCreateIO(xmlOutputWriteCallback write, xmlOutputCloseCallback close, void* context,
                                           xmlCharEncodingHandlerPtr encoder);
int xmlOutputBufferClose(xmlOutputBufferPtr output);
xmlCharEncodingHandlerPtr xmlFindCharEncodingHandler(char const* name);
xmlCharEncoding xmlParseCharEncoding(char const* name);

// HTML parsing.
htmlParserCtxtPtr htmlCreateMemoryParserCtxt(char const* data, int size);
int htmlCtxtUseOptions(htmlParserCtxtPtr context, int options);
int htmlParseDocument(htmlParserCtxtPtr context);
void clearParserCtxt(xmlParserCtxtPtr context);       // xmlClearParserCtxt
xmlDocPtr newDoc(xmlChar const* version);             // xmlNewDoc
htmlDocPtr htmlReadMemory(char const* data, int size, char const* url, char const* encoding, int options);

// Trees. The recursive copies (copyDoc, copyNode and docCopyNode with
// `recursive` 1) make libxml2's copy without libxml2's recursion, a node at
// a time: they take no stack for the levels of the tree.
xmlDocPtr copyDoc(xmlDocPtr document, int recursive);                                      // xmlCopyDoc
xmlNodePtr newDocComment(xmlDocPtr document, xmlChar const* content);                      // xmlNewDocComment
xmlNodePtr newDocNode(xmlDocPtr document, xmlNsPtr ns, xmlChar const* name, xmlChar const* content); // xmlNewDocNode
xmlNodePtr newReference(xmlDoc const* document, xmlChar const* name);                      // xmlNewReference
int nodeDump(xmlBufferPtr buffer, xmlDocPtr document, xmlNodePtr node, int level, int format); // xmlNodeDump
xmlNodePtr addChild(xmlNodePtr parent, xmlNodePtr node);                                   // xmlAddChild
xmlNodePtr copyNode(xmlNodePtr node, int recursive);                                       // xmlCopyNode
// The copy made for `document`: attached to a node of that document, it is
// not walked again to be moved into it (as xmlAddChild walks a tree of
// another, recursively).
xmlNodePtr docCopyNode(xmlNodePtr node, xmlDocPtr document, int recursive);                // xmlDocCopyNode
void freeNode(xmlNodePtr node);                                                            // xmlFreeNode
void freeDoc(xmlDocPtr document);                                                          // xmlFreeDoc
// Not a wrapper: frees `document` as freeDoc() does, except that a tree
// whose arena frees it (Arena::frees() for the document and for its
// dictionary) is left to that arena's reset without a walk: its memory
// stays until then. What libxml2 would do besides handing blocks back
// (count down the dictionary's references, call node registration
// callbacks, which this program never sets) concerns only memory that goes
// with the arena. A block that an edit took from malloc, with no arena
// current, is not found then (see Arena). Null is ignored.
void releaseDoc(xmlDocPtr document);
xmlNodePtr xmlDocGetRootElement(xmlDoc const* document);
unsigned long xmlChildElementCount(xmlNodePtr parent);

// Attributes and content.
xmlChar* getProp(xmlNode const* node, xmlChar const* name);                  // xmlGetProp
xmlAttrPtr hasProp(xmlNode const* node, xmlChar const* name);                // xmlHasProp
xmlAttrPtr setProp(xmlNodePtr node, xmlChar const* name, xmlChar const* value); // xmlSetProp
// The same with the length of `value` known (`size` bytes, a NUL after
// them): the tree xmlSetProp makes, its text made without measuring the
// value again (a style attribute holds a few hundred bytes, set once for
// every element of a message). Left to xmlSetProp wherever it would do
// more than that: outside an HTML document, for a prefixed name, an ID.
xmlAttrPtr setProp(xmlNodePtr node, xmlChar const* name, xmlChar const* value, size_t size);
int removeProp(xmlAttrPtr attribute);                                        // xmlRemoveProp
xmlChar* getContent(xmlNode const* node);                                    // xmlNodeGetContent
void setContent(xmlNodePtr node, xmlChar const* content);                    // xmlNodeSetContent

// HTML documents and output.
htmlDocPtr htmlNewDoc(xmlChar const* uri, xmlChar const* externalId);
void htmlDocDumpMemoryFormat(xmlDocPtr document, xmlChar** memory, int* size, int format);
void htmlDocContentDumpFormatOutput(xmlOutputBufferPtr output, xmlDocPtr document, char const* encoding, int format);
xmlChar const* htmlGetMetaEncoding(htmlDocPtr document);

// XML parsing.
int saxUserParseFile(xmlSAXHandlerPtr sax, void* user, char const* filename);           // xmlSAXUserParseFile
int saxUserParseMemory(xmlSAXHandlerPtr sax, void* user, char const* data, int size);   // xmlSAXUserParseMemory
xmlParserCtxtPtr createPushParserCtxt(xmlSAXHandlerPtr sax, void* user, char const* chunk, int size,
                                      char const* filename);                          // xmlCreatePushParserCtxt
int parseChunk(xmlParserCtxtPtr context, char const* chunk, int size, int terminate);   // xmlParseChunk
int xmlOutputBufferFlush(xmlOutputBufferPtr output);
int ctxtUseOptions(xmlParserCtxtPtr context, int options);                              // xmlCtxtUseOptions
xmlNodePtr newDocText(xmlDoc const* document, xmlChar const* content);                  // xmlNewDocText
xmlDocPtr readMemory(char const* data, int size, char const* url, char const* encoding, int options); // xmlReadMemory
void initParser();                                                                      // xmlInitParser
void cleanupParser();                                                                   // xmlCleanupParser
void freeParserCtxt(xmlParserCtxtPtr context);                                          // xmlFreeParserCtxt
void htmlFreeParserCtxt(htmlParserCtxtPtr context);

// Used by the HTML tree to take fragments apart and write them back.
void unlinkNode(xmlNodePtr node);                                                       // xmlUnlinkNode
void htmlNodeDumpFormatOutput(xmlOutputBufferPtr output, xmlDocPtr document, xmlNodePtr node, char const* encoding,
                              int format);

} // namespace Quillmere::XML
