// The measure of a feed before libxml2 reads it: any bytes are measured
// without throwing, the same bytes always get the same answer, a problem is
// one of the texts the measure gives, and what it lets through libxml2
// reads (as the feed reader does) into a tree that keeps the bounds on
// attributes of an element and namespaces declared at once, and that holds
// no entity and no reference to one, in its elements or their attributes.

#include "fuzz.h"
#include "libxml2.h"

#include "rss/cost.h"
#include "xml/functions.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Quillmere::RSS::Cost;

bool known(std::string const& problem)
{
    for (char const* start : {"more than ", "an element of more than ", "an encoding that cannot be measured: "}) {
        if (problem.rfind(start, 0) == 0) return true;
    }
    return problem == "an entity declaration" || problem == "a reference to an undeclared entity";
}

struct DocFree {
    void operator()(xmlDoc* document) const { Quillmere::XML::freeDoc(document); }
};

bool referring(xmlNode* children)
{
    for (xmlNode* node = children; node != nullptr; node = node->next) {
        if (node->type == XML_ENTITY_REF_NODE) return true;
    }
    return false;
}

// The most attributes of one element and namespaces in scope at one point;
// `references` tells whether an element or attribute holds a reference to
// an entity.
std::pair<size_t, size_t> widest(xmlDoc* document, bool& references)
{
    references = false;
    size_t attributes = 0;
    size_t namespaces = 0;
    std::vector<std::pair<xmlNode*, size_t>> pending;
    for (xmlNode* node = document->children; node != nullptr; node = node->next) pending.emplace_back(node, 0);
    while (!pending.empty()) {
        auto [node, inScope] = pending.back();
        pending.pop_back();
        if (node->type == XML_ENTITY_REF_NODE) references = true;
        if (node->type != XML_ELEMENT_NODE) continue;
        size_t count = 0;
        for (xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
            ++count;
            if (referring(attribute->children)) references = true;
        }
        attributes = std::max(attributes, count);
        for (xmlNs* space = node->nsDef; space != nullptr; space = space->next) ++inScope;
        namespaces = std::max(namespaces, inScope);
        for (xmlNode* child = node->children; child != nullptr; child = child->next) pending.emplace_back(child, inScope);
    }
    return {attributes, namespaces};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    Fuzz::keepLibxml2();
    auto bytes = std::make_unique<char[]>(size);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    std::string const problem = Cost::excess(bytes.get(), size);
    FUZZ_CHECK(Cost::excess(bytes.get(), size) == problem);
    if (!problem.empty()) {
        FUZZ_CHECK(known(problem));
        return 0;
    }
    std::unique_ptr<xmlDoc, DocFree> const document(Quillmere::XML::readMemory(
        bytes.get(), static_cast<int>(size), nullptr, nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET));
    if (document == nullptr) return 0;
    bool references = false;
    auto const [attributes, namespaces] = widest(document.get(), references);
    FUZZ_CHECK(attributes <= Cost::maximumAttributes);
    FUZZ_CHECK(namespaces <= Cost::maximumNamespaces);
    FUZZ_CHECK(!references);
    for (xmlDtd* subset : {document->intSubset, document->extSubset}) {
        FUZZ_CHECK(subset == nullptr || (subset->entities == nullptr && subset->pentities == nullptr));
    }
    return 0;
}
