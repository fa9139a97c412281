// The finished message text of representative documents, byte for byte,
// against the texts in tests/fixtures/messages/. Those were recorded once
// from the build as it was before the HTML went straight into its part and
// the message text was written in one buffer, so this test guards that the
// rewrite changed no byte of what is sent. Only what differs from message
// to message is normalised before comparing: the boundaries, the Date and
// Message-ID fields, and the t=, bh= and b= values of the DKIM signatures
// (which dkimpy verifies on the text as it came).
//
// Every document goes the service's way: the asynchronous build into a
// Responsive::MIME, then written() (written(problems) under force), as the
// RPC operation does. The loads answer from memory, so addresses and bytes
// are the same on every run.
//
// To record the texts anew (only after a change that is meant to alter the
// message), run with GLIMMERANT_RECORD_MESSAGES=1 and review the diff.

#include "json/value.h"
#include "mime/dkimpy.h"
#include "responsive/document.h"
#include "responsive/errors.h"
#include "responsive/mime.h"
#include "responsive/outputflags.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Document;
using Quillmere::Responsive::Errors;
using Quillmere::Responsive::MIME;
using ResponsiveTest::json;
using ResponsiveTest::TestResources;
namespace OutputFlags = Quillmere::Responsive::OutputFlags;

namespace {

std::string const fixtures = std::string(GLIMMERANT_FIXTURES) + "/messages/";

// The signing key of every document, and the envelope.
std::string head(int version, std::string const& subject)
{
    Value key = json(R"({"domain":"example.org","selector":"s1",
        "headers":["From","To","Subject","Reply-To","List-Unsubscribe"]})");
    key.set("key", Value(DkimTest::fixture("mail/rsa1024.pem")));
    return R"({"version":)" + std::to_string(version) + R"(,"subject":")" + subject + R"(",)" +
           R"("text":"Hello {$first},\nthe news of the week, with a line long enough to be cut by the )"
           R"(quoted-printable writer at its limit of seventy-six characters.\nGr\u00fc\u00dfe",)"
           R"("from":{"name":"Sh\u00f6p","address":"news@example.org"},"to":{"name":"{$first}","address":"{$mail}"},)"
           R"("cc":["cc@example.org"],"replyTo":"help@example.org",)"
           R"("headers":{"X-Campaign":"spring","List-Unsubscribe":"<mailto:u@example.org?u={$id}>"},)"
           R"("dkim":[)" +
           std::string(key.json()) + "],";
}

// A newsletter of the common blocks: pictures (with links, in columns),
// headings, texts with non-ASCII letters and markup, buttons, spacers,
// separators, an html block, links, tracking and link rewriting.
std::string newsletter(int version, std::string const& more = "")
{
    return head(version, "News for {$first} \u00e0 la carte") + more + R"(
  "tracking":{"pixel":"http://t.test/p.gif?u={$id}"},
  "font":{"family":"Arial, sans-serif","size":"14px","color":"#333333"},"backgroundColor":"#eeeeee",
  "content":{"backgroundColor":"#ffffff","blocks":[
    {"type":"image","src":"http://i.test/banner.png","alt":"Banner","link":{"url":"http://shop.test/"}},
    {"type":"heading","content":"Hello {$first}","level":1},
    {"type":"text","content":"<p>Caf\u00e9 & cr\u00e8me: the news of the week &mdash; 5 > 3 = true.</p>"},
    {"type":"spacer","height":10},
    {"type":"image","src":"http://i.test/a.png","width":"280px","link":{"url":"http://shop.test/a?u={$id}"}},
    {"type":"button","label":"See the first","link":{"url":"http://shop.test/a"},"color":"#2ba6cb"},
    {"type":"separator","color":"#dddddd","height":1},
    {"type":"columns","columns":[
      {"blocks":[{"type":"image","src":"http://i.test/b.png"},{"type":"text","content":"Second article"}]},
      {"blocks":[{"type":"image","src":"http://i.test/c.png"},{"type":"text","content":"Third article"}]}]},
    {"type":"html","content":"<p>Offers <b>this week</b> only, <a href=\"http://shop.test/offers\">see all</a>.</p>"},
    {"type":"text","content":"{if $vip}As a member you save ten percent.{else}Become a member and save.{/if}"},
    {"type":"link","label":"Read online","link":{"url":"http://shop.test/web?u={$id}"}},
    {"type":"text","content":"Shop Example, Harbour Street 1, 1234 Town"}]},
  "rewrite":{"links":[{"domain":{"contains":"shop.test"},"params":{"utm_source":"mail","uid":"{$id}"}}]}})";
}

