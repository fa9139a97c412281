// The settings of a document: the version and what it selects, the members
// read under their camelCase or hyphenated names, the document personalised
// back into JSON, and the extra header fields, which never carry a line
// break and never replace a field the message writes itself.

#include "json/value.h"
#include "karvolin/data.h"
#include "karvolin/variantvalue.h"
#include "responsive/documentsettings.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::DocumentSettings;
using ResponsiveTest::json;

namespace {

// The values the templates below are rendered with. "id" is a number, to show that it comes out as
// the text "7", and "broken" carries a CR LF that would start a Bcc field of its own if it reached
// a header. No variable "missing" is assigned; the tests that render {$missing} to nothing depend
// on that.
Karvolin::Data recipient()
{
    Karvolin::Data data;
    data.assign("first", Karvolin::VariantValue("Ann"));
    data.assign("mail", Karvolin::VariantValue("ann@example.org"));
    data.assign("id", Karvolin::VariantValue(7L));
    data.assign("broken", Karvolin::VariantValue("a\r\nBcc: eve@example.net"));
    return data;
}

// The parsed value is a temporary, while the settings made from it are used long after this call
// returns.
DocumentSettings settings(std::string const& text)
{
    return DocumentSettings(json(text));
}

} // namespace

TEST(DocumentSettings, Version)
{
    struct Case {
        char const* document;
        uint64_t version;
        int64_t syntax;
    };
    // A missing version counts as 28. Other types are converted: the string "19" is read as a
    // number, true gives 1, 22.9 is cut to 22, and null or "x" gives 0. The syntax changes between
    // 22 and 23, hence a case on either side.
    Case const cases[] = {
        {R"({})", 28, 2},
        {R"({"version":"19"})", 19, 1},
        {R"({"version":true})", 1, 1},
        {R"({"version":22.9})", 22, 1},
        {R"({"version":23})", 23, 2},
        // Unsigned: a negative version is above every threshold.
        {R"({"version":-1})", UINT64_MAX, 2},
        {R"({"version":null})", 0, 1},
        {R"({"version":"x"})", 0, 1},
    };
    Karvolin::Data const data = recipient();
    for (Case const& test : cases) {
        SCOPED_TRACE(test.document);
        DocumentSettings const read = settings(test.document);
        EXPECT_EQ(read.version().value(), test.version);
        EXPECT_EQ(read.version().syntax(), test.syntax);
        EXPECT_FALSE(read.nested());
        // None of the documents names a width, so 580 is the default, whatever the version.
        EXPECT_EQ(read.width(), 580);
    }
    // The version picks the syntax of every text: "=~" exists only in the
    // second, so the first keeps the source when failures are tolerated.
    std::string const subject = R"("subject":"{if $first =~ 'A'}Hi {$first}{/if}")";
    // No version is given here, so 28 and with it the second syntax apply: "Ann" matches 'A' and
    // the branch is written.
    EXPECT_EQ(settings("{" + subject + "}").subject().process(&data, true), "Hi Ann");
    EXPECT_EQ(settings(R"({"version":22,)" + subject + "}").subject().process(&data, true),
              "{if $first =~ 'A'}Hi {$first}{/if}");
    // The same old version renders a plain variable even when failures are not tolerated, so it is
    // the operator that fails above and not the version.
    EXPECT_EQ(settings(R"({"version":22,"subject":"Hi {$first}"})").subject().process(&data, false), "Hi Ann");
}

