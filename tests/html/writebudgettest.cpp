// Writing a document into a message counts against the request's budget:
// an answer that will be too large is found while the HTML is written,
// and a request past its deadline stops writing.

#include "html/document.h"
#include "support.h"

#include "filter/string.h"
#include "toolbox/budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using Quillmere::Html::Dom::Document;
using Quillmere::Toolbox::Budget;

namespace {

// A page of `paragraphs` paragraphs of 100 bytes of text each.
std::string page(int paragraphs)
{
    std::string text = "<html><body>";
    for (int i = 0; i < paragraphs; ++i) text += "<p>" + std::string(100, 'w') + "</p>";
    return text + "</body></html>";
}

TEST(WriteBudget, AnAnswerTooLargeIsFoundWhileTheHtmlIsWritten)
{
    std::string const source = page(10000);
    Document const document = HtmlTest::parse(source, true);

    // Without a budget, or within it, the whole page is written.
    std::string whole;
    Quillmere::Filter::String all(whole);
    document.write(false, &all);
    ASSERT_GT(whole.size(), 1000000u);
    Budget roomy(Budget::Limits{.answer = 2 * whole.size()});
    {
        Budget::Scope scope(&roomy);
        std::string again;
        Quillmere::Filter::String sink(again);
        document.write(false, &sink);
        EXPECT_EQ(again, whole);
    }
    EXPECT_FALSE(roomy.exceeded());

    // Beyond it the writing stops with the answer's problem, long before
    // the page is whole.
    Budget small(Budget::Limits{.answer = 100000});
    Budget::Scope scope(&small);
    std::string cut;
    Quillmere::Filter::String sink(cut);
    try {
        document.write(false, &sink);
        ADD_FAILURE() << "the whole page was written: " << cut.size() << " bytes";
    } catch (Budget::Exceeded const& exceeded) {
        EXPECT_TRUE(std::string(exceeded.what()).starts_with("Answer too large: ")) << exceeded.what();
        EXPECT_TRUE(std::string(exceeded.what()).ends_with(" bytes, more than 100000")) << exceeded.what();
    }
    EXPECT_TRUE(small.exceeded());
    EXPECT_LT(cut.size(), whole.size() / 2);
}

// A request ended elsewhere (its deadline answered, its connection gone)
// writes no further than the next look at its budget.
TEST(WriteBudget, ARequestEndedElsewhereStopsWriting)
{
    std::string const source = page(10000);
    Document const document = HtmlTest::parse(source, true);
    Budget budget(Budget::Limits{});
    budget.abandonWhen(std::make_shared<std::atomic<bool>>(true), "Request deadline: not done after 60 seconds");
    Budget::Scope scope(&budget);
    std::string cut;
    Quillmere::Filter::String sink(cut);
    EXPECT_THROW(document.write(false, &sink), Budget::Exceeded);
    EXPECT_LT(cut.size(), source.size() / 2);
}

// A chain that refuses bytes once it holds `room` of them.
class Narrow : public Quillmere::Filter::Result {
public:
    explicit Narrow(size_t room) : _room(room) {}
    using Result::append;
    size_t append(char const*, size_t size, bool) override
    {
        if (size > _room) throw std::runtime_error("no room");
        _room -= size;
        return size;
    }

private:
    size_t _room;
};

// However the writing is stopped (the answer too large, the request ended
// elsewhere, the chain refusing bytes), what stops it reaches the caller and nothing
// is said on standard error (libxml2's writer said "I/O error : write
// error" there, once per request, into the daemon's log).
TEST(WriteBudget, AWriteStoppedHalfwaySaysNothingOnStandardError)
{
    Document const document = HtmlTest::parse(page(10000), true);
    struct Case {
        char const* name;
        std::function<void(Document const&)> write;
    };
    Case const cases[] = {
        {"answer too large",
         [](Document const& document) {
             Budget small(Budget::Limits{.answer = 100000});
             Budget::Scope scope(&small);
             std::string cut;
             Quillmere::Filter::String sink(cut);
             EXPECT_THROW(document.write(true, &sink), Budget::Exceeded);
         }},
        {"ended elsewhere",
         [](Document const& document) {
             Budget late(Budget::Limits{});
             late.abandonWhen(std::make_shared<std::atomic<bool>>(true), "Request deadline: not done after 60 seconds");
             Budget::Scope scope(&late);
             std::string cut;
             Quillmere::Filter::String sink(cut);
             EXPECT_THROW(document.write(false, &sink), Budget::Exceeded);
         }},
        {"chain full",
         [](Document const& document) {
             Narrow sink(50000);
             EXPECT_THROW(document.write(false, &sink), std::runtime_error);
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        c.write(document);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

} // namespace
