// The counting resources of the document builds: the completion runs once,
// after the creator's run() and the last load's callback, with the problems
// that the callbacks threw; every load settles exactly once whatever the
// callbacks or the inner resources do, so a build always answers.

#include "event/failure.h"
#include "json/value.h"
#include "responsive/countedresources.h"
#include "responsive/dimension.h"
#include "responsive/errors.h"
#include "responsive/image.h"
#include "responsive/jsonimage.h"
#include "responsive/resource.h"
#include "responsive/wrappedresources.h"
#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Quillmere::Responsive::CountedResources;
using Quillmere::Responsive::Dimension;
using Quillmere::Responsive::Errors;
using Quillmere::Responsive::Image;
using Quillmere::Responsive::JsonImage;
using Quillmere::Responsive::Resource;
using Quillmere::Responsive::Resources;
using Quillmere::Responsive::WrappedResources;
using ResponsiveTest::json;
using ResponsiveTest::TestResources;

namespace {

// How a test sees one wrapper: the number of completions and the problems
// they carried.
struct Outcome {
    int completions = 0;
    std::vector<std::string> problems;
};

// A creator of either kind over `inner`, reporting into `outcome`.
using Make = std::function<Resources*(Resources* inner, Outcome& outcome)>;

Resources* wrapped(Resources* inner, Outcome& outcome)
{
    return new WrappedResources(inner, [&outcome](Errors const& errors) {
        ++outcome.completions;
        outcome.problems = errors.messages;
    });
}

Resources* counted(Resources* inner, Outcome& outcome)
{
    return new CountedResources(inner, [&outcome](std::list<std::string>&& problems) {
        ++outcome.completions;
        outcome.problems.assign(problems.begin(), problems.end());
    });
}

struct Kind {
    char const* label;
    Make make;
};

Kind const kinds[] = {{"wrapped", wrapped}, {"counted", counted}};

// Inner resources that misbehave: they call back twice, or throw instead
// of calling back.
class Unruly : public Resources {
public:
    void get(char const*, Callback const& callback) override
    {
        if (twice) {
            callback(nullptr);
            callback(nullptr);
            return;
        }
        throw std::runtime_error("refused");
    }
    bool twice = false;
};

} // namespace

TEST(CountingResources, CompletionAfterRunAndLastCallback)
{
    for (Kind const& kind : kinds) {
        // No load: the completion comes from run(), without problems.
        {
            TestResources inner;
            Outcome outcome;
            kind.make(&inner, outcome)->run();
            EXPECT_EQ(outcome.completions, 1) << kind.label;
            EXPECT_TRUE(outcome.problems.empty()) << kind.label;
        }
        // Three loads that answer at once: still only at run().
        {
            TestResources inner;
            inner.serve("http://x.example/a", "a");
            Outcome outcome;
            Resources* creator = kind.make(&inner, outcome);
            int answers = 0;
            for (int load = 0; load < 3; ++load)
                creator->get("http://x.example/a", [&answers](std::shared_ptr<Resource const> const&) { ++answers; });
            EXPECT_EQ(answers, 3) << kind.label;
            EXPECT_EQ(outcome.completions, 0) << kind.label;
            creator->run();
            EXPECT_EQ(outcome.completions, 1) << kind.label;
        }
        // Loads that answer after run(): at the last answer, once.
        {
            TestResources inner;
            inner.deferred = true;
            Outcome outcome;
            Resources* creator = kind.make(&inner, outcome);
            creator->get("http://x.example/a", [](std::shared_ptr<Resource const> const&) {});
            creator->get("http://x.example/b", [](std::shared_ptr<Resource const> const&) {});
            creator->run();
            creator->run(); // a second run() gives up nothing more
            EXPECT_EQ(outcome.completions, 0) << kind.label;
            inner.answer();
            EXPECT_EQ(outcome.completions, 1) << kind.label;
        }
    }
}

TEST(CountingResources, ProblemsFromCallbacks)
{
    // Whatever a callback throws becomes a problem and its load still
    // settles; nothing passes the wrapper.
    struct Case {
        char const* label;
        std::function<void()> fail;
        char const* problem;
    };
    Case const cases[] = {
        {"runtime error", [] { throw std::runtime_error("x"); }, "x"},
        {"logic error", [] { throw std::logic_error("y"); }, "y"},
        {"not an exception class", [] { throw 5; }, "unknown exception"},
    };
    for (Kind const& kind : kinds) {
        for (Case const& test : cases) {
            TestResources inner;
            inner.deferred = true;
            Outcome outcome;
            Resources* creator = kind.make(&inner, outcome);
            creator->get("http://x.example/a", [&test](std::shared_ptr<Resource const> const&) { test.fail(); });
            creator->get("http://x.example/b", [](std::shared_ptr<Resource const> const&) {});
            creator->run();
            inner.answer();
            EXPECT_EQ(outcome.completions, 1) << kind.label << ", " << test.label;
            EXPECT_EQ(outcome.problems, std::vector<std::string>{test.problem}) << kind.label << ", " << test.label;
            EXPECT_TRUE(inner.problems.empty());
        }
    }
}