TEST(DocumentSettings, MembersAndTheirAlternativeNames)
{
    Karvolin::Data const data = recipient();
    struct Case {
        char const* document;
        char const* text;
        char const* name;
    };
    // The first name present wins: "text" before "textVersion" before "text-version", and "name"
    // before "templateName". The two members convert differently: a text of 5 is read as empty, a
    // name of 5 as "5", an object as name gives its JSON, and no name at all gives "null".
    Case const cases[] = {
        {R"({"text":"a","textVersion":"b","text-version":"c"})", "a", "null"},
        {R"({"textVersion":"b","text-version":"c"})", "b", "null"},
        {R"({"text-version":"c","template-name":"T"})", "c", "T"},
        {R"({"text":5,"name":5,"templateName":"T"})", "", "5"},
        {R"({"templateName":{"a":1}})", "", R"({ "a": 1 })"},
        {R"({"name":"N","templateName":"T"})", "", "N"},
    };
    for (Case const& test : cases) {
        DocumentSettings const read = settings(test.document);
        EXPECT_EQ(read.text().source(), test.text) << test.document;
        EXPECT_EQ(read.name(), test.name) << test.document;
    }

    // The address members come in each accepted shape: an object with a name and address, a plain
    // string, an array, and an object with only an address.
    DocumentSettings const read = settings(R"({"from":{"name":"{$first}","address":"{$mail}"},
        "reply-to":"help@example.org","to":["a@example.org","b@example.org"],"cc":"c@example.org",
        "bcc":{"address":"d@example.org"},"dkim":"none","content":{"blocks":[]},"headers":{"X-A":"1"}})");
    EXPECT_EQ(read.from().mailbox(&data, false), "Ann <ann@example.org>");
    EXPECT_EQ(read.replyTo().mailbox(&data, false), "help@example.org");
    EXPECT_EQ(read.to().mailbox(&data, false), "a@example.org, b@example.org");
    EXPECT_EQ(read.cc().mailbox(&data, false), "c@example.org");
    EXPECT_EQ(read.bcc().mailbox(&data, false), "d@example.org");
    // A "dkim" that is a string yields no entry, although the member is present.
    EXPECT_EQ(read.keys().size(), 0u);
    // An object as "content" makes the document responsive and leaves the raw source empty; a
    // string, further down, does the opposite.
    EXPECT_TRUE(read.responsive());
    EXPECT_EQ(read.content().source(), "");
    EXPECT_STREQ(read.xHeaders().json(), R"({ "X-A": "1" })");
    // "replyTo" is preferred to "reply-to"; problems name the field.
    DocumentSettings const both = settings(R"({"replyTo":"not valid","reply-to":"b@example.org"})");
    std::vector<std::string> problems;
    EXPECT_EQ(both.replyTo().mailbox(&data, false, problems), "");
    ASSERT_EQ(problems.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this compares the
    // beginning of the message and leaves the rest open.
    EXPECT_EQ(problems[0].rfind("Address: Unable to write the Reply-To address \"not valid\"", 0), 0u) << problems[0];

    // "dkim": one object gives one entry, an array one per element.
    EXPECT_EQ(settings(R"({"dkim":{"domain":"example.org"}})").keys().size(), 1u);
    // The 7 is no object but still counts as an entry.
    EXPECT_EQ(settings(R"({"dkim":[{"domain":"example.org"},7]})").keys().size(), 2u);

    DocumentSettings const raw = settings(R"({"content":"<p>Hi {$first}</p>"})");
    EXPECT_FALSE(raw.responsive());
    EXPECT_EQ(raw.content().process(&data, false), "<p>Hi Ann</p>");
    // Rows at the top level do not make a document responsive without "content".
    EXPECT_FALSE(settings(R"({"rows":[]})").responsive());
}

TEST(DocumentSettings, PersonalisedJson)
{
    Karvolin::Data const data = recipient();
    std::string const source = R"({"subject":"Hi {$first}","text":"{$missing}","from":"{$mail}",
        "to":[{"name":"{$first}","address":"{$mail}"},{}],"reply-to":{"name":"Help","address":"h@example.org"},
        "headers":{"X-Id":"{$id}","X-Five":5,"X-Null":null,"X-Broken":"{$broken}","X-Empty":"{$missing}"},
        "content":"<p>{$first}</p>"})";
    Value const document = json(source);
    // A copy of the text, taken before anything is rendered, for the comparison after
    // personalising.
    std::string const before = document.json();
    DocumentSettings const read(document);

    // Without data: the stored JSON itself.
    EXPECT_EQ(read.json(nullptr).pointer(), document.pointer());

    Value const personal = read.json(&data);
    // The result has to be a value of its own, since rendered texts written into the stored one
    // would reach the next recipient.
    EXPECT_NE(personal.pointer(), document.pointer());
    EXPECT_STREQ(personal.get("subject").c_str(), "Hi Ann");
    // A rendering that is empty keeps the template text.
    EXPECT_STREQ(personal.get("text").c_str(), "{$missing}");
    // A plain string address comes back as an object, without a name member as none was given.
    EXPECT_STREQ(personal.get("from").json(), R"({ "address": "ann@example.org" })");
    // The empty recipient {} is dropped from the array.
    EXPECT_STREQ(personal.get("to").json(), R"([ { "name": "Ann", "address": "ann@example.org" } ])");
    // Read as "reply-to", written under the camelCase name.
    EXPECT_STREQ(personal.get("replyTo").json(), R"({ "name": "Help", "address": "h@example.org" })");
    // Numbers become strings and null stays null. A value whose rendering is empty or holds a line
    // break keeps its template text, unlike in headerFields, which writes the empty one and
    // refuses the broken one.
    EXPECT_STREQ(personal.get("headers").json(),
                 R"({ "X-Id": "7", "X-Five": "5", "X-Null": null, "X-Broken": "{$broken}", "X-Empty": "{$missing}" })");
    // A raw-HTML document renders its content here.
    EXPECT_STREQ(personal.get("content").c_str(), "<p>Ann</p>");
    // The stored JSON never changes.
    EXPECT_EQ(document.json(), before);

    // A responsive document's content is the element list's business.
    DocumentSettings const responsive = settings(R"({"content":{"blocks":[{"type":"text","text":"{$first}"}]}})");
    EXPECT_STREQ(responsive.json(&data).get("content").json(),
                 R"({ "blocks": [ { "type": "text", "text": "{$first}" } ] })");
}

