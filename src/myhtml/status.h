#pragma once

#include <cstdint>

// The status each node of a parsed tree carries, and the texts of the
// parser's status codes that appear in the editor's error messages.

namespace Quillmere::MyHTML {

// What happened to a node since the tree was parsed.
enum class Status : uint8_t {
    Untouched = 0, // every node of a freshly parsed tree
    Changed = 1,   // an attribute or the node's text was set; written anew
    Removed = 2,   // Node::remove(); its bytes are left out of the output
};

// The text for a parser status code: "OK" for 0, "Failed to allocate memory"
// for 2, and so on; "Unknown error" for every code without a text (1 among
// them). The texts are static.
char const* myhtml_status_to_string(unsigned status);

} // namespace Quillmere::MyHTML