TEST(CountingResources, InnerResourcesThatMisbehave)
{
    for (Kind const& kind : kinds) {
        for (bool twice : {false, true}) {
            Unruly inner;
            inner.twice = twice;
            Outcome outcome;
            Resources* creator = kind.make(&inner, outcome);
            int calls = 0;
            bool present = true;
            creator->get("http://x.example/a", [&](std::shared_ptr<Resource const> const& resource) {
                ++calls;
                present = resource != nullptr;
            });
            // A refused load is answered as a failed one; a second answer
            // is ignored. Either way the callback runs once.
            EXPECT_EQ(calls, 1) << kind.label << twice;
            EXPECT_FALSE(present);
            creator->run();
            EXPECT_EQ(outcome.completions, 1) << kind.label << twice;
        }
    }
}

TEST(CountingResources, PicturesAndSizesAreCounted)
{
    for (Kind const& kind : kinds) {
        TestResources inner;
        inner.deferred = true;
        inner.serve("http://x.example/a.png", ResponsiveTest::png(30, 20), "image/png");
        Outcome outcome;
        Resources* creator = kind.make(&inner, outcome);
        JsonImage picture(json(R"({"src":"http://x.example/a.png"})"));
        std::vector<Dimension> sizes;
        std::string loaded;
        creator->dimension(Image(&picture), [&](Dimension const& size) {
            sizes.push_back(size);
            throw std::runtime_error("small");
        });
        creator->image(Image(&picture), [&](std::shared_ptr<Resource const> const& resource) {
            loaded = resource ? resource->type() : "none";
        });
        creator->run();
        EXPECT_EQ(outcome.completions, 0) << kind.label;
        inner.answer();
        EXPECT_EQ(outcome.completions, 1) << kind.label;
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_EQ(sizes[0].width, 30u);
        EXPECT_EQ(sizes[0].height, 20u);
        EXPECT_EQ(loaded, "image/png");
        EXPECT_EQ(outcome.problems, std::vector<std::string>{"small"}) << kind.label;
    }
}

namespace {

// A creator that does its final work in the finish step, as the builds do,
// and records the order of its last steps.
class Creator : public WrappedResources {
public:
    Creator(Resources* inner, Completion completion, std::vector<std::string>& steps, int throws = 0)
        : WrappedResources(inner, std::move(completion)), _steps(steps), _throws(throws)
    {
    }
    ~Creator() override { _steps.push_back("destroyed"); }

protected:
    void finalize() override
    {
        _steps.push_back("finalized");
        errors().append("final");
        if (_throws == 1) throw std::runtime_error("final work failed");
        if (_throws == 2) throw 42;
    }

private:
    std::vector<std::string>& _steps;
    int _throws;
};

} // namespace

TEST(CountingResources, FinalWorkAndCompletionFailures)
{
    // The final work runs in the finish step, before the completion, which
    // sees what it added after the loads' problems; the destructor only
    // comes after both. What the final work throws is one more problem.
    struct Case {
        int throws;
        std::vector<std::string> problems;
    };
    for (Case const& test : {Case{0, {"missing", "final"}}, Case{1, {"missing", "final", "final work failed"}},
                             Case{2, {"missing", "final", "unknown exception"}}}) {
        TestResources inner;
        std::vector<std::string> seen;
        std::vector<std::string> steps;
        Resources* creator = new Creator(
            &inner,
            [&](Errors const& errors) {
                seen = errors.messages;
                steps.push_back("completed");
            },
            steps, test.throws);
        creator->get("http://x.example/none", [](std::shared_ptr<Resource const> const& resource) {
            if (!resource) throw std::runtime_error("missing");
        });
        creator->run();
        EXPECT_EQ(seen, test.problems) << test.throws;
        EXPECT_EQ(steps, (std::vector<std::string>{"finalized", "completed", "destroyed"})) << test.throws;
    }

    // A completion that throws is reported, never passed on.
    TestResources inner;
    std::vector<std::string> reported;
    auto const previous =
        Quillmere::Event::setFailureHook([&reported](char const* text) { reported.emplace_back(text); });
    (new WrappedResources(&inner, [](Errors const&) { throw std::runtime_error("late"); }))->run();
    (new CountedResources(&inner, [](std::list<std::string>&&) { throw std::runtime_error("later"); }))->run();
    // A counted wrapper may have no completion at all.
    (new CountedResources(&inner, nullptr))->run();
    Quillmere::Event::setFailureHook(previous);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_NE(reported[0].find("late"), std::string::npos);
    EXPECT_NE(reported[1].find("later"), std::string::npos);
}

TEST(CountingResources, CountedProblemsOfTheCreatorComeFirst)
{
    TestResources inner;
    inner.deferred = true;
    std::list<std::string> seen;
    auto* creator = new CountedResources(&inner, [&seen](std::list<std::string>&& problems) { seen = problems; });
    creator->problems().push_back("prepared");
    creator->get("http://x.example/none", [](std::shared_ptr<Resource const> const&) {
        throw std::runtime_error("loaded");
    });
    creator->run();
    inner.answer();
    EXPECT_EQ(seen, (std::list<std::string>{"prepared", "loaded"}));
}

TEST(CountingResources, ErrorsServeAsAVector)
{
    // Code that collects into a vector of texts collects into Errors.
    Errors errors;
    auto collect = [](std::vector<std::string>& problems) { problems.push_back("a"); };
    collect(errors);
    errors.append(std::runtime_error("b"));
    EXPECT_EQ(errors.messages, (std::vector<std::string>{"a", "b"}));
}