// Attachments and embedded items, loaded and given in the document.
std::string const items =
    R"("attachments":[{"url":"http://x.test/terms.txt","name":"terms.txt"},)"
    R"({"data":"UERGIGJ5dGVz","name":"invoice.pdf","type":"application/pdf"}],)"
    R"("embedded":[{"url":"http://x.test/logo.png","id":"<logo@example.org>","name":"logo.png"},)"
    R"({"data":"SGVsbG8=","id":"<note@example.org>","name":"note.txt","type":"text/plain"}],)";

// A raw-HTML document: a page of its own, with a picture and a link.
std::string rawHtml(int version)
{
    return head(version, "Your invoice") + items + R"(
  "content":"<!DOCTYPE html><html><head><title>Invoice</title><style>p { color: red }</style></head>)"
           R"(<body><p>Dear {$first},</p><p><img src=\"http://i.test/a.png\" alt=\"A\"> )"
           R"(<a href=\"http://shop.test/invoice?u={$id}\">your invoice</a> \u00e9t\u00e9</p></body></html>"})";
}

std::string const recipient = R"({"first":"Ann","mail":"ann@example.net","id":"a-1042","vip":false})";

struct Case {
    std::string name;
    std::string document;
    unsigned flags;
    // Whether the build meets a problem (which force lets pass).
    bool problem;
};

std::vector<Case> cases()
{
    std::string const missing =
        R"("content":{"blocks":[{"type":"text","content":"<p>See below</p>"},)"
        R"({"type":"image","src":"http://i.test/missing.png"},{"type":"image","src":"http://i.test/a.png"}]}})";
    return {
        {"newsletter-28-linked", newsletter(28), 0, false},
        {"newsletter-23-linked", newsletter(23), 0, false},
        {"newsletter-28-embedded", newsletter(28, items), OutputFlags::embed, false},
        {"newsletter-23-embedded", newsletter(23, items), OutputFlags::embed, false},
        {"rawhtml-28", rawHtml(28), 0, false},
        {"rawhtml-23-embedded", rawHtml(23), OutputFlags::embed, false},
        {"forced-28", head(28, "Forced") + missing, OutputFlags::lenient | OutputFlags::embed, true},
    };
}

// Serves every address of the documents but the missing picture.
void serve(TestResources& resources)
{
    int width = 100;
    for (char const* name : {"banner", "a", "b", "c"}) {
        resources.serve(std::string("http://i.test/") + name + ".png",
                        ResponsiveTest::png(static_cast<uint32_t>(width), 50) + std::string(300, name[0]), "image/png");
        width += 60;
    }
    resources.serve("http://x.test/terms.txt", "The terms,\nin two lines.\n", "text/plain");
    resources.serve("http://x.test/logo.png", ResponsiveTest::png(16, 16) + std::string(500, 'L'), "image/png");
}

// The message text of one case, as the service writes it; empty when the
// build did not answer. `problems` gets the build's problems.
std::string build(Case const& test, std::vector<std::string>& problems)
{
    TestResources resources;
    serve(resources);
    Document const read(json(test.document));
    Document const personal = *read.personalize(json(recipient));
    bool answered = false;
    MIME message(&resources, personal, test.flags, [&](MIME*, Errors const& found) {
        problems = found.messages;
        answered = true;
    });
    if (!answered) return "";
    if ((test.flags & OutputFlags::lenient) != 0) return message.written(problems);
    return message.written();
}

