// Hostile input to the composer: HTML, key texts, names and types derived
// from valid ones by truncating, flipping bits, splicing and inserting the
// grammars' own pieces. The composer never crashes or leaks; a message
// built from them either refuses an item with a std::runtime_error or is
// written in full under standard() and reads back as the tree it was built
// as, every written line within the limit of 998 bytes.

#include "helpers.h"

#include "dns/hostname.h"
#include "filter/memory.h"
#include "mail/message.h"
#include "mime/auth/dkimkey.h"
#include "mime/contentid.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Glimmerant::Testing::Mutator;
using Quillmere::Mime::ContentID;

namespace {

std::vector<std::string> const htmls = {
    "<html><head><style>p{color:red}</style></head><body><p>x<img src=\"logo.png\"></p>"
    "<!--[if mso]><table><tr><td><a href=\"https://example.com/\">o</a></td></tr></table><![endif]--></body></html>",
    "<p>fragment <a href=x>link</a> <img src=logo.png alt=\"\xc3\xa9\"></p>",
    "<!--[if gte mso 9]><xml><o:OfficeDocumentSettings/></xml><![endif]--><div><img src=\"\"></div>",
};

std::vector<std::string> const htmlPieces = {
    "<img src=\"logo.png\">", "<a href=\"x\">", "</a>", "<!--", "-->", "[if mso]>", "<![endif]", "]>", "<style>",
    "</style>", "{", "}", "\xff", std::string("\0", 1), "&", "&#0;", "<", ">", "\"",
};

std::vector<std::string> const types = {
    "image/png", "application/pdf; charset=binary", "text/plain; charset=\"utf-8\"; format=flowed",
    "application/octet-stream; name*=utf-8''na%C3%AFve.bin",
};

std::vector<std::string> const typePieces = {";", "/", "=", "\"", "*", "'", "%", "multipart", "boundary=b",
                                             "\r\n", " ", "\xc3\xa9", std::string("\0", 1)};

std::string const png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\x03');

// Every line of `text` is at most 998 bytes long, CR LF excluded.
bool linesWithinLimit(std::string const& text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end - start > 998) return false;
        start = end + 2;
    }
    return true;
}

} // namespace

TEST(MailRobustness, MutatedHtmlNamesAndTypes)
{
    Mutator html(htmls, 1, {.tokens = htmlPieces});
    Mutator type(types, 2, {.tokens = typePieces});
    Mutator name({"logo.png", "report.pdf", "na\xc3\xafve file.bin"}, 3, {.tokens = typePieces});
    for (int round = 0; round < 150; ++round) {
        std::string const page = html.next();
        std::string const itemType = type.next();
        std::string const itemName = name.next();
        MailTest::Message message;
        message.text(page.data(), page.size(), true);
        message.html(page.data(), page.size(), false);
        try {
            message.embed(ContentID(round), itemName.c_str(), png.data(), png.size(), itemType.c_str());
            message.attach(itemName.c_str(), png.data(), png.size(), itemType.c_str());
        } catch (std::runtime_error const&) {
            // A type that does not parse is refused.
        }
        message.hyperlinks([](Quillmere::Html::Dom::Node& node) { node.attribute("href", "https://t.example/"); });
        message.images([](Quillmere::Html::Dom::Node&) {});
        try {
            message.inlinize();
        } catch (std::runtime_error const&) {
        }
        std::string const expected = MailTest::tree(*message.object());
        Quillmere::Filter::Memory memory;
        try {
            message.object()->encode(Quillmere::Mime::Capabilities::standard(),
                                     static_cast<Quillmere::Filter::Result*>(&memory), true);
        } catch (std::runtime_error const& error) {
            ADD_FAILURE() << "round " << round << ": " << error.what();
            continue;
        }
        std::string const text = memory.str();
        EXPECT_TRUE(linesWithinLimit(text)) << "round " << round;
        Quillmere::Mime::Object const read(text.data(), text.size());
        EXPECT_EQ(MailTest::tree(read), expected) << "round " << round;
    }
}

TEST(MailRobustness, MutatedKeyTexts)
{
    std::string const pem = MailTest::fixture("openssl/rsa2048.pem");
    std::string const pieces[] = {"-----BEGIN RSA PRIVATE KEY-----\n", "-----END RSA PRIVATE KEY-----\n",
                                  "-----BEGIN PRIVATE KEY-----\n", "=", "\n", " ", "A", "/", "+"};
    Mutator keys({pem, MailTest::fixture("mail/rsa1024.pem"), MailTest::fixture("mail/ec256.pem")}, 4,
                 {.tokens = std::vector<std::string>(std::begin(pieces), std::end(pieces))});
    int accepted = 0;
    for (int round = 0; round < 120; ++round) {
        std::string const text = keys.next();
        try {
            Quillmere::Mime::DkimKey const key(Quillmere::Dns::Hostname("example.org", false), "sel",
                                               text.c_str(), nullptr, false);
            ++accepted;
        } catch (std::runtime_error const&) {
        }
    }
    // Most mutations break a key; the test is that none crashes or leaks.
    EXPECT_LT(accepted, 120);
}
