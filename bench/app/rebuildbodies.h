#pragma once

// Request bodies whose builds hold far more than their estimates, so that
// under a memory limit they stop each other and are built again: for
// measuring what that costs (bench/app/seriesbench.cpp) and for the tests
// that hold the daemon to what it must do then (tests/app/memorylimittest.cpp).

#include "support/pictures.h"

#include <string>
#include <vector>

namespace RebuildBodies {

// The blocks of an import: an image block for each of `pictures`, then 2,000
// html blocks of a paragraph each (some 60 MB once built).
inline std::string importBlocks(std::vector<std::string> const& pictures)
{
    std::string blocks;
    for (std::string const& picture : pictures) blocks += R"({"type":"image","src":")" + picture + R"("},)";
    for (int i = 0; i < 2000; ++i) {
        if (i > 0) blocks += ',';
        blocks += R"({"type":"html","content":"<p>Block )" + std::to_string(i) +
                  R"( of the <b>import</b>, <a href=\"https://example.com/)" + std::to_string(i) +
                  R"(\">read on</a></p>"})";
    }
    return "[" + blocks + "]";
}

// Serves the import of importBlocks() with its four pictures (run-length
// bitmaps of 1500 by 1500 pixels) on `server` (anything with serve(path,
// body, type) and url(path)); the import's address.
template <typename Server>
std::string serveImport(Server& server)
{
    auto const bitmap = TestSupport::Pictures::runLengthBitmap(1500, 1500);
    std::vector<std::string> pictures;
    for (int picture = 0; picture < 4; ++picture) {
        std::string const path = "/picture" + std::to_string(picture) + ".bmp";
        server.serve(path, std::string(bitmap.begin(), bitmap.end()), "image/bmp");
        pictures.push_back(server.url(path));
    }
    server.serve("/import.json", importBlocks(pictures), "application/json");
    return server.url("/import.json");
}

// A request of 1.3 KB, number `number`, that imports `import` (the blocks
// above), after a picture at `first` where that is not empty.
inline std::string importRequest(std::string const& import, int number, std::string const& first = "")
{
    std::string const picture = first.empty() ? "" : R"({"type":"image","src":")" + first + R"("},)";
    std::string const padding(1000, 'x');
    return R"({"mime":{"version":28,"subject":"Import )" + std::to_string(number) +
           R"(","to":["ann@example.net"],"content":{"blocks":[)" + picture + R"({"type":"import","url":")" +
           import + R"("},{"type":"text","content":"{$name})" + padding + R"("}]}},"data":{"name":"Ann"}})";
}

// A request that shows `first`, then `picture` (a run-length bitmap of 3000
// by 3000 pixels, say: some 100 MB to read), with a text of `text` bytes
// in its data (its JSON text while it waits to be built again): with 20 MB
// some 140 MB at its peak, alone.
inline std::string pictureAndText(std::string const& first, std::string const& picture, size_t text = 20000000)
{
    return R"({"mime":{"version":28,"subject":"Large","to":["ann@example.net"],"content":{"blocks":[)"
           R"({"type":"image","src":")" + first + R"("},{"type":"image","src":")" + picture +
           R"("},{"type":"text","content":"<p>{$a}</p>"}]}},"data":{"a":"x","s":")" + std::string(text, 'x') +
           R"("}})";
}

} // namespace RebuildBodies
