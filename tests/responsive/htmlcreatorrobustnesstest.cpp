// Hostile documents through the whole road to their HTML: documents made
// from valid ones by truncating, flipping bits, splicing and swapping values
// are read, personalised, modified, and turned into XHTML with and without
// force, as the document's HTML conversion does. Nothing crashes or escapes
// but the errors the document layer raises on purpose, the conversion
// always answers, a document written without problems is a whole XHTML
// document, and one with problems and without force is no page at all.

#include "htmlcreation.h"
#include "json/parsed.h"
#include "responsive/document.h"
#include "responsive/documentimplementation.h"
#include "responsive/image.h"
#include "responsive/imagemodifier.h"
#include "responsive/outputflags.h"
#include "support.h"

#include "support/mutator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::JSON::Parsed;
using Quillmere::JSON::Value;
using Quillmere::Responsive::Document;

namespace {

std::vector<std::string> const documents = {
    R"({"subject":"Hi {$first}","tracking":{"pixel":"http://t.example/p.gif","force":"no"},
        "rewrite":{"links":[{"domain":{"contains":"a"},"params":{"u":"{$first}"},"protocol":"https"}]},
        "content":{"backgroundColor":"#fff","css":{"padding":"4px"},"attributes":{"data-x":"1"},"blocks":[
        {"type":"heading","content":"Hello {$first}"},{"type":"text","content":"Some {$first} text"},
        {"type":"image","src":"http://i.example/a.png","width":"200px","link":{"url":"http://a.example/"}},
        {"type":"button","label":"Go","link":{"url":"http://a.example/go"}},{"type":"spacer","height":10},
        {"type":"separator","color":"#f00"},{"type":"link","label":"L","link":{"url":"http://b.example/"}},
        {"type":"columns","columns":[{"blocks":[{"type":"text","content":"A"}]},{"blocks":[{"type":"image",
        "src":"http://i.example/b.png"}]}]},{"type":"container","blocks":[{"type":"html","content":"<p>x</p>"}]}]}})",
    R"({"version":19,"subject":"{if $first}A{else}B{/if}","content":{"blocks":[
        {"type":"html","content":"<a href=\"http://a.example/\"><img src=\"http://i.example/c.png\"></a>"},
        {"type":"video","url":"https://www.youtube.com/watch?v=abcdefghijk"},
        {"type":"share","platforms":["twitter","facebook"]},{"type":"follow","platforms":{"twitter":"x"}},
        {"type":"feed","url":"http://f.example/news.rss"},{"type":"import","url":"http://f.example/part.json"}]}})",
    R"({"version":24,"content":"<p>Raw {$first} <a href=\"http://a.example/\">link</a></p>",
        "rewrite":{"links":[{"params":{"p":"1"}}]},"tracking":{"pixel":5}})",
    R"({"rows":[{"type":"text","content":"r"}],"visibility":{"client":"webonly"},"font":{"size":"12px"}})",
};

Mutator::Classes const classes = {
    {"28", "22", "-1", "0", "null", "true", "\"19\"", "1.5", "{}", "[]", "\"\"", "4294967297"},
    {"\"{$first}\"", "\"{if}\"", "\"{$first / 0}\"", "\"http://a.example/\"", "\"javascript:x()\"",
     "\"http://u:p@i.example/a.png\"", "\"<p>\"", "\"\\u0000\"", "\"200px\"", "\"50%\""},
    {"\"text\"", "\"image\"", "\"columns\"", "\"container\"", "\"html\"", "\"button\"", "\"video\"", "\"feed\"",
     "\"import\"", "\"share\"", "\"follow\"", "\"spacer\"", "\"separator\"", "\"link\"", "\"x\""},
    {"\"blocks\"", "\"content\"", "\"rows\"", "\"columns\"", "\"src\"", "\"url\"", "\"link\"", "\"tracking\"",
     "\"pixel\"", "\"rewrite\"", "\"links\"", "\"visibility\""},
};

std::vector<std::string> const tokens = {"{", "}", "[", "]", ",", ":", "{\"type\":\"text\",\"content\":\"t\"}",
                                         "\"blocks\":[", "\"columns\":[{", "{$", "{/if}"};

// Moves every picture.
class Mover : public Quillmere::Responsive::ImageModifier {
public:
    void replaceImage(Quillmere::Responsive::Image& image) override
    {
        image.attribute("src", "http://m.example/x.png");
    }
};

void exercise(Value const& json, ResponsiveTest::ServedResources& resources)
{
    std::shared_ptr<Document> personal;
    try {
        Document const document(json);
        personal = document.personalize(ResponsiveTest::json(R"({"first":"Ann"})"));
        Mover mover;
        personal = personal->modify(mover);
    } catch (std::runtime_error const&) {
        // Element errors and templates that do not compile are reported by
        // reading and personalising; nothing else may escape.
        return;
    }
    using namespace Quillmere::Responsive::OutputFlags;
    for (unsigned flags : {0u, lenient | embed}) {
        ResponsiveTest::Created const created = ResponsiveTest::create(*personal, flags, resources);
        ASSERT_TRUE(created.completed);
        for (std::string const& problem : created.problems) EXPECT_FALSE(problem.empty());
        // Problems without force leave no page, whatever the document is.
        if (!created.problems.empty() && (flags & lenient) == 0) {
            EXPECT_TRUE(created.document.empty());
        }
        if (created.problems.empty() && personal->implementation()->responsive()) {
            EXPECT_EQ(created.html.rfind("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"", 0), 0u);
            EXPECT_NE(created.html.find("</body></html>"), std::string::npos);
        }
    }
}

void run(uint32_t seed, size_t count)
{
    ResponsiveTest::ServedResources resources;
    resources.serve("http://f.example/part.json", R"([{"type":"text","content":"imported"}])", "application/json");
    resources.serve("http://f.example/news.rss",
                    "<rss><channel><title>T</title><item><title>I</title><link>http://a.example/</link>"
                    "<description>&lt;p&gt;d&lt;/p&gt;</description></item></channel></rss>",
                    "application/rss+xml");
    resources.failing.push_back("http://i.example/b.png");
    Mutator mutator(documents, seed, {.tokens = tokens, .classes = classes});
    for (size_t i = 0; i < count; ++i) {
        std::string const text = mutator.next();
        Value document;
        try {
            document = Parsed(text).value();
        } catch (std::runtime_error const&) {
            continue;
        }
        SCOPED_TRACE(text);
        exercise(document, resources);
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace

TEST(HTMLCreatorRobustness, MutatedDocuments1) { run(1, 1500); }
TEST(HTMLCreatorRobustness, MutatedDocuments2) { run(2, 1500); }