TEST(DocumentSettings, HeaderFields)
{
    Karvolin::Data const data = recipient();
    DocumentSettings const read = settings(R"({"headers":{
        "X-Campaign":"spring {$id}","X-Null":null,"X-Number":5,"List-Unsubscribe":"<mailto:u@example.org>",
        "X Bad":"1","Bad:Name":"2","subject":"override","DKIM-Signature":"v=1","Message-Id":"<x@y>",
        "X-Broken":"{$broken}","X-Folded":"a\r\n b","X-Nul":"a\u0000b","X-Empty":"{$missing}","X-Failing":"{if}"}})");
    std::vector<std::string> problems;
    auto const fields = read.headerFields(&data, problems);

    std::vector<std::pair<std::string, std::string>> written;
    // Pairs of strings can be compared and printed as a whole, order included.
    for (auto const& field : fields) written.emplace_back(field.name, field.value);
    std::vector<std::pair<std::string, std::string>> const expected = {
        {"X-Campaign", "spring 7"},
        {"X-Number", "5"},
        {"List-Unsubscribe", "<mailto:u@example.org>"},
        {"X-Empty", ""},
        // Failures are tolerated: the source text.
        {"X-Failing", "{if}"},
    };
    EXPECT_EQ(written, expected);
    // One problem for each refused field, in document order. "X-Null" is in neither list: a null
    // value is skipped without a report. "X-Folded" is refused although a line break followed by a
    // space would be a legal continuation.
    std::vector<std::string> const reported = {
        R"(Header: invalid field name "X Bad")",
        R"(Header: invalid field name "Bad:Name")",
        R"(Header: "subject" is written by the message itself)",
        R"(Header: "DKIM-Signature" is written by the message itself)",
        R"(Header: "Message-Id" is written by the message itself)",
        R"(Header: the value of "X-Broken" holds a line break or NUL byte)",
        R"(Header: the value of "X-Folded" holds a line break or NUL byte)",
        R"(Header: the value of "X-Nul" holds a line break or NUL byte)",
    };
    EXPECT_EQ(problems, reported);

    // Without data the source texts; without "headers" nothing.
    problems.clear();
    EXPECT_EQ(read.headerFields(nullptr, problems)[0].value, "spring {$id}");
    // An array as "headers" holds no names, so it gives no fields.
    EXPECT_TRUE(settings(R"({"headers":["X-A"]})").headerFields(&data, problems).empty());
    EXPECT_TRUE(settings("{}").headerFields(&data, problems).empty());

    // The mixed spellings check that case is ignored.
    for (char const* name : {"From", "to", "CC", "bcc", "Reply-To", "date", "MIME-Version", "Content-Type",
                             "content-transfer-encoding", "Content-Disposition", "Content-ID"}) {
        EXPECT_TRUE(DocumentSettings::reserved(name)) << name;
    }
    // "Subjects" and "Content-Language" resemble reserved names, so matching by prefix would fail
    // here.
    for (char const* name : {"X-Mailer", "List-Unsubscribe", "Sender", "Content-Language", "Subjects"}) {
        EXPECT_FALSE(DocumentSettings::reserved(name)) << name;
    }
}
