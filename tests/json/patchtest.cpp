// JSON Patch (RFC 6902): the RFC's own examples, reading patch documents,
// and the rules that keep a document whole: all or nothing, deep copies, no
// move into itself, no index that wraps, no array grown without bound.

#include "json/parsed.h"
#include "json/patch.h"
#include "json/pointer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Quillmere::JSON::Parsed;
using Quillmere::JSON::Patch;
using Quillmere::JSON::Pointer;
using Quillmere::JSON::Value;

namespace {

// Applies JSON patches to small documents parsed from text and compares what comes out. Tables of
// cases go through check(), which compares values; patched() returns text instead, for tests that
// pin the exact output or error message. Both apply the patch in place and, when a
// std::runtime_error comes out, compare the document with a fresh parse of its text, so an
// expected failure also shows that nothing changed. The last tests look inside a Patch through
// operations() and at the messages its constructor throws.
Value parse(std::string const& text)
{
    return Parsed(text).value();
}

// Applies the patch text to the document text: the resulting document as
// compact JSON, or "error: " and the message.
std::string patched(std::string const& document, std::string const& patch)
{
    // Parsed outside the try, so a document that cannot be read fails the test instead of coming
    // back as an "error: " result.
    Value value = parse(document);
    try {
        // Reading the patch and applying it share one try; only the message tells them apart,
        // "Invalid JSON patch: ..." for the first and "JSON patch operation N ..." for the second.
        value.apply(Patch(parse(patch)));
    } catch (std::runtime_error const& error) {
        // The document is as it was.
        EXPECT_TRUE(value.equals(parse(document))) << value.json();
        // The EXPECT above does not return, so the caller still gets the message and can report a
        // mismatch of its own.
        return std::string("error: ") + error.what();
    }
    // Callers compare this text byte for byte, so their expected strings carry the blanks inside
    // braces and brackets and the members in their stored order.
    return value.json();
}

// A null `expected` means failure, which differs from a document that is JSON null; that would be
// the text "null".
struct Case {
    char const* name;
    char const* document;
    char const* patch;
    char const* expected; // a document, or null for a patch that fails
};

void check(Case const& test)
{
    // All cases fail on the same lines below, so the name is what tells which row went wrong.
    SCOPED_TRACE(test.name);
    Value document = parse(test.document);
    try {
        document.apply(Patch(parse(test.patch)));
        if (test.expected == nullptr) ADD_FAILURE() << "applied: " << document.json();
        else EXPECT_TRUE(document.equals(parse(test.expected))) << document.json();
    } catch (std::runtime_error const& error) {
        // An error is a failure of the test only where a document was expected; the comparison
        // below runs in both cases.
        if (test.expected != nullptr) ADD_FAILURE() << error.what();
        EXPECT_TRUE(document.equals(parse(test.document))) << document.json();
    }
}

// RFC 6902, appendix A.
TEST(Patch, ExamplesOfTheRfc)
{
    // A.7 shows that a move's target index counts after the removal: without "grass" the array is
    // ["all","cows","eat"], and index 3, now its size, appends. In A.14 "/~01" names the member
    // "~1" with value 10; unescaping in the wrong order would give "/" and find 9. A.11 has an
    // unknown member, which is ignored.
    Case const cases[] = {
        {"A.1", R"({"foo":"bar"})", R"([{"op":"add","path":"/baz","value":"qux"}])", R"({"baz":"qux","foo":"bar"})"},
        {"A.2", R"({"foo":["bar","baz"]})", R"([{"op":"add","path":"/foo/1","value":"qux"}])",
         R"({"foo":["bar","qux","baz"]})"},
        {"A.3", R"({"baz":"qux","foo":"bar"})", R"([{"op":"remove","path":"/baz"}])", R"({"foo":"bar"})"},
        {"A.4", R"({"foo":["bar","qux","baz"]})", R"([{"op":"remove","path":"/foo/1"}])", R"({"foo":["bar","baz"]})"},
        {"A.5", R"({"baz":"qux","foo":"bar"})", R"([{"op":"replace","path":"/baz","value":"boo"}])",
         R"({"baz":"boo","foo":"bar"})"},
        {"A.6", R"({"foo":{"bar":"baz","waldo":"fred"},"qux":{"corge":"grault"}})",
         R"([{"op":"move","from":"/foo/waldo","path":"/qux/thud"}])",
         R"({"foo":{"bar":"baz"},"qux":{"corge":"grault","thud":"fred"}})"},
        {"A.7", R"({"foo":["all","grass","cows","eat"]})", R"([{"op":"move","from":"/foo/1","path":"/foo/3"}])",
         R"({"foo":["all","cows","eat","grass"]})"},
        {"A.8", R"({"baz":"qux","foo":["a",2,"c"]})",
         R"([{"op":"test","path":"/baz","value":"qux"},{"op":"test","path":"/foo/1","value":2}])",
         R"({"baz":"qux","foo":["a",2,"c"]})"},
        {"A.9", R"({"baz":"qux"})", R"([{"op":"test","path":"/baz","value":"bar"}])", nullptr},
        {"A.10", R"({"foo":"bar"})", R"([{"op":"add","path":"/child","value":{"grandchild":{}}}])",
         R"({"foo":"bar","child":{"grandchild":{}}})"},
        {"A.11", R"({"foo":"bar"})", R"([{"op":"add","path":"/baz","value":"qux","xyz":123}])",
         R"({"foo":"bar","baz":"qux"})"},
        {"A.12", R"({"foo":"bar"})", R"([{"op":"add","path":"/baz/bat","value":"qux"}])", nullptr},
        {"A.14", R"({"/":9,"~1":10})", R"([{"op":"test","path":"/~01","value":10}])", R"({"/":9,"~1":10})"},
        {"A.15", R"({"/":9,"~1":10})", R"([{"op":"test","path":"/~01","value":"10"}])", nullptr},
        {"A.16", R"({"foo":["bar"]})", R"([{"op":"add","path":"/foo/-","value":["abc","def"]}])",
         R"({"foo":["bar",["abc","def"]]})"},
    };
    for (Case const& test : cases) check(test);
}

TEST(Patch, OperationsAtTheirLimits)
{
    // An index equal to the size appends, so 1 is taken for [1] and refused for []. Value::set()
    // fills such gaps with nulls, so it cannot stand in for the patch's add. Cut to 32 bits,
    // 4294967296 would become 0 and 4294967297 would become 1, both valid places in [1,2]; the
    // rows expect refusal instead.
    Case const cases[] = {
        // The whole document.
        {"replace root", R"({"a":1})", R"([{"op":"replace","path":"","value":[1]}])", "[1]"},
        {"add root", R"({"a":1})", R"([{"op":"add","path":"","value":"x"}])", R"("x")"},
        {"remove root", R"({"a":1})", R"([{"op":"remove","path":""}])", nullptr},
        {"move root away", R"({"a":1})", R"([{"op":"move","from":"","path":"/b"}])", nullptr},
        {"move to root", R"({"a":{"b":1}})", R"([{"op":"move","from":"/a","path":""}])", R"({"b":1})"},
        {"move onto itself", R"({"a":{"b":1}})", R"([{"op":"move","from":"/a","path":"/a"}])", R"({"a":{"b":1}})"},
        // Targets that must exist, and "-" only where an element is added.
        {"replace missing member", R"({"a":1})", R"([{"op":"replace","path":"/b","value":2}])", nullptr},
        {"remove missing member", R"({"a":1})", R"([{"op":"remove","path":"/b"}])", nullptr},
        {"replace past end", R"({"a":[1]})", R"([{"op":"replace","path":"/a/1","value":2}])", nullptr},
        {"remove end", R"({"a":[1]})", R"([{"op":"remove","path":"/a/-"}])", nullptr},
        {"replace end", R"({"a":[1]})", R"([{"op":"replace","path":"/a/-","value":2}])", nullptr},
        {"test end", R"({"a":[1]})", R"([{"op":"test","path":"/a/-","value":1}])", nullptr},
        {"copy from end", R"({"a":[1]})", R"([{"op":"copy","from":"/a/-","path":"/b"}])", nullptr},
        {"add at size", R"({"a":[1]})", R"([{"op":"add","path":"/a/1","value":2}])", R"({"a":[1,2]})"},
        {"add member to array", R"({"a":[1]})", R"([{"op":"add","path":"/a/x","value":2}])", nullptr},
        {"add below scalar", R"({"a":1})", R"([{"op":"add","path":"/a/x","value":2}])", nullptr},
        {"add below null", R"({"a":null})", R"([{"op":"add","path":"/a/x","value":2}])", nullptr},
        // Indexes in their strict form, never wrapped, never far past the end.
        {"leading zero", R"({"a":[1,2]})", R"([{"op":"add","path":"/a/01","value":0}])", nullptr},
        {"negative", R"({"a":[1,2]})", R"([{"op":"remove","path":"/a/-1"}])", nullptr},
        {"empty token", R"({"a":[1,2]})", R"([{"op":"replace","path":"/a/","value":0}])", nullptr},
        {"2 to the 32", R"({"a":[1,2]})", R"([{"op":"add","path":"/a/4294967296","value":0}])", nullptr},
        {"2 to the 32 plus 1", R"({"a":[1,2]})", R"([{"op":"remove","path":"/a/4294967297"}])", nullptr},
        {"far past the end", R"({"a":[]})", R"([{"op":"add","path":"/a/100000000","value":0}])", nullptr},
        {"just past the end", R"({"a":[]})", R"([{"op":"add","path":"/a/1","value":0}])", nullptr},
        // Numbers compare by value; other types do not mix.
        {"1 is 1.0", R"({"n":1,"d":[2.0,{"x":3}]})",
         R"([{"op":"test","path":"/n","value":1.0},{"op":"test","path":"/d","value":[2,{"x":3.0}]}])",
         R"({"n":1,"d":[2.0,{"x":3}]})"},
        {"1 is not 1.5", R"({"n":1})", R"([{"op":"test","path":"/n","value":1.5}])", nullptr},
        {"1 is not true", R"({"n":1})", R"([{"op":"test","path":"/n","value":true}])", nullptr},
        {"null is there", R"({"n":null})", R"([{"op":"test","path":"/n","value":null}])", R"({"n":null})"},
        {"missing is not null", R"({})", R"([{"op":"test","path":"/n","value":null}])", nullptr},
        {"objects in any order", R"({"o":{"a":1,"b":2}})", R"([{"op":"test","path":"/o","value":{"b":2,"a":1}}])",
         R"({"o":{"a":1,"b":2}})"},
        {"object with more", R"({"o":{"a":1,"b":2}})", R"([{"op":"test","path":"/o","value":{"a":1}}])", nullptr},
    };
    for (Case const& test : cases) check(test);
}

// A patch applies whole or not at all; a test sees what the operations
// before it did.
TEST(Patch, AllOrNothing)
{
    char const* const document = R"({"list":[1,2],"o":{"k":"v"}})";
    // The first two operations can succeed by themselves, so the failure of the third must undo
    // both. Operations are numbered from 0 in the message.
    EXPECT_EQ(patched(document, R"([{"op":"add","path":"/x","value":1},{"op":"remove","path":"/list/0"},
                                   {"op":"remove","path":"/missing"}])"),
              "error: JSON patch operation 2 (remove /missing) failed");
    // The document as given holds exactly this value at /o; the test fails because the move before
    // it has taken /o away.
    EXPECT_EQ(patched(document, R"([{"op":"add","path":"/list/-","value":3},{"op":"move","from":"/o","path":"/p"},
                                   {"op":"test","path":"/o","value":{"k":"v"}}])"),
              "error: JSON patch operation 2 (test /o) failed");
    // /list/2 exists only once the add has made the list [1,2,3], so this passes only if the test
    // reads the changed document.
    EXPECT_EQ(patched(document, R"([{"op":"add","path":"/list/-","value":3},{"op":"test","path":"/list/2","value":3},
                                   {"op":"move","from":"/o/k","path":"/o/m"}])"),
              R"({ "list": [ 1, 2, 3 ], "o": { "m": "v" } })");
    // A move whose target cannot take the value leaves it where it was.
    Value single = parse(R"({"a":[1,2,3]})");
    // Called directly, move() reports failure by returning false instead of throwing. Taking the 2
    // out before finding that /missing does not exist would lose it or require putting it back at
    // index 1.
    EXPECT_FALSE(single.move(Pointer("/a/1"), Pointer("/missing/x")));
    EXPECT_TRUE(single.equals(parse(R"({"a":[1,2,3]})"))) << single.json();
}

