// The DKIM keys of a document: which entries can sign, the expiry read
// from integers and the four date forms (and reported when unreadable),
// the priority, the signed header names, and the list read from "dkim".

#include "dns/hostname.h"
#include "json/value.h"
#include "mime/auth/dkimkey.h"
#include "responsive/dkimkey.h"
#include "responsive/dkimkeys.h"
#include "support.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::DkimKey;
using Quillmere::Responsive::DkimKeys;
using ResponsiveTest::json;

namespace {

// A file that cannot be opened gives an empty string rather than an error here, so a missing
// fixture first shows as a key that is null in the test that uses it.
std::string fixture(std::string const& name)
{
    std::ifstream file(std::string(GLIMMERANT_FIXTURES) + "/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A key object whose members are the usable ones, changed by `extra` (JSON
// members, written after them so that they replace them).
Value entry(std::string const& extra = std::string())
{
    Value object = json(R"({"domain":"example.org","selector":"mail"})");
    // The PEM text is set as a value because its line breaks could not stand unescaped inside the
    // JSON literal above.
    object.set("key", Value(fixture("mail/rsa1024.pem")));
    if (!extra.empty()) {
        // `extra` comes without braces: `"priority":3` is parsed as {"priority":3} and its members
        // are then set one by one. This can add or replace a member but not take one away, so
        // tests of a missing member call remove() themselves.
        json("{" + extra + "}").members([&](char const* name, Value const& value) { object.set(name, value); });
    }
    return object;
}

} // namespace

TEST(DocumentDkimKey, UsableKey)
{
    DkimKey const key(entry(R"("algorithm":"sha1","headers":["From","Subject"],"priority":3)"));
    // Stops the test on a null key, since the lines below dereference it.
    ASSERT_NE(key.key(), nullptr) << key.problem();
    EXPECT_EQ(key.problem(), "");
    EXPECT_STREQ(key.key()->domain().ascii(), "example.org");
    EXPECT_EQ(key.key()->selector(), "mail");
    // The entry names "sha1", yet the key it gives signs as rsa-sha256.
    EXPECT_EQ(key.key()->algorithm(), "rsa-sha256");
    EXPECT_EQ(key.expire(), 0);
    EXPECT_EQ(key.priority(), 3);
    EXPECT_EQ(key.headerNames(), (std::vector<std::string>{"From", "Subject"}));
    std::vector<char const*> const pointers = key.headers();
    ASSERT_EQ(pointers.size(), 2u);
    EXPECT_STREQ(pointers[1], "Subject");

    // A bare base64 body is read as well.
    std::string pem = fixture("mail/rsa1024.pem");
    std::string body;
    std::istringstream lines(pem);
    for (std::string line; std::getline(lines, line);) {
        // Leaves out the BEGIN and END lines, which start with five dashes, and joins the rest
        // without line breaks, so the body becomes a single line of base64.
        if (line.rfind("-----", 0) != 0) body += line;
    }
    Value bare = entry();
    bare.set("key", Value(body));
    EXPECT_NE(DkimKey(bare).key(), nullptr);
}

TEST(DocumentDkimKey, EntriesThatCannotSign)
{
    struct Case {
        char const* label;
        Value value;
    };
    Value noSelector = entry();
    noSelector.remove("selector");
    Value numberDomain = entry(R"("domain":5)");
    Value noKey = entry();
    noKey.remove("key");
    Value shortKey = entry();
    shortKey.set("key", Value(fixture("mail/rsa512.pem")));
    // Each of the entries built from entry() has just one member missing or wrong, so its refusal
    // can only come from that member. The last two are no objects at all.
    Case const cases[] = {
        {"no selector", noSelector},
        {"domain a number", numberDomain},
        {"no key", noKey},
        {"key no key", entry(R"("key":"not a key")")},
        {"key too short", shortKey},
        {"selector outside the grammar", entry(R"("selector":"a;b=c")")},
        {"domain of one label", entry(R"("domain":"localhost")")},
        {"not an object", json(R"("example.org")")},
        {"null", Value()},
    };
    for (Case const& test : cases) {
        DkimKey const key(test.value);
        EXPECT_EQ(key.key(), nullptr) << test.label;
        // The message is the same whatever the reason, so the label is what tells the cases apart
        // when one fails.
        EXPECT_EQ(key.problem(), "Wrong DKIM key") << test.label;
        EXPECT_EQ(key.expire(), 0) << test.label;
        EXPECT_EQ(key.priority(), 0) << test.label;
        EXPECT_TRUE(key.headerNames().empty()) << test.label;
    }
}

TEST(DocumentDkimKey, Expiry)
{
    int64_t const may1 = 1714564800; // 2024-05-01 12:00:00 UTC
    struct Case {
        char const* expire;
        int64_t seconds; // -1: an unreadable expiry
    };
    // The fraction .75 is dropped, not rounded. Two-digit years fall on both sides of 2000: 24 is
    // 2024, while 99 is 1999, as 946684799 is the last second before 2000. The digits 1714564800
    // are a time as a number but unreadable as a string.
    Case const cases[] = {
        {"1714564800", may1},
        {"-5", -5},
        {"0", 0},
        {"null", 0},
        // A whole number written as a double is still a time.
        {"1714564800.0", may1},
        {R"("2024-05-01 12:00:00")", may1},
        {R"("2024-05-01 12:00:00.75")", may1},
        {R"("Wed, 01 May 2024 12:00:00 GMT")", may1},
        {R"("Wednesday, 01-May-24 12:00:00 GMT")", may1},
        {R"("Friday, 31-Dec-99 23:59:59 GMT")", 946684799},
        {R"("Wed May  1 12:00:00 2024")", may1},
        {R"("Wed May 1 12:00:00 2024")", may1},
        // Unreadable: a problem, never "now".
        {"1.5", -1},
        {"true", -1},
        {R"({"at":1})", -1},
        {R"("")", -1},
        {R"("tomorrow")", -1},
        {R"("1714564800")", -1},
        {R"("2024-05-01")", -1},
        {R"("2024-05-01 12:00:00.")", -1},
        {R"("2024-05-01 12:00:00.5e9")", -1},
        {R"("2024-05-01 12:00:00 trailing")", -1},
        {R"("Wed, 01 May 2024 12:00:00 GMT.5")", -1},
        {R"("2024-13-01 12:00:00")", -1},
    };
    for (Case const& test : cases) {
        SCOPED_TRACE(test.expire);
        // The case is pasted in as raw JSON, so its own quotes decide whether the expiry is a
        // string or a number.
        DkimKey const key(entry(std::string(R"("expire":)") + test.expire));
        // Only -1 marks an unreadable expiry; other negative times are real ones, as the case -5
        // shows.
        if (test.seconds == -1) {
            // An expiry that cannot be read takes the key away instead of leaving it without a
            // time limit.
            EXPECT_EQ(key.key(), nullptr);
            EXPECT_EQ(key.problem().rfind("Wrong DKIM key: unreadable expiry \"", 0), 0u) << key.problem();
        } else {
            // Times long past, such as -5 or the one in 1999, still give a key: reading an entry
            // does not compare its expiry with the clock.
            EXPECT_NE(key.key(), nullptr) << key.problem();
            EXPECT_EQ(key.expire(), test.seconds);
        }
    }
    // The missing member: no expiry.
    EXPECT_EQ(DkimKey(entry()).expire(), 0);
    // A NUL byte does not hide trailing bytes.
    EXPECT_FALSE(DkimKey::expiry(std::string("2024-05-01 12:00:00\0junk", 24)));
    // The same 19 characters without the NUL and "junk" are readable, so it is the 5 extra bytes,
    // counted in by the length 24, that made the text above fail.
    EXPECT_EQ(DkimKey::expiry("2024-05-01 12:00:00"), may1);
}

TEST(DocumentDkimKey, Priority)
{
    struct Case {
        char const* priority;
        int expected;
    };
    // Numbers outside the range of int stop at its ends instead of wrapping: 4294967297 is 2^32 +
    // 1, and keeping its low 32 bits would give 1. A fraction is cut off, so 2.9 gives 2, and text
    // without a number or an array gives 0.
    Case const cases[] = {
        {"5", 5},           {R"("5")", 5},      {"true", 1},     {"2.9", 2},          {"-3", -3},
        {R"("abc")", 0},    {"null", 0},        {"[7]", 0},      {"4294967297", INT_MAX},
        {"-4294967297", INT_MIN}, {R"("4294967297")", INT_MAX},
    };
    for (Case const& test : cases) {
        DkimKey const key(entry(std::string(R"("priority":)") + test.priority));
        EXPECT_EQ(key.priority(), test.expected) << test.priority;
    }
}

TEST(DocumentDkimKey, HeaderNames)
{
    struct Case {
        char const* headers;
        std::vector<std::string> names; // with `problem` empty
        char const* problem;
    };
    // In a list, null is skipped and 5 becomes the text "5"; a value that is no list gives no
    // names and no problem. One invalid name refuses the whole key, even beside a valid one like
    // "To". The JSON escapes \r\n become real control bytes, which the problem shows as \x0d\x0a.
    Case const cases[] = {
        {R"(["From",null,5])", {"From", "5"}, ""},
        {R"("From")", {}, ""},
        {R"([])", {}, ""},
        {R"(["X-Campaign","list-id"])", {"X-Campaign", "list-id"}, ""},
        // Names that would break the signature's h= list, or a header.
        {R"(["Subject: x"])", {}, R"(Wrong DKIM key: invalid header name "Subject: x")"},
        {R"(["To","X\r\nY"])", {}, R"(Wrong DKIM key: invalid header name "X\x0d\x0aY")"},
        {R"([""])", {}, R"(Wrong DKIM key: invalid header name "")"},
        {R"([{}])", {}, R"(Wrong DKIM key: invalid header name "{ }")"},
    };
    for (Case const& test : cases) {
        DkimKey const key(entry(std::string(R"("headers":)") + test.headers));
        EXPECT_EQ(key.problem(), test.problem) << test.headers;
        if (*test.problem == '\0') {
            EXPECT_NE(key.key(), nullptr) << test.headers;
            EXPECT_EQ(key.headerNames(), test.names) << test.headers;
        } else {
            EXPECT_EQ(key.key(), nullptr) << test.headers;
        }
    }
}

TEST(DocumentDkimKey, KeysAreProvenOnce)
{
    // Compared below by address. This key lives to the end of the test, so a key made later cannot
    // happen to get the same address.
    DkimKey const key(entry());
    DkimKey const copy = key;
    EXPECT_EQ(copy.key(), key.key());
    // The same texts read again, as with the next request of a sender,
    // find the key proven before; any text that differs makes a new one.
    EXPECT_EQ(DkimKey(entry(R"("priority":4)")).key(), key.key());
    EXPECT_NE(DkimKey(entry(R"("selector":"other")")).key(), key.key());
    EXPECT_NE(DkimKey(entry(R"("domain":"example.net")")).key(), key.key());
    // Kept in a variable so that its key is still alive when the same entry is read again below.
    // Both algorithms sign as rsa-sha256, but the differing text alone makes a separate key.
    DkimKey const sha1(entry(R"("algorithm":"sha1")"));
    EXPECT_NE(sha1.key(), key.key());
    EXPECT_EQ(DkimKey(entry(R"("algorithm":"sha1")")).key(), sha1.key());
    EXPECT_STREQ(DkimKey(entry(R"("domain":"example.net")")).key()->domain().ascii(), "example.net");
    // Another key's text under the same names never finds this key.
    Value other = entry();
    other.set("key", Value(fixture("openssl/rsa2048.pem")));
    DkimKey const second(other);
    // A null key would also differ from the first one and let the next check pass for the wrong
    // reason.
    ASSERT_NE(second.key(), nullptr) << second.problem();
    EXPECT_NE(second.key(), key.key());
    EXPECT_EQ(DkimKey(other).key(), second.key());
}

TEST(DocumentDkimKeys, FromTheDkimMember)
{
    Value const one = entry();
    Value two = Value::newArray();
    two.append(entry());
    two.append(Value("not a key"));
    Value const empty = Value::newArray();

    // A single object counts as a list of one.
    EXPECT_EQ(DkimKeys(one).size(), 1u);
    DkimKeys const keys(two);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys.keys()[0].key(), nullptr);
    // An entry of another form stays, unable to sign.
    EXPECT_EQ(keys.keys()[1].key(), nullptr);
    EXPECT_EQ(keys.keys()[1].problem(), "Wrong DKIM key");
    // Text that is the whole member gives no keys, whereas the same kind of text inside a list
    // above keeps its place as an entry that cannot sign.
    for (Value const& none : {Value("text"), Value(), Value(int64_t(5)), empty}) {
        EXPECT_EQ(DkimKeys(none).size(), 0u) << none.json();
    }
}
