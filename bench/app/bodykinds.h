#pragma once

// Request bodies of one kind of JSON value each, as large as a request may
// bring (about a million values, or a string of tens of MB), for measuring
// what a request of each kind holds in the daemon against what admission
// charges it (bench/app/chargebench.cpp measures, tests/app/admissiontest.cpp
// holds the charge to the measurement). A kind stands as an ordinary member
// of the request ("pad"), in its "data", or, for blocks, in its document.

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
inline std::string spacers(Where) { return document(list(R"({"type":"spacer","height":4})", 50000)); }
inline std::string texts(Where)
{
    return document(list(R"({"type":"text","content":"<p>Hello {$name}, this is a line of text.</p>"})", 20000));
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
    };
    return kinds;
}

inline char const* name(Where where)
{
    return where == Where::member ? "member" : where == Where::data ? "data" : "document";
}

} // namespace BodyKinds