// In the refused move, /a/b exists beforehand, so the target's parent is not what the given
// document lacks. For "/ab/x" the check has to compare whole tokens, "a" with "ab", since as text
// "/a" does begin it.
TEST(Patch, CopiesAreDeepAndNothingMovesIntoItself)
{
    // A copy into the source's own subtree is a copy of the subtree as it
    // was (shared, the document would contain itself and never end).
    EXPECT_EQ(patched(R"({"a":{"b":1}})", R"([{"op":"copy","from":"/a","path":"/a/c"}])"),
              R"({ "a": { "b": 1, "c": { "b": 1 } } })");
    // The copy is a value of its own.
    EXPECT_EQ(patched(R"({"a":{"b":1}})", R"([{"op":"copy","from":"/a","path":"/c"},
                                              {"op":"replace","path":"/c/b","value":2}])"),
              R"({ "a": { "b": 1 }, "c": { "b": 2 } })");
    // A location cannot move into one of its children.
    EXPECT_EQ(patched(R"({"a":{"b":{}}})", R"([{"op":"move","from":"/a","path":"/a/b/c"}])"),
              "error: JSON patch operation 0 (move /a/b/c) failed");
    // A location that only begins with the same letters is no child.
    EXPECT_EQ(patched(R"({"a":{"b":1},"ab":{}})", R"([{"op":"move","from":"/a","path":"/ab/x"}])"),
              R"({ "ab": { "x": { "b": 1 } } })");
}

