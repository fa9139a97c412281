#pragma once

// Request bodies of one kind of JSON value each, as large as a request may
// bring (about a million values, or a string of tens of MB), for measuring
// what a request of each kind holds in the daemon against what admission
// charges it (bench/app/chargebench.cpp measures, tests/app/admissiontest.cpp
// holds the charge to the measurement). A kind stands as an ordinary member
// of the request ("pad"), in its "data", or, for blocks, in its document.

#include <cstdint>
#include <string>
#include <vector>

namespace BodyKinds {

// Where a kind's values stand in the request.
enum class Where { member, data, document };

struct Kind {
    // A short name, and where it stands.
    char const* name;
    Where where;
    // The body of the request.
    std::string (*body)(Where where);
};

namespace Internal {

// `count` copies of `piece`, separated by commas.
inline std::string list(std::string const& piece, size_t count)
{
    std::string text;
    text.reserve(count * (piece.size() + 1));
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += piece;
    }
    return text;
}

// A request of a small document with `value` as its member "pad" or in its
// "data".
inline std::string around(std::string const& value, Where where)
{
    std::string const mime = R"({"subject":"Kinds","to":["ann@example.net"],"content":{"blocks":[)"
                             R"({"type":"text","content":"<p>Hello {$name}</p>"}]}})";
    if (where == Where::data) return R"({"mime":)" + mime + R"(,"data":{"name":"Ann","x":)" + value + "}}";
    return R"({"mime":)" + mime + R"(,"data":{"name":"Ann"},"pad":)" + value + "}";
}

// A request whose document holds `blocks`.
inline std::string document(std::string const& blocks)
{
    return R"({"mime":{"subject":"Kinds","to":["ann@example.net"],"content":{"blocks":[)" + blocks +
           R"(]}},"data":{"name":"Ann"}})";
}

// `count` copies of `piece` in an array.
inline std::string array(std::string const& piece, size_t count)
{
    std::string text = "[";
    text += list(piece, count);
    text += ']';
    return text;
}

inline std::string zeros(Where where) { return around(array("0", 900000), where); }
inline std::string strings(Where where) { return around(array("\"abc\"", 900000), where); }
inline std::string plain(Where where) { return around("\"" + std::string(60000000, 'x') + "\"", where); }
inline std::string escapes(Where where)
{
    std::string text = "\"";
    text.reserve(60000002);
    for (int i = 0; i < 30000000; ++i) text += "\\n";
    return around(text + "\"", where);
}
inline std::string numbers(Where where)
{
    std::string digits;
    for (int i = 0; i < 11; ++i) digits += "1234567890";
    return around(array("0." + digits + "e-300", 400000), where);
}
inline std::string arrays(Where where) { return around(array("[]", 999000), where); }
inline std::string deep(Where where)
{
    std::string const one = std::string(990, '[') + std::string(990, ']');
    return around(array(one, 999), where);
}
inline std::string objects(Where where) { return around(array("{\"a\":1}", 400000), where); }
inline std::string wide(Where where)
{
    std::string members;
    for (int i = 0; i < 20000; ++i) {
        if (i > 0) members += ',';
        members += "\"member" + std::to_string(100000 + i) + "\":" + std::to_string(i);
    }
    return around("{" + members + "}", where);
}
inline std::string empties(Where where) { return around(array("{}", 999000), where); }
inline std::string emptyWide(Where where)
{
    std::string members;
    for (int i = 0; i < 20000; ++i) {
        if (i > 0) members += ',';
        members += "\"member" + std::to_string(100000 + i) + "\":{}";
    }
    return around("{" + members + "}", where);
}
inline std::string spacers(Where) { return document(list(R"({"type":"spacer","height":4})", 50000)); }
inline std::string texts(Where)
{
    return document(list(R"({"type":"text","content":"<p>Hello {$name}, this is a line of text.</p>"})", 20000));
}

// A request of a document of `version` with `members` (the document's
// own, each followed by a comma) and `blocks`, and `data`.
inline std::string request(int version, std::string const& members, std::string const& blocks,
                           std::string const& data)
{
    return R"({"mime":{"version":)" + std::to_string(version) + R"(,"subject":"Kinds","to":["ann@example.net"],)" +
           members + R"("content":{"blocks":[)" + blocks + R"(]}},"data":)" + data + "}";
}

// Markup: one html block of 124,000 elements "<b>x</b>" (1 MB), read by
// the current version's parser and by version 20's.
inline std::string markup(int version)
{
    std::string html;
    html.reserve(124000 * 8);
    for (int i = 0; i < 124000; ++i) html += "<b>x</b>";
    return request(version, "", R"({"type":"html","content":")" + html + R"("})", R"({"name":"Ann"})");
}
inline std::string html(Where) { return markup(28); }
inline std::string html20(Where) { return markup(20); }
// Attributes: one html block of 40,000 elements of three attributes each.
inline std::string attributes(Where)
{
    std::string html;
    for (int i = 0; i < 40000; ++i) html += R"(<i class=\"a\" id=\"b\" title=\"c\">x</i>)";
    return request(28, "", R"({"type":"html","content":")" + html + R"("})", R"({"name":"Ann"})");
}
// One value of 1 MB written 3 * `each` times: `each` times in the text
// alternative, a heading and a button.
inline std::string repeatedOf(int each)
{
    std::string value;
    value.reserve(1000000);
    while (value.size() < 1000000) value += "lorem ipsum ";
    value.resize(1000000);
    std::string names;
    for (int i = 0; i < each; ++i) names += "{$v} ";
    return request(28, R"("text":")" + names + R"(",)",
                   R"({"type":"heading","content":")" + names + R"("},{"type":"button","label":")" + names +
                       R"(","link":{"url":"https://www.example.org/"}})",
                   R"({"name":"Ann","v":")" + value + R"("})");
}
// Thirty times: its message (some 90 MB) still fits in an answer the
// broker takes (128 MiB).
inline std::string repeated(Where) { return repeatedOf(10); }
// A file of 30 MB inline, as base64 (40 MB).
inline std::string attachment(Where)
{
    static char const digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data;
    data.resize(40000000);
    uint32_t state = 12345;
    for (char& c : data) {
        state = state * 1103515245 + 12345;
        c = digits[(state >> 16) & 63];
    }
    return request(28,
                   R"("attachments":[{"name":"file.bin","type":"application/octet-stream","data":")" + data + R"("}],)",
                   R"({"type":"text","content":"<p>Attached.</p>"})", R"({"name":"Ann"})");
}
// `count` text blocks that each write one value of 5 KB.
inline std::string valuesOf(size_t count)
{
    return request(28, "", list(R"({"type":"text","content":"<p>{$v}</p>"})", count),
                   R"({"name":"Ann","v":")" + std::string(5000, 'v') + R"("})");
}
// Eight thousand: the message of twenty thousand (some 200 MB) is more
// than an answer the broker takes.
inline std::string values(Where) { return valuesOf(8000); }
// A template loop writing "<b>x</b>" for each of 124,000 list items.
inline std::string loop(Where)
{
    return request(28, "", R"({"type":"html","content":"{foreach $items as $item}<b>x</b>{/foreach}"})",
                   R"({"name":"Ann","items":)" + array("1", 124000) + "}");
}

} // namespace Internal

