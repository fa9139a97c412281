/*
 * Collects nodes by stepping through the tree's contiguous records, looks one up by name in that
 * list, and separately records what the container's own walk visits.
 */
#include "support.h"

#include "myhtml/record.h"

namespace MyHtmlTest {

using Quillmere::MyHTML::Container;
using Quillmere::MyHTML::Node;
using Quillmere::MyHTML::Internal::Record;

std::vector<Node> everything(Container& container)
{
    std::vector<Node> found;
    Node const root = container.tree().root();
    for (Record* at = root.record() + 1; at < root.record()->end; ++at) found.emplace_back(root.tree(), at);
    return found;
}

Node nth(Container& container, std::string const& name, size_t index)
{
    for (Node const& node : everything(container)) {
        // The count drops only on a matching name: with index 1 the first match leaves 0 and the
        // second is returned.
        if (name == node.name() && index-- == 0) return node;
    }
    return Node();
}

std::string walked(Container& container)
{
    std::string names;
    container.traverse([&names](Node& node) {
        if (!names.empty()) names += ' ';
        names += node.name();
        return true;
    });
    return names;
}

} // namespace MyHtmlTest