// The values of a patch are copied in: applying the patch again, or editing
// the document, leaves the patch as it was.
TEST(Patch, ValuesAreCopiedIn)
{
    // The second operation appends to the array that the first one brings in, so a shared value
    // would show up as a change inside the patch itself.
    Patch const patch(parse(R"([{"op":"add","path":"/x","value":{"k":[]}},{"op":"add","path":"/x/k/-","value":1}])"));
    // One round would not be enough: with a shared array, the first round gives [1] as expected
    // and the second gives [1,1].
    for (int round = 0; round < 2; ++round) {
        Value document = Value::newObject();
        document.apply(patch);
        EXPECT_EQ(std::string(document.json()), R"({ "x": { "k": [ 1 ] } })");
    }
    // Looks at the patch directly: its array must still be empty after both rounds.
    EXPECT_EQ(std::string(patch.operations()[0].value.json()), R"({ "k": [ ] })");
}

TEST(Patch, ReadingPatchDocuments)
{
    Patch const patch(parse(R"([{"op":"add","path":"/a~1b","value":null},{"op":"move","from":"/x","path":""},
                                {"op":"test","path":"/","value":[1]}])"));
    // An ASSERT, because the lines below index operations up to 2 and must not run on a shorter
    // list.
    ASSERT_EQ(patch.size(), 3U);
    EXPECT_EQ(patch.operations()[0].kind, Patch::Kind::add);
    // The escaped slash does not split the path: "/a~1b" is one part, already unescaped in
    // token().
    EXPECT_EQ(patch.operations()[0].path.parts()[0].token(), "a/b");
    // A "value" of null counts as given; leaving the member out is an error, as the table below
    // shows.
    EXPECT_TRUE(patch.operations()[0].value.isNull());
    EXPECT_EQ(patch.operations()[1].kind, Patch::Kind::move);
    EXPECT_EQ(patch.operations()[1].from.text(), "/x");
    // An empty path is valid and stands for the whole document, unlike "/", which names the member
    // with the empty name.
    EXPECT_TRUE(patch.operations()[1].path.empty());
    // Compares the kind's number, so renumbering the enumerators breaks this line even if patches
    // are still read correctly.
    EXPECT_EQ(static_cast<int>(patch.operations()[2].kind), 5);

    struct Failure {
        char const* patch;
        char const* message;
    };
    // The index in a message is that of the offending operation: in the "delete" row operation 0
    // is valid, so 1 is reported. Op names are matched by exact case, so "Add" is unknown. A bad
    // pointer's own message follows the name of the member that held it.
    Failure const failures[] = {
        {R"({"op":"add"})", "Invalid JSON patch: not an array"},
        {R"([1])", "Invalid JSON patch: operation 0: not an object"},
        {R"([{"path":"/a"}])", "Invalid JSON patch: operation 0: no \"op\" text"},
        {R"([{"op":"add","path":"/a","value":1},{"op":"delete","path":"/a"}])",
         "Invalid JSON patch: operation 1: unknown op"},
        {R"([{"op":"Add","path":"/a","value":1}])", "Invalid JSON patch: operation 0: unknown op"},
        {R"([{"op":"remove"}])", "Invalid JSON patch: operation 0: no \"path\""},
        {R"([{"op":"remove","path":1}])", "Invalid JSON patch: operation 0: \"path\" is no string"},
        {R"([{"op":"remove","path":"a"}])", "Invalid JSON patch: operation 0: \"path\": Invalid JSON pointer"},
        {R"([{"op":"copy","path":"/a"}])", "Invalid JSON patch: operation 0: no \"from\""},
        {R"([{"op":"move","path":"/a","from":"/~2"}])", "Invalid JSON patch: operation 0: \"from\": Invalid JSON pointer"},
        {R"([{"op":"add","path":"/a"}])", "Invalid JSON patch: operation 0: no \"value\""},
        {R"([{"op":"test","path":"/a"}])", "Invalid JSON patch: operation 0: no \"value\""},
    };
    for (Failure const& failure : failures) {
        SCOPED_TRACE(failure.patch);
        try {
            // Only constructs the patch, with no document involved: these errors must be found
            // while reading, before there is anything to apply.
            Patch read(parse(failure.patch));
            ADD_FAILURE() << "read";
        } catch (std::runtime_error const& error) {
            // Compares the whole text, so rewording a message in the patch reader means changing
            // its row here too.
            EXPECT_STREQ(error.what(), failure.message);
        }
    }
}

} // namespace