// Every kind, where it is measured.
inline std::vector<Kind> const& all()
{
    using namespace Internal;
    static std::vector<Kind> const kinds = {
        {"zeros", Where::member, zeros},     {"zeros", Where::data, zeros},
        {"strings", Where::member, strings}, {"strings", Where::data, strings},
        {"plain", Where::member, plain},     {"plain", Where::data, plain},
        {"escapes", Where::member, escapes}, {"escapes", Where::data, escapes},
        {"numbers", Where::member, numbers}, {"numbers", Where::data, numbers},
        {"arrays", Where::member, arrays},   {"arrays", Where::data, arrays},
        {"deep", Where::member, deep},       {"objects", Where::member, objects},
        {"objects", Where::data, objects},   {"wide", Where::member, wide},
        {"wide", Where::data, wide},         {"spacers", Where::document, spacers},
        {"texts", Where::document, texts},
        {"empties", Where::member, empties}, {"empties", Where::data, empties},
        {"emptywide", Where::member, emptyWide}, {"emptywide", Where::data, emptyWide},
        {"html", Where::document, html},     {"html20", Where::document, html20},
        {"attributes", Where::document, attributes},
        {"repeated", Where::document, repeated},
        {"attachment", Where::document, attachment},
        {"values", Where::document, values},
        {"loop", Where::document, loop},
    };
    return kinds;
}

inline char const* name(Where where)
{
    return where == Where::member ? "member" : where == Where::data ? "data" : "document";
}

} // namespace BodyKinds
