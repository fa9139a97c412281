#pragma once

// Helpers of the editor tests: finding nodes of a parsed piece.

#include "myhtml/container.h"
#include "myhtml/node.h"

#include <string>
#include <vector>

namespace MyHtmlTest {

// Every node below the root in document order, ignored and virtual ones
// included (read from the tree's records, which pass over nothing).
std::vector<Quillmere::MyHTML::Node> everything(Quillmere::MyHTML::Container& container);

// The `index`-th node (from 0, in document order, every node counted) named
// `name`; invalid when there is none.
Quillmere::MyHTML::Node nth(Quillmere::MyHTML::Container& container, std::string const& name, size_t index = 0);

// The names of the nodes the container's walk visits, in order, joined by
// blanks; the walk descends everywhere.
std::string walked(Quillmere::MyHTML::Container& container);

} // namespace MyHtmlTest
