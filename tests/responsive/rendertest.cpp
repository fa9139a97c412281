// A document of every block type through the HTML creation, checked on its
// structure and then laid out by a real browser: headless Chromium renders
// it at 600 pixels to a PNG and reports the boxes of its elements from the
// DOM, which must show every block, in document order, within the width.
//
// The browser only ever loads local files: every picture of the rendered
// copy is a file of the test's own folder, links are never followed, and a
// proxy on a closed port of 127.0.0.1 with a resolver that finds no name
// stands in the way of anything else.

#include "html/element.h"
#include "html/node.h"
#include "htmlcreation.h"
#include "responsive/document.h"
#include "responsive/outputflags.h"
#include "support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using Quillmere::Html::Dom::Node;
using ResponsiveTest::Created;
using ResponsiveTest::ServedResources;

namespace {

char const chromium[] = "/usr/bin/chromium";

std::string readFile(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeFile(std::string const& path, std::string const& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
}

// The element children of `node`, in order.
std::vector<Node> elements(Node const& node)
{
    std::vector<Node> found;
    for (xmlNode* child = node.node()->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) found.emplace_back(child);
    }
    return found;
}

std::string name(Node const& node)
{
    return reinterpret_cast<char const*>(node.node()->name);
}

std::string attribute(Node const& node, char const* attribute)
{
    auto const value = node.attribute(attribute);
    return value.existed() && value.value() != nullptr ? value.value() : "";
}

// Every element below `node` (itself included) named `tag`, in document order.
void collect(Node const& node, char const* tag, std::vector<Node>& out)
{
    if (node.node()->type == XML_ELEMENT_NODE && name(node) == tag) out.push_back(node);
    for (xmlNode* child = node.node()->children; child != nullptr; child = child->next) collect(Node(child), tag, out);
}

// A private folder that goes with the object.
class Folder {
public:
    Folder()
    {
        char pattern[] = "/tmp/glimmerant-render-XXXXXX";
        char* made = mkdtemp(pattern);
        path = made != nullptr ? made : "";
    }
    ~Folder()
    {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// Runs headless Chromium on the local file `page` with `arguments`; its
// standard output goes to `output`. Answers whether it ended well.
bool browse(Folder const& folder, std::string const& page, std::string const& arguments, std::string const& output)
{
    std::string const profile = folder.path + "/profile-" + std::to_string(std::rand());
    std::filesystem::create_directory(profile);
    std::string const command = std::string("timeout 120 ") + chromium +
                                " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                                " --disable-background-networking --disable-component-update --disable-sync"
                                " --user-data-dir=" + profile +
                                " --proxy-server=http://127.0.0.1:9 --host-resolver-rules='MAP * ~NOTFOUND'"
                                " --hide-scrollbars --force-device-scale-factor=1 " +
                                arguments + " file://" + page + " >" + output + " 2>" + folder.path + "/chromium.log";
    return std::system(command.c_str()) == 0;
}

// The measuring script: once everything has loaded, the box of every marked
// row, of every marker, and the width of the whole page, one line each, into
// a "pre" element.
char const measure[] = R"(
window.addEventListener('load', function () {
  var lines = [];
  function box(name, rect) {
    lines.push([name, rect.top, rect.bottom, rect.left, rect.right].join(' '));
  }
  document.querySelectorAll('[data-row]').forEach(function (row) {
    box('row' + row.getAttribute('data-row'), row.getBoundingClientRect());
  });
  function text(name, wanted) {
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeValue.indexOf(wanted) >= 0) {
        var range = document.createRange();
        range.selectNodeContents(node);
        box(name, range.getBoundingClientRect());
        return;
      }
    }
  }
  function element(name, selector) {
    var found = document.querySelector(selector);
    if (found) box(name, found.getBoundingClientRect());
  }
  MARKERS
  lines.push(['page', 0, document.documentElement.scrollHeight, 0, document.documentElement.scrollWidth].join(' '));
  var out = document.createElement('pre');
  out.id = 'boxes';
  out.textContent = '\n' + lines.join('\n') + '\n';
  document.body.appendChild(out);
});
)";

struct Box {
    double top = 0;
    double bottom = 0;
    double left = 0;
    double right = 0;
};

// The boxes the script reported, by name.
std::map<std::string, Box> boxes(std::string const& dom)
{
    std::map<std::string, Box> found;
    size_t const start = dom.find("<pre id=\"boxes\">");
    if (start == std::string::npos) return found;
    std::istringstream lines(dom.substr(start + 16, dom.find("</pre>", start) - start - 16));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        Box box;
        if (fields >> name >> box.top >> box.bottom >> box.left >> box.right) found[name] = box;
    }
    return found;
}

// The width and height in a PNG header.
std::pair<uint32_t, uint32_t> pngSize(std::string const& bytes)
{
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto const number = [&bytes](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {number(16), number(20)};
}

} // namespace

