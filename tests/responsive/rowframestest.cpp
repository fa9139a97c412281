// Rows made from kept frames against rows built directly: a layout keeps
// the frame of each distinct shape of row (margin, width, device class) and
// copies it for the blocks after the first; the markup must be byte for
// byte what every block writes when it builds its frame itself, for blocks
// of every kind, margins, device classes, containers, document versions
// and output flags, met once or again and again, beyond the number of
// shapes kept too.

#include "html/element.h"
#include "responsive/generator.h"
#include "responsive/rowframes.h"
#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Quillmere::Responsive::Generator;
using Quillmere::Responsive::RowFrames;

// The rows of `generators` in one parent, with frames kept or without.
std::string rows(std::vector<std::shared_ptr<Generator const>> const& generators, bool kept)
{
    return ResponsiveTest::markup([&](Quillmere::Html::Dom::Element& parent) {
        std::optional<RowFrames> frames;
        if (kept) frames.emplace(parent.node()->doc);
        for (auto const& generator : generators) generator->outerrow(parent);
    });
}

// Blocks of the kinds a document holds, `settings` (JSON members) spliced
// into each.
std::vector<std::string> kinds(std::string const& settings)
{
    return {
        R"({"type":"heading","content":"Title",)" + settings + "}",
        R"({"type":"text","content":"<p>Some <b>text</b></p>",)" + settings + "}",
        R"({"type":"button","label":"Buy","link":{"url":"http://shop.test/b"},"color":"#2ba6cb",)" + settings + "}",
        R"({"type":"spacer","height":12,)" + settings + "}",
        R"({"type":"separator","color":"#dddddd","height":2,)" + settings + "}",
        R"({"type":"link","label":"More","link":{"url":"http://shop.test/m"},)" + settings + "}",
    };
}

// What sets a row's frame apart, and what fills it.
std::vector<std::string> const settings = {
    R"("margin":0)",
    R"("margin":10)",
    R"("margin":{"left":20,"right":"15"})",
    R"("margin":{"top":7})",
    R"("margin":{"left":400,"right":400})",
    R"("margin":10,"visibility":{"device":"desktop"})",
    R"("margin":10,"visibility":{"device":"mobile"})",
    R"("padding":{"left":5,"top":3},"backgroundColor":"#f4f4f4")",
    R"("container":{"css":{"border":"1px solid #ddd"},"attributes":{"align":"left","width":"50"}})",
    R"("container":{"attributes":{"style":"color:red","class":"extra"}},"margin":3)",
};

TEST(RowFrames, RowsAsBuiltDirectly)
{
    for (uint64_t version : {19u, 20u, 23u, 28u}) {
        for (unsigned flags : {0u, 32u}) {
            std::vector<std::shared_ptr<Generator const>> generators;
            std::vector<std::shared_ptr<Quillmere::Responsive::Element const>> blocks;
            // Every shape three times over, the kinds interleaved: the
            // first block of a shape builds its frame, the second keeps one,
            // the third copies it.
            for (int round = 0; round < 3; ++round) {
                for (std::string const& setting : settings) {
                    for (std::string const& item : kinds(setting)) {
                        blocks.push_back(ResponsiveTest::block(item, version));
                        ASSERT_TRUE(blocks.back()) << item;
                        generators.push_back(blocks.back()->prepare(nullptr, flags));
                    }
                }
            }
            std::string const direct = rows(generators, false);
            ASSERT_NE(direct.find("wrapper last"), std::string::npos);
            EXPECT_EQ(rows(generators, true), direct) << "version " << version << ", flags " << flags;
        }
    }
}

// More shapes than a layout keeps: the blocks beyond build their own, and
// every row is still what it is alone.
TEST(RowFrames, MoreShapesThanKept)
{
    std::vector<std::shared_ptr<Generator const>> generators;
    std::vector<std::shared_ptr<Quillmere::Responsive::Element const>> blocks;
    for (size_t i = 0; i < 2 * RowFrames::capacity + 3; ++i) {
        std::string const margin = R"("margin":{"left":)" + std::to_string(i % (RowFrames::capacity + 5)) + "}";
        blocks.push_back(ResponsiveTest::block(R"({"type":"heading","content":"T",)" + margin + "}"));
        generators.push_back(blocks.back()->prepare(nullptr, 0));
    }
    EXPECT_EQ(rows(generators, true), rows(generators, false));
}

// The frames serve the document they were made for only: rows written into
// another document while they are current build their own.
TEST(RowFrames, OtherDocumentsBuildTheirOwn)
{
    auto const block = ResponsiveTest::block(R"({"type":"heading","content":"T","margin":4})");
    auto const generator = block->prepare(nullptr, 0);
    std::string const alone = ResponsiveTest::outerrow(*generator);
    std::string inner;
    std::string const outer = ResponsiveTest::markup([&](Quillmere::Html::Dom::Element& parent) {
        RowFrames frames(parent.node()->doc);
        generator->outerrow(parent);
        inner = ResponsiveTest::outerrow(*generator);
        EXPECT_EQ(RowFrames::current(parent.node()->doc), &frames);
    });
    EXPECT_EQ(outer, alone);
    EXPECT_EQ(inner, alone);
}

} // namespace
