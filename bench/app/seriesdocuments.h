#pragma once

// The two ordinary requests the load series sends (seriesbench.cpp), for
// whoever else measures what an ordinary request costs:
//   - example(): the example welcome mail (examples/document.json with
//     examples/data.json), eight blocks;
//   - heavy(): a newsletter as one goes out at volume, two dozen stories,
//     each the example's run of blocks (a heading, a paragraph, two columns,
//     a spacer, a button, a separator) with a text and a link of its own,
//     and the example's follow and unsubscribe blocks at the end: 146
//     blocks, some 30 KB of JSON.
// Nothing to download in either. `examples` is the folder of the examples.

#include <fstream>
#include <iterator>
#include <string>

namespace SeriesDocuments {

// The whole content of `path`, empty when it cannot be read.
inline std::string read(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline std::string example(std::string const& examples)
{
    return R"({"mime":)" + read(examples + "/document.json") + R"(,"data":)" + read(examples + "/data.json") + "}";
}

// The blocks of story `number` of the heavy newsletter.
inline std::string story(int number)
{
    std::string const n = std::to_string(number);
    return R"({"type":"heading","content":"News )" + n + R"(: the harbour this week, {$name}"},)"
           R"({"type":"text","content":"<p>The boats of the <b>Harbour Shop</b> were out again this week, and )"
           R"(here is what they brought back. Story )" +
           n +
           R"( tells of the catch, the weather on the water and the plans for the weekend, with a word from )"
           R"(the crew and the times of the tours.</p>"},)"
           R"({"type":"columns","columns":[)"
           R"({"blocks":[{"type":"text","content":"<p><b>Fresh fish</b><br/>Every morning at six, lot )" +
           n + R"(.</p>"}]},)"
           R"({"blocks":[{"type":"text","content":"<p><b>Boat tours</b><br/>Daily from pier )" + n +
           R"(.</p>"}]}]},)"
           R"({"type":"spacer","height":20},)"
           R"({"type":"button","label":"Read story )" +
           n + R"(","link":{"url":"https://www.example.org/news/)" + n + R"(?who={$email}"}},)"
           R"({"type":"separator","color":"#cccccc","height":1})";
}

inline std::string heavy(std::string const& examples)
{
    std::string blocks;
    for (int number = 1; number <= 24; ++number) blocks += story(number) + ",";
    blocks += R"({"type":"follow","platforms":{"twitter":"harbourshop","facebook":"harbourshop"}},)"
              R"({"type":"unsubscribe","label":"Unsubscribe",)"
              R"("link":{"url":"https://www.example.org/unsubscribe?who={$email}"}})";
    return R"({"mime":{"subject":"Harbour news for {$name}",)"
           R"("from":{"name":"Harbour Shop","address":"shop@example.org"},)"
           R"("to":[{"name":"{$name}","address":"{$email}"}],)"
           R"("text":"Dear {$name},\n\nthe harbour news of this week.\n\nhttps://www.example.org/news",)"
           R"("content":{"blocks":[)" +
           blocks + R"(]}},"data":)" + read(examples + "/data.json") + "}";
}

} // namespace SeriesDocuments
