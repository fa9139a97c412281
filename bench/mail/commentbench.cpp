// Tracking the links of a newsletter's HTML part, conditional comments
// included, as Message::hyperlinks does once per message: an Outlook
// background opened in one comment and closed in another, a VML button, a
// table for Outlook with two links, and twenty links outside the comments.
// Beside it, one conditional comment opened, its links set and written
// back alone.

#include "html/attribute.h"
#include "html/comment.h"
#include "html/document.h"
#include "html/mscomment.h"
#include "mail/message.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using Quillmere::Html::Dom::Node;

std::string const background = "<!--[if gte mso 9]>\n"
                               "<v:rect xmlns:v=\"urn:schemas-microsoft-com:vml\" fill=\"true\" stroke=\"false\" "
                               "style=\"width:600px;height:300px;\">\n"
                               "<v:fill type=\"tile\" src=\"https://example.com/bg.png\" color=\"#7bceeb\" />\n"
                               "<v:textbox inset=\"0,0,0,0\">\n"
                               "<a href=\"https://example.com/hero\">Our offer</a>\n"
                               "<![endif]-->";

std::string const outlook =
    "<!--[if mso]><table role=\"presentation\" width=\"600\"><tr><td style=\"padding:0 10px\">"
    "<a href=\"https://example.com/o?a=1&amp;b=2\" style=\"color:#1a73e8\">Read in Outlook</a> | "
    "<a href='https://example.com/unsubscribe' target=_blank>Unsubscribe</a></td></tr></table><![endif]-->";

std::string html()
{
    std::string text = "<html><head><title>News</title></head><body>" + background + "<table>";
    for (int i = 0; i < 20; ++i) {
        text += "<tr><td><a href=\"https://example.com/products/" + std::to_string(i) +
                "\">Item</a> Lorem ipsum dolor sit amet, consectetur adipiscing elit.</td></tr>";
    }
    text += "</table><!--[if gte mso 9]></v:textbox></v:rect><![endif]-->" + outlook + "</body></html>";
    return text;
}

// Every link of the part through a tracking address, and the part written.
void BM_TrackLinksWithComments(benchmark::State& state)
{
    std::string const text = html();
    for (auto _ : state) {
        Quillmere::Mail::Message message;
        message.html(text.data(), text.size(), false);
        message.hyperlinks([](Node& node) {
            Quillmere::Html::Dom::Attribute href = node.attribute("href");
            if (href.value() != nullptr) href = ("https://t.example/c?u=" + std::string(href.value())).c_str();
        });
        benchmark::DoNotOptimize(message.html());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TrackLinksWithComments)->Unit(benchmark::kMicrosecond);

// One comment: opened, its links set, written back.
void BM_RewriteOneComment(benchmark::State& state)
{
    std::string const text = outlook.substr(4, outlook.size() - 7);
    Quillmere::Html::Dom::Document document(nullptr, 0, nullptr, false);
    for (auto _ : state) {
        Quillmere::Html::Dom::Comment comment(Node(document.node()), text.c_str());
        {
            Quillmere::Html::Dom::MSComment opened = static_cast<Node>(comment);
            opened.traverse([](Node& inner) {
                Quillmere::Html::Dom::Attribute href = inner.attribute("href");
                if (href.value() != nullptr) href = "https://t.example/c?u=1";
                return true;
            });
        }
        benchmark::DoNotOptimize(comment.text());
        Quillmere::XML::unlinkNode(comment.node());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RewriteOneComment)->Unit(benchmark::kMicrosecond);

} // namespace