TEST(Render, EveryBlockTypeInABrowser)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    std::string const picture = folder.path + "/picture.png";
    writeFile(picture, ServedResources::gradient());

    // Every type of the type table, each with something to see.
    struct Block {
        char const* json;
        char const* marker;   // the text, or the selector, that finds it
        bool selector;
    };
    std::string const local = "http://127.0.0.1:9";
    Block const blocks[] = {
        {R"({"type":"heading","content":"Heading of the page"})", "Heading of the page", false},
        {R"({"type":"text","content":"Some text for the reader"})", "Some text for the reader", false},
        {R"({"type":"html","content":"<div>Raw markup here</div>"})", "Raw markup here", false},
        {R"({"type":"image","src":"http://127.0.0.1:9/picture.png","width":"200px","alt":"A picture"})",
         "img[alt=\"A picture\"]", true},
        {R"({"type":"button","label":"Buy it now","link":{"url":"http://127.0.0.1:9/buy"}})", "Buy it now", false},
        {R"({"type":"link","label":"Read more","link":{"url":"http://127.0.0.1:9/more"}})", "Read more", false},
        {R"({"type":"unsubscribe","label":"Unsubscribe here","link":{"url":"http://127.0.0.1:9/u"}})",
         "Unsubscribe here", false},
        {R"({"type":"webversion","label":"Web version","link":{"url":"http://127.0.0.1:9/w"}})", "Web version", false},
        {R"({"type":"spacer","height":30})", nullptr, false},
        {R"({"type":"separator","color":"#ff0000","height":3})", nullptr, false},
        {R"({"type":"columns","columns":[{"blocks":[{"type":"text","content":"Left column"}]},
            {"blocks":[{"type":"text","content":"Right column"}]}]})",
         "Left column", false},
        {R"({"type":"container","blocks":[{"type":"text","content":"Contained text"}]})", "Contained text", false},
        {R"({"type":"feed","url":"http://127.0.0.1:9/news.rss"})", "Fish &", false},
        {R"({"type":"import","url":"http://127.0.0.1:9/part.json"})", "Imported text", false},
        {R"({"type":"share","platforms":["twitter","facebook"],"url":"http://127.0.0.1:9/page"})",
         "a[href*=\"twitter.com/intent\"] img", true},
        {R"({"type":"follow","platforms":{"twitter":"acme","facebook":"acme"}})",
         "a[href=\"https://twitter.com/acme\"] img", true},
        {R"({"type":"video","url":"https://www.youtube.com/watch?v=abcdefghijk"})", "a[href*=\"youtube\"]", true},
    };
    std::string json = R"({"subject":"Every block","tracking":{"pixel":"http://127.0.0.1:9/pixel.gif"},
        "content":{"blocks":[)";
    for (size_t index = 0; index < std::size(blocks); ++index) {
        json += (index > 0 ? "," : "") + std::string(blocks[index].json);
    }
    json += "]}}";

    ServedResources resources;
    resources.serve(local + "/news.rss", readFile(std::string(GLIMMERANT_FIXTURES) + "/responsive/news.rss"),
                    "application/rss+xml");
    resources.serve(local + "/part.json", R"([{"type":"text","content":"Imported text"}])", "application/json");
    // Flag 4: the pixel whatever the pictures, and pictures embedded.
    Created created = ResponsiveTest::create(ResponsiveTest::read(json, "{}"),
                                             Quillmere::Responsive::OutputFlags::embed, resources);
    ASSERT_TRUE(created.completed);
    ASSERT_TRUE(created.problems.empty()) << created.problems.front();

    // The structure: html > head, body > body table ... main cell > rows,
    // then the pixel as the last child of the body.
    std::vector<Node> const top = elements(created.document);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(name(top[0]), "html");
    std::vector<Node> const parts = elements(top[0]);
    ASSERT_EQ(parts.size(), 2u);
    Node const body = parts[1];
    std::vector<Node> const inBody = elements(body);
    ASSERT_EQ(inBody.size(), 2u);
    EXPECT_EQ(attribute(inBody[0], "class"), "body");
    EXPECT_EQ(name(inBody[1]), "img");
    EXPECT_EQ(attribute(inBody[1], "src"), "http://127.0.0.1:9/pixel.gif");
    Node const container = elements(elements(elements(inBody[0])[0])[0])[0];
    EXPECT_EQ(attribute(container, "class"), "container");
    // The stylesheet is inlined: the container carries the grid's width.
    EXPECT_NE(attribute(container, "style").find("width:580px"), std::string::npos);
    std::vector<Node> const rows = elements(elements(elements(container)[0])[0]);
    ASSERT_GE(rows.size(), std::size(blocks));
    for (Node const& row : rows) {
        EXPECT_EQ(name(row), "table");
        EXPECT_EQ(attribute(row, "class"), "row");
    }
    // The embedded picture is referred to by its Content-ID.
    std::vector<Node> images;
    collect(body, "img", images);
    bool embedded = false;
    for (Node const& image : images) embedded = embedded || attribute(image, "src").rfind("cid:", 0) == 0;
    EXPECT_TRUE(embedded);

    // The copies the browser sees: every picture a local file; for the
    // measuring, every row marked in order and a script at the end of the
    // body.
    for (Node const& image : images) image.attribute("src", ("file://" + picture).c_str());
    std::string const shown = folder.path + "/message.html";
    writeFile(shown, created.document.html(false));
    for (size_t index = 0; index < rows.size(); ++index) {
        rows[index].attribute("data-row", std::to_string(index).c_str());
    }
    std::string markers;
    for (size_t index = 0; index < std::size(blocks); ++index) {
        if (blocks[index].marker == nullptr) continue;
        std::string const marker = blocks[index].marker;
        std::string quoted;
        for (char c : marker) quoted += c == '\'' ? std::string("\\'") : std::string(1, c);
        markers += std::string(blocks[index].selector ? "element" : "text") + "('block" + std::to_string(index) +
                   "', '" + quoted + "');\n";
    }
    std::string script = measure;
    script.replace(script.find("MARKERS"), 7, markers + "text('right', 'Right column');\n");
    {
        Quillmere::Html::Dom::Element code(body, "script");
        code.attribute("type", "text/javascript");
        Quillmere::Html::Dom::Element(code).append("span"); // replaced below
    }
    std::string page = created.document.html(false);
    size_t const open = page.rfind("<script");
    ASSERT_NE(open, std::string::npos);
    size_t const close = page.find("</script>", open);
    page.replace(open, close - open, "<script type=\"text/javascript\">" + script);
    std::string const path = folder.path + "/measure.html";
    writeFile(path, page);

    if (access(chromium, X_OK) != 0) GTEST_SKIP() << "needs chromium (scripts/setup installs it)";

    // The picture at 600 pixels.
    std::string const png = folder.path + "/message.png";
    ASSERT_TRUE(browse(folder, shown, "--window-size=600,2400 --screenshot=" + png, "/dev/null"))
        << readFile(folder.path + "/chromium.log");
    EXPECT_EQ(pngSize(readFile(png)), (std::pair<uint32_t, uint32_t>{600, 2400}));

    // The boxes, from the DOM of the same layout.
    std::string const dom = folder.path + "/dom.html";
    ASSERT_TRUE(browse(folder, path, "--window-size=600,2400 --virtual-time-budget=5000 --dump-dom", dom))
        << readFile(folder.path + "/chromium.log");
    std::map<std::string, Box> const found = boxes(readFile(dom));
    ASSERT_FALSE(found.empty()) << readFile(dom).substr(0, 2000);

    // Nothing is wider than the window.
    ASSERT_TRUE(found.count("page"));
    EXPECT_LE(found.at("page").right, 600);
    // Every row is there, inside the window, below the one before it.
    double previous = 0;
    for (size_t index = 0; index < rows.size(); ++index) {
        std::string const key = "row" + std::to_string(index);
        ASSERT_TRUE(found.count(key)) << key;
        Box const& row = found.at(key);
        EXPECT_GE(row.left, 0) << key;
        EXPECT_LE(row.right, 600) << key;
        EXPECT_GE(row.top + 0.5, previous) << key;
        EXPECT_GE(row.bottom, row.top) << key;
        previous = row.bottom;
    }
    // Every block shows, in document order, each below the one before.
    // Keep the files of a failure for a look (GLIMMERANT_KEEP_RENDER=1).
    if (std::getenv("GLIMMERANT_KEEP_RENDER") != nullptr) {
        std::filesystem::copy_file(png, "/tmp/glimmerant-render.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    double last = -1;
    for (size_t index = 0; index < std::size(blocks); ++index) {
        if (blocks[index].marker == nullptr) continue;
        std::string const key = "block" + std::to_string(index);
        ASSERT_TRUE(found.count(key)) << key << " (" << blocks[index].marker << ")";
        Box const& box = found.at(key);
        EXPECT_GT(box.bottom - box.top, 0) << key << " (" << blocks[index].marker << ")";
        EXPECT_GT(box.right - box.left, 0) << key << " (" << blocks[index].marker << ")";
        EXPECT_GT(box.top, last) << key << " (" << blocks[index].marker << ")";
        EXPECT_LE(box.right, 600) << key;
        last = box.top;
    }
    // At 600 pixels the small-screen rules apply: pictures take their
    // cell's width, and the columns stack.
    EXPECT_GT(found.at("block3").right - found.at("block3").left, 500);
    ASSERT_TRUE(found.count("right"));
    EXPECT_GE(found.at("right").top, found.at("block10").bottom);

    // Wider than that, the picture keeps the width asked for and the
    // columns stand side by side.
    ASSERT_TRUE(browse(folder, path, "--window-size=800,2400 --virtual-time-budget=5000 --dump-dom", dom))
        << readFile(folder.path + "/chromium.log");
    std::map<std::string, Box> const wide = boxes(readFile(dom));
    ASSERT_TRUE(wide.count("block3") && wide.count("block10") && wide.count("right"));
    EXPECT_NEAR(wide.at("block3").right - wide.at("block3").left, 200, 0.5);
    EXPECT_LT(wide.at("right").top, wide.at("block10").bottom);
    EXPECT_GE(wide.at("right").left, wide.at("block10").right);
}
