/*
 * Builds one large JSON request body in memory on the first call and gives every caller a
 * reference to that same string.
 */
#include "blocksrequest.h"

std::string const& blocksRequest()
{
    // The lambda runs only when the static is initialised, so later calls cost no more than
    // returning the reference.
    static std::string const text = [] {
        std::string list;
        for (int i = 0; i < 10000; ++i) {
            if (i > 0) list += ',';
            std::string const n = std::to_string(i);
            // The four kinds take turns, 2,500 blocks of each: block 6 gives 6 % 4 = 2, a button
            // whose link ends in 6.
            switch (i % 4) {
            case 0: list += R"({"type":"text","content":"<p>Paragraph )" + n + R"( for {$name}</p>"})"; break;
            case 1:
                list += R"({"type":"image","src":"https://img.example.org/)" + n +
                        R"(.png","width":"560px","alt":"Picture"})";
                break;
            case 2:
                list += R"({"type":"button","label":"Buy","link":{"url":"https://shop.example.org/)" + n +
                        R"("},"style":{"color":"#ffffff","background":"#ff0000"}})";
                break;
            default:
                list += R"({"type":"columns","columns":[{"blocks":[{"type":"text","content":"Left"}]},)"
                        R"({"blocks":[{"type":"text","content":"Right"}]}]})";
            }
        }
        return R"({"mime":{"subject":"Hello {$name}","from":"shop@example.org","to":["{$email}"],)"
               R"("content":{"blocks":[)" +
               list + R"(]}},"data":{"name":"Ann","email":"ann@example.net"}})";
    }();
    return text;
}