// The text with what differs per message replaced: each boundary by
// "BOUNDARY-n" in the order of first appearance, the values of Date and
// Message-ID, and the t=, bh= and b= tags of every DKIM-Signature field (b=
// runs to the end of its field, folds included).
std::string normalise(std::string text)
{
    std::regex const boundary("boundary=\"?([0-9A-Za-z'()+_,./:=?-]+)");
    std::vector<std::string> found;
    for (std::sregex_iterator at(text.begin(), text.end(), boundary), end; at != end; ++at) {
        found.push_back((*at)[1].str());
    }
    for (size_t i = 0; i < found.size(); ++i) {
        std::string const replacement = "BOUNDARY-" + std::to_string(i + 1);
        for (size_t at = 0; (at = text.find(found[i], at)) != std::string::npos; at += replacement.size()) {
            text.replace(at, found[i].size(), replacement);
        }
    }
    text = std::regex_replace(text, std::regex("\r\nDate: [^\r]*"), "\r\nDate: (date)");
    text = std::regex_replace(text, std::regex("(^|\r\n)Message-ID: [^\r]*"), "$1Message-ID: (id)");
    // A field runs up to the CR LF that no blank follows.
    std::regex const field("DKIM-Signature:(?:[^\r]|\r\n[ \t])*");
    std::string result;
    auto last = text.cbegin();
    for (std::sregex_iterator at(text.begin(), text.end(), field), end; at != end; ++at) {
        result.append(last, (*at)[0].first);
        std::string value = (*at)[0].str();
        value = std::regex_replace(value, std::regex("t=[0-9]+"), "t=(time)");
        value = std::regex_replace(value, std::regex("bh=[^;]*"), "bh=(hash)");
        value = std::regex_replace(value, std::regex("([; \t\n])b=[\\s\\S]*$"), "$1b=(signature)");
        result += value;
        last = (*at)[0].second;
    }
    result.append(last, text.cend());
    return result;
}

std::string read(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The first line where the two texts differ, for the failure message.
std::string firstDifference(std::string const& expected, std::string const& actual)
{
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    size_t const begin = expected.rfind('\n', at) == std::string::npos ? 0 : expected.rfind('\n', at) + 1;
    auto line = [begin](std::string const& text) { return text.substr(begin, text.find('\n', begin) - begin); };
    return "at byte " + std::to_string(at) + "\nexpected: " + line(expected) + "\nactual:   " + line(actual);
}

} // namespace

TEST(MessageText, RepresentativeDocumentsKeepTheirBytes)
{
    bool const record = std::getenv("GLIMMERANT_RECORD_MESSAGES") != nullptr;
    std::vector<Case> const all = cases();
    std::vector<std::string> texts;
    for (Case const& test : all) {
        std::vector<std::string> problems;
        texts.push_back(build(test, problems));
        ASSERT_FALSE(texts.back().empty()) << test.name;
        EXPECT_EQ(!problems.empty(), test.problem) << test.name << ": " << (problems.empty() ? "" : problems[0]);
    }

    // Every text carries a signature that verifies over its very bytes.
    std::string const keyText = std::string(Value(DkimTest::keyRecord("mail/rsa1024.pub.pem")).json());
    std::vector<std::string> const verified = DkimTest::dkimpy(
        "records['s1._domainkey.example.org.'] = " + keyText + "\n" +
            "def convert(data):\n    return str(dkim.DKIM(data).verify(dnsfunc=lookup)).encode()\n",
        texts);
    ASSERT_EQ(verified.size(), texts.size());

    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(verified[i], "True") << all[i].name;
        std::string const path = fixtures + all[i].name + ".eml";
        std::string const actual = normalise(texts[i]);
        if (record) {
            std::ofstream(path, std::ios::binary) << actual;
            continue;
        }
        std::string const expected = read(path);
        ASSERT_FALSE(expected.empty()) << "no recorded text " << path;
        EXPECT_TRUE(expected == actual) << all[i].name << " differs from " << path << " "
                                        << firstDifference(expected, actual);
    }
}
