// The element list of one level of a document: which array it is read
// from, columns left out where they cannot be nested, the personalised and
// modified lists, the expansion that keeps document order whatever order
// the loads finish in, the counts that look into columns, and its JSON.

#include "json/value.h"
#include "karvolin/data.h"
#include "responsive/element.h"
#include "responsive/elements.h"
#include "responsive/modifier.h"
#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using Quillmere::JSON::Value;
using Quillmere::Responsive::Context;
using Quillmere::Responsive::Element;
using Quillmere::Responsive::Elements;
using Quillmere::Responsive::Generator;
using Quillmere::Responsive::Modifier;
using Quillmere::Responsive::Resources;
using ResponsiveTest::column;
using ResponsiveTest::document;
using ResponsiveTest::json;

namespace {

using Delivery = std::function<void(std::shared_ptr<Element const>&&)>;

// An element whose JSON says what it does: "drop" leaves a personalised
// list, "change" is replaced by a modifier, "load" expands only when the
// test delivers it, and a type with column lists of its own.
class TestElement : public Element {
public:
    TestElement(std::shared_ptr<Context const> const& context, Value const& json, std::string type = "probe",
                std::vector<Delivery>* waiting = nullptr)
        : Element(context, json), _type(std::move(type)), _waiting(waiting)
    {
    }
    TestElement(TestElement const& other, Karvolin::Data const* data)
        : Element(other, data), _type(other._type), _waiting(other._waiting), _columns(other._columns)
    {
    }

    char const* type() const override { return _type.c_str(); }

    std::shared_ptr<Generator const> prepare(Resources*, unsigned) const override { return nullptr; }

    std::shared_ptr<Element const> personalize(Karvolin::Data const* data) const override
    {
        if (settings().json().get("drop")) return nullptr;
        return std::make_shared<TestElement>(*this, data);
    }

    std::shared_ptr<Element const> modify(Modifier&) const override
    {
        if (!settings().json().get("change")) return nullptr;
        return std::make_shared<TestElement>(settings().context(), ResponsiveTest::json(R"({"changed":true})"));
    }

    void expand(Resources* resources, Delivery const& callback) const override
    {
        if (_waiting == nullptr || !settings().json().get("load")) return Element::expand(resources, callback);
        _waiting->push_back(callback);
    }

    void eachColumn(std::function<void(Elements const&)> const& visit) const override
    {
        for (Elements const& list : _columns) visit(list);
    }

private:
    std::string _type;
    std::vector<Delivery>* _waiting;

public:
    // The lists of a row of columns.
    std::vector<Elements> _columns;
};

std::shared_ptr<TestElement> make(std::string const& item, std::string type = "probe",
                                  std::vector<Delivery>* waiting = nullptr)
{
    return std::make_shared<TestElement>(document(), json(item), std::move(type), waiting);
}

// The "id" members of a list's elements, in order.
std::vector<int64_t> ids(Elements const& list)
{
    std::vector<int64_t> result;
    for (auto const& element : list) result.push_back(element->json().get("id").numeric());
    return result;
}

} // namespace

TEST(ElementList, ReadsTheRightArray)
{
    struct Case {
        char const* json;
        size_t size;
    };
    Case const cases[] = {
        {R"({"blocks":[{"type":"text"},{"type":"spacer"}],"rows":[{}]})", 2},
        {R"({"blocks":"x","rows":[{"type":"text"}]})", 1},
        {R"([{"type":"text"},{"type":"image"},{}])", 3},
        // Items of any form become elements (unknown ones dummies).
        {R"([1,"x",null,{"type":"nothing"}])", 4},
        {R"({"blocks":{},"rows":{}})", 0},
        {R"({"rows":"x"})", 0},
        {R"("text")", 0},
        {R"(null)", 0},
    };
    for (Case const& test : cases) {
        Elements const list(document(), json(test.json));
        EXPECT_EQ(list.size(), test.size) << test.json;
        for (auto const& element : list) EXPECT_NE(element, nullptr);
    }
    Elements const typed(document(), json(R"([{"type":"text"},{"type":"nothing"}])"));
    EXPECT_STREQ(typed.list()[0]->type(), "text");
    EXPECT_STREQ(typed.list()[1]->type(), "dummy");
}

TEST(ElementList, ColumnsAreNotNestedInAColumn)
{
    Value const items = json(R"([{"type":"columns"},{"type":"text"},{"type":"Columns"},{"type":["columns"]}])");
    EXPECT_EQ(Elements(document(), items).size(), 4u);
    // Only the exact string "columns" is left out; every element is read
    // in the given context.
    auto const where = column(300);
    Elements const nested(where, items);
    ASSERT_EQ(nested.size(), 3u);
    EXPECT_STREQ(nested.list()[0]->type(), "text");
    for (auto const& element : nested) EXPECT_EQ(element->settings().context(), where);
}

