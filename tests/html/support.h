#pragma once

// Helpers of the HTML tests: libxml2 made ready before every test, a record
// of the memory libxml2 releases, and small parsing helpers.

#include "html/document.h"

#include <set>
#include <string>

namespace HtmlTest {

// While it exists, every block that libxml2 releases is recorded (libxml2's
// allocator is wrapped through its own xmlMemSetup, found in the run-time
// library). Restores libxml2's allocator when it goes. One at a time.
class FreeTracker {
public:
    FreeTracker();
    FreeTracker(FreeTracker const&) = delete;
    FreeTracker& operator=(FreeTracker const&) = delete;
    ~FreeTracker();

    // True when libxml2 released the block at `pointer` since the tracker
    // was made and has not handed it out again.
    bool freed(void const* pointer) const;
};

// A fragment (full false) or a whole document parsed from `text` as UTF-8.
Quillmere::Html::Dom::Document parse(std::string const& text, bool full = false);

// The same for text deeper than the scan lets through: judged without
// limits, so that libxml2 builds every level.
Quillmere::Html::Dom::Document parseDeep(std::string const& text, bool full = false);

// The path of a file under tests/fixtures/html, and its contents.
std::string fixture(std::string const& name);

// Adds `child` as the last child of `parent` by hand: libxml2 would merge
// neighbouring texts.
void place(xmlNode* parent, xmlNode* child);

} // namespace HtmlTest