TEST(ElementList, PersonalisedAndModifiedLists)
{
    Karvolin::Data const data;
    auto const kept = make(R"({"id":1})");
    Elements const source(Elements::List{kept, make(R"({"id":2,"drop":true})"), make(R"({"id":3,"change":true})"),
                                         nullptr});
    ASSERT_EQ(source.size(), 3u);

    Elements const personal(source, &data);
    EXPECT_EQ(ids(personal), (std::vector<int64_t>{1, 3}));
    for (auto const& element : personal) EXPECT_EQ(element->data(), &data);
    // Personalised copies share the settings read from JSON.
    EXPECT_EQ(&personal.list()[0]->settings(), &kept->settings());

    Modifier modifier;
    Elements const modified(source, modifier);
    ASSERT_EQ(modified.size(), 3u);
    // Unchanged elements are the same objects; a changed one is replaced.
    EXPECT_EQ(modified.list()[0], source.list()[0]);
    EXPECT_EQ(modified.list()[1], source.list()[1]);
    EXPECT_NE(modified.list()[2], source.list()[2]);
    EXPECT_TRUE(modified.list()[2]->json().get("changed"));
}

TEST(ElementList, ExpansionWithoutLoadsCompletesAtOnce)
{
    bool called = false;
    Elements const source(Elements::List{make(R"({"id":1})"), make(R"({"id":2})")});
    source.expand(nullptr, [&](Elements&& list) {
        called = true;
        EXPECT_EQ(ids(list), (std::vector<int64_t>{1, 2}));
        EXPECT_EQ(list.list()[0], source.list()[0]);
    });
    EXPECT_TRUE(called);

    called = false;
    Elements().expand(nullptr, [&](Elements&& list) {
        called = true;
        EXPECT_TRUE(list.empty());
    });
    EXPECT_TRUE(called);
}

TEST(ElementList, ExpansionKeepsDocumentOrder)
{
    std::vector<Delivery> waiting;
    int calls = 0;
    std::vector<int64_t> result;
    {
        Elements const source(Elements::List{make(R"({"id":1,"load":true})", "probe", &waiting),
                                             make(R"({"id":2})", "probe", &waiting),
                                             make(R"({"id":3,"load":true})", "probe", &waiting),
                                             make(R"({"id":4,"load":true})", "probe", &waiting)});
        source.expand(nullptr, [&](Elements&& list) {
            ++calls;
            result = ids(list);
        });
        // The source list may go while loads are outstanding.
    }
    ASSERT_EQ(waiting.size(), 3u);
    EXPECT_EQ(calls, 0);
    // The loads finish in reverse order; the third delivers nothing, which
    // leaves the list, and the first delivers twice.
    waiting[2](make(R"({"id":40})"));
    waiting[1](nullptr);
    waiting[1](make(R"({"id":99})"));
    EXPECT_EQ(calls, 0);
    waiting[0](make(R"({"id":10})"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, (std::vector<int64_t>{10, 2, 40}));
    waiting[0](make(R"({"id":11})"));
    EXPECT_EQ(calls, 1);
}

TEST(ElementList, CountsLookIntoColumns)
{
    auto const row = make(R"({"type":"columns"})", "columns");
    row->_columns.emplace_back(Elements::List{make("{}"), make("{}", "image")});
    row->_columns.emplace_back(Elements::List{make("{}"), make("{}"), make("{}", "image")});
    // A container's own list stays out of the counts.
    auto const container = make("{}", "container");
    Elements const list(Elements::List{row, container, make("{}", "image")});

    EXPECT_EQ(Elements(Elements::List{row}).count(), 6u);
    EXPECT_EQ(list.count(), 8u);
    EXPECT_EQ(list.count("columns"), 1u);
    EXPECT_EQ(list.count("image"), 3u);
    EXPECT_EQ(list.count("probe"), 3u);
    EXPECT_EQ(list.count("container"), 1u);
    EXPECT_EQ(list.count("column"), 0u);
    EXPECT_EQ(Elements().count(), 0u);
}

TEST(ElementList, CountsOfADocument)
{
    // A row of columns with 2 and 3 blocks (one of them columns again,
    // which a column leaves out), a container whose blocks are not counted.
    Elements const list(document(), json(R"([
        {"type":"columns","columns":[
            {"blocks":[{"type":"text"},{"type":"image"}]},
            {"blocks":[{"type":"text"},{"type":"spacer"},{"type":"columns"},{"type":"image"}]}]},
        {"type":"container","blocks":[{"type":"image"},{"type":"text"}]}])"));
    EXPECT_EQ(list.count(), 2u + 2u + 3u);
    EXPECT_EQ(list.count("columns"), 1u);
    EXPECT_EQ(list.count("image"), 2u);
    EXPECT_EQ(list.count("text"), 2u);
    EXPECT_EQ(list.count("container"), 1u);
}

TEST(ElementList, Json)
{
    EXPECT_TRUE(Elements().json().isNull());
    EXPECT_TRUE(Elements(document(), json("[]")).json().isNull());
    Elements const list(document(), json(R"({"blocks":[{"type":"nothing","a":1},{"type":"other"}]})"));
    EXPECT_STREQ(list.json().json(), R"([ { "type": "nothing", "a": 1 }, { "type": "other" } ])");
}
