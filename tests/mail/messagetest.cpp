#include "helpers.h"

#include "mail/message.h"
#include "mime/contentid.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using MailTest::mediaType;
using MailTest::payload;
using MailTest::tree;
using MailTest::written;
using Quillmere::Mime::ContentID;
using Quillmere::Mime::Object;

namespace {

std::string const textBody = "Hello W\xc3\xb6rld\r\n";
std::string const htmlBody = "<html><body><p>Hello</p><img src=\"logo.png\"></body></html>";
std::string const png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x01');
std::string const pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";

// Runs the building calls named by the letters of `steps`: t text, h html,
// e embed, a attach.
void build(MailTest::Message& message, std::string const& steps)
{
    for (char step : steps) {
        switch (step) {
        case 't': message.text(textBody.data(), textBody.size(), false); break;
        case 'h': message.html(htmlBody.data(), htmlBody.size(), false); break;
        case 'e': message.embed(ContentID(7), "logo.png", png.data(), png.size(), "image/png"); break;
        case 'a': message.attach("report.pdf", pdf.data(), pdf.size(), "application/pdf"); break;
        }
    }
}

// The names of the header's fields, in order.
std::vector<std::string> names(Object const& object)
{
    std::vector<std::string> result;
    for (size_t i = 0; i < object.header().size(); ++i) {
        auto const& key = object.header()[i].key();
        result.emplace_back(key.data(), key.size());
    }
    return result;
}

std::string value(Object const& object, char const* name)
{
    auto const& found = object.header().get(name);
    return std::string(found.data(), found.size());
}

} // namespace

TEST(MailMessage, NewMessageHeader)
{
    MailTest::Message message;
    Object const& object = *message.object();
    EXPECT_EQ(names(object), (std::vector<std::string>{"Message-ID", "Mime-Version", "Date"}));
    // A UUID in brackets with "@" for its third hyphen, or 32 hex digits
    // with "@" for the nineteenth.
    std::regex const id("<([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}@[0-9a-f]{4}-[0-9a-f]{12}|[0-9a-f]{18}@[0-9a-f]{13})>");
    EXPECT_TRUE(std::regex_match(value(object, "message-id"), id)) << value(object, "message-id");
    EXPECT_EQ(value(object, "mime-version"), "1.0");
    std::regex const date("(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] "
                          "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                          "\\+0000");
    EXPECT_TRUE(std::regex_match(value(object, "date"), date)) << value(object, "date");
    EXPECT_TRUE(object.body().empty());
    EXPECT_EQ(message.text(), nullptr);
    EXPECT_EQ(message.html(), nullptr);
    EXPECT_EQ(message.state(), Quillmere::Mail::Message::Unchanged);
}

TEST(MailMessage, LayoutFollowsTheCallsInAnyOrder)
{
    std::string const alternative = "multipart/alternative(text/plain,text/html)";
    struct Case {
        char const* steps;
        std::string tree;
    };
    Case const cases[] = {
        {"t", "text/plain"},
        {"h", "text/html"},
        {"th", alternative},
        {"ht", alternative},
        {"the", "multipart/related(" + alternative + ",image/png)"},
        {"thea", "multipart/mixed(multipart/related(" + alternative + ",image/png),application/pdf)"},
        {"atea", "multipart/mixed(multipart/related(text/plain,image/png),application/pdf,application/pdf)"},
        {"ath", "multipart/mixed(" + alternative + ",application/pdf)"},
        {"aht", "multipart/mixed(" + alternative + ",application/pdf)"},
        {"ha", "multipart/mixed(text/html,application/pdf)"},
        // The root of a related level comes first (RFC 2387), also when the
        // items came before the HTML.
        {"eh", "multipart/related(text/html,image/png)"},
        {"eth", "multipart/related(" + alternative + ",image/png)"},
        {"eht", "multipart/related(" + alternative + ",image/png)"},
        {"aeh", "multipart/mixed(multipart/related(text/html,image/png),application/pdf)"},
        {"eath", "multipart/mixed(multipart/related(" + alternative + ",image/png),application/pdf)"},
        {"e", "multipart/related(image/png)"},
        {"a", "multipart/mixed(application/pdf)"},
    };
    for (auto const& c : cases) {
        MailTest::Message message;
        build(message, c.steps);
        EXPECT_EQ(tree(*message.object()), c.tree) << c.steps;
        // The pointers lead to the parts the layout put where they are.
        if (message._textPart != nullptr) {
            EXPECT_EQ(mediaType(*message._textPart), "text/plain") << c.steps;
            EXPECT_EQ(payload(*message._textPart), textBody) << c.steps;
        }
        if (message._htmlPart != nullptr) {
            EXPECT_EQ(mediaType(*message._htmlPart), "text/html") << c.steps;
        }
        if (message._alternative != nullptr) {
            EXPECT_EQ(mediaType(*message._alternative), "multipart/alternative") << c.steps;
        }
        if (message._related != nullptr) {
            EXPECT_EQ(mediaType(*message._related), "multipart/related") << c.steps;
        }
        if (message._mixed != nullptr) {
            EXPECT_EQ(mediaType(*message._mixed), "multipart/mixed") << c.steps;
        }
        // The outermost level carries the preamble, the levels inside none.
        if (message.object()->header().multipart()) {
            auto const& preamble = message.object()->body().preamble();
            EXPECT_EQ(std::string(preamble.data(), preamble.size()), "This is a multi-part MIME message\r\n");
        }
    }
}

TEST(MailMessage, ContentFieldsOfEachPart)
{
    MailTest::Message message;
    build(message, "thea");
    // The field class writes the charset as a token, which means the same
    // as the quoted form (RFC 2045).
    EXPECT_EQ(value(*message._textPart, "content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(value(*message._textPart, "content-transfer-encoding"), "quoted-printable");
    EXPECT_EQ(value(*message._htmlPart, "content-type"), "text/html; charset=utf-8");
    Object const& image = *message.embedded().at(0);
    EXPECT_EQ(names(image), (std::vector<std::string>{"Content-ID", "Content-Type", "Content-Disposition",
                                                      "Content-Transfer-Encoding"}));
    EXPECT_EQ(value(image, "content-id"), ContentID(7).id());
    EXPECT_EQ(value(image, "content-type"), "image/png");
    EXPECT_EQ(value(image, "content-disposition"), "inline; filename=logo.png");
    EXPECT_EQ(value(image, "content-transfer-encoding"), "base64");
    Object const& attachment = *message.attachments().at(0);
    EXPECT_EQ(value(attachment, "content-type"), "application/pdf; name=report.pdf");
    EXPECT_EQ(value(attachment, "content-disposition"), "attachment; filename=report.pdf");
    EXPECT_EQ(value(attachment, "content-transfer-encoding"), "base64");
    // Item data is held, not copied.
    EXPECT_EQ(attachment.body().data(), pdf.data());

    // A nameless embedded item is plainly inline.
    MailTest::Message nameless;
    nameless.embed(ContentID(8), nullptr, png.data(), png.size(), nullptr);
    EXPECT_EQ(value(*nameless.embedded().at(0), "content-disposition"), "inline");
}

// The text and HTML parts take their content fields as made-up constants;
// they must be the very fields setting the values by name stores, whether
// the part is the message itself or a part made inside a level.
TEST(MailMessage, ContentFieldsAreWhatSettingThemByNameStores)
{
    auto fieldText = [](Object const& object, char const* name) {
        Quillmere::Mime::HeaderIterator found = object.header().find(name);
        if (found == object.header().end()) return std::string("none");
        Quillmere::Mime::Line const& line = object.header()[found.index()];
        return std::string(line.data(), line.size());
    };
    for (std::string const steps : {"t", "h", "th", "ht", "et", "eh", "at", "ah", "thea", "heat", "aeth"}) {
        SCOPED_TRACE(steps);
        MailTest::Message message;
        build(message, steps);
        struct Expected {
            Object const* part;
            char const* type;
        };
        for (Expected const& expected : {Expected{message._textPart, "text/plain; charset=\"utf-8\""},
                                         Expected{message._htmlPart, "text/html; charset=\"utf-8\""}}) {
            if (expected.part == nullptr) continue;
            Object reference;
            reference.header().set("Content-Transfer-Encoding", "quoted-printable");
            reference.header().set("Content-Type", expected.type);
            for (char const* name : {"Content-Type", "Content-Transfer-Encoding"}) {
                EXPECT_EQ(fieldText(*expected.part, name), fieldText(reference, name)) << name;
            }
        }
    }
}

TEST(MailMessage, PartsAreToldApartByHowTheyWereAdded)
{
    // An attachment without a name does not read as one from its header,
    // yet it stays with the attachments when the related level is made.
    MailTest::Message message;
    message.attach("", pdf.data(), pdf.size(), "application/pdf");
    message.embed(ContentID(1), "logo.png", png.data(), png.size(), "image/png");
    message.text(textBody.data(), textBody.size(), true);
    message.html(htmlBody.data(), htmlBody.size(), true);
    EXPECT_EQ(tree(*message.object()),
              "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/png),"
              "application/pdf)");

    // An embedded item whose header reads as an attachment (inline with a
    // file name) stays an embedded item.
    MailTest::Message second;
    second.html(htmlBody.data(), htmlBody.size(), false);
    second.embed(ContentID(2), "logo.png", png.data(), png.size(), "image/png");
    second.attach("x.pdf", pdf.data(), pdf.size(), "application/pdf");
    second.text(textBody.data(), textBody.size(), false);
    EXPECT_EQ(tree(*second.object()),
              "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/png),"
              "application/pdf)");
}

TEST(MailMessage, VersionsAreReadBack)
{
    MailTest::Message message;
    std::string owned = "owned text";
    message.text(std::move(owned));
    EXPECT_STREQ(message.text(), "owned text");
    message.text(textBody.data(), textBody.size(), false);
    EXPECT_EQ(message._textPart->body().data(), textBody.data());
    EXPECT_EQ(std::string(message.text()), textBody);
    // The message's own text given back to it as the caller's buffer.
    message.text(message.text(), 5, false);
    EXPECT_STREQ(message.text(), "Hello");
    message.html(htmlBody.data(), htmlBody.size(), true);
    EXPECT_NE(message._htmlPart->body().data(), htmlBody.data());
    EXPECT_EQ(std::string(message.html()), htmlBody);
    // The message text under standard(): quoted-printable UTF-8.
    std::string const text = written(*message._textPart);
    EXPECT_NE(text.find("Hello\r\n"), std::string::npos) << text;
}

TEST(MailMessage, ItemTypes)
{
    MailTest::Message message;
    // libmagic names the type and the encoding of untyped data; the
    // expected texts are those of `file --mime` for the same bytes.
    message.attach("report.pdf", pdf.data(), pdf.size(), nullptr);
    EXPECT_EQ(value(*message.attachments().back(), "content-type"),
              "application/pdf; charset=iso-8859-1; name=report.pdf");
    std::string const image = MailTest::fixture("image/gradient.png");
    message.embed(ContentID(3), "logo.png", image.data(), image.size(), nullptr);
    EXPECT_EQ(value(*message.embedded().back(), "content-type"), "image/png; charset=binary");

    // A type that does not parse is refused and nothing is added; a
    // multipart type too, whose body would be written as parts it has not.
    for (char const* type : {"no type", "multipart/mixed; boundary=x", "text/"}) {
        EXPECT_THROW(message.attach("a.bin", pdf.data(), pdf.size(), type), std::runtime_error) << type;
        EXPECT_THROW(message.embed(ContentID(4), "b.bin", pdf.data(), pdf.size(), type), std::runtime_error)
            << type;
    }
    EXPECT_EQ(message.attachments().size(), 1u);
    EXPECT_EQ(message.embedded().size(), 1u);
    EXPECT_EQ(tree(*message.object()), "multipart/mixed(multipart/related(image/png),application/pdf)");
}

TEST(MailMessage, EachContentIdIsEmbeddedOnce)
{
    // A "cid:" reference names one part (RFC 2392), and Content-IDs are
    // unique in a message (RFC 2045): a repeated identifier adds no part.
    // The first item stays as it came, its place, bytes and type included,
    // whatever the repeat brings; a repeat is not even read, so a type that
    // would not parse is no error there.
    std::string const other = std::string("GIF89a", 6) + std::string(20, '\x07');
    MailTest::Message message;
    message.html(htmlBody.data(), htmlBody.size(), false);
    message.embed(ContentID(1), "a.png", png.data(), png.size(), "image/png");
    message.embed(ContentID(2), "b.png", png.data(), png.size(), "image/png");
    EXPECT_EQ(message.object()->body().parts().size(), 3u);
    EXPECT_EQ(message.state(), 0);
    message.embed(ContentID(1), "a.png", other.data(), other.size(), "image/gif");
    EXPECT_NO_THROW(message.embed(ContentID(2), "b.png", other.data(), other.size(), "no type"));
    // The identifier as a parsed field names it too.
    std::string const text = ContentID(1).id();
    message.embed(ContentID(text.data(), text.size()), nullptr, other.data(), other.size(), nullptr);
    // Nothing changed: the signatures made stay good.
    EXPECT_EQ(message.state(), 0);
    message.embed(ContentID(3), "c.png", other.data(), other.size(), "image/gif");

    EXPECT_EQ(tree(*message.object()), "multipart/related(text/html,image/png,image/png,image/gif)");
    ASSERT_EQ(message.embedded().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        Object const& part = *message.embedded()[i];
        EXPECT_EQ(value(part, "content-id"), ContentID(i + 1).id()) << i;
        EXPECT_EQ(payload(part), i < 2 ? png : other) << i;
        EXPECT_EQ(message.object()->body().parts()[i + 1].get(), &part) << i;
    }
    EXPECT_EQ(value(*message.embedded()[0], "content-disposition"), "inline; filename=a.png");
}

TEST(MailMessage, OnlyAMediaTypeFromLibmagicBecomesAContentType)
{
    struct Case {
        char const* answer;
        char const* type;
    };
    Case const cases[] = {
        {"application/pdf; charset=binary", "application/pdf; charset=binary"},
        {"text/plain; charset=us-ascii", "text/plain; charset=us-ascii"},
        {"image/png", "image/png"},
        // libmagic's error texts and answers that name no media type.
        {nullptr, "application/octet-stream"},
        {"", "application/octet-stream"},
        {"cannot open `x' (No such file or directory)", "application/octet-stream"},
        {"data", "application/octet-stream"},
        {"application/", "application/octet-stream"},
        {"text/plain extra; charset=x", "application/octet-stream"},
        // A multipart type would drop the item's bytes.
        {"multipart/mixed; boundary=x", "application/octet-stream"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(MailTest::Message::detectedType(c.answer), c.type) << (c.answer != nullptr ? c.answer : "null");
    }
}

TEST(MailMessage, KeysSignInFallingPriority)
{
    auto const base = [](char const* selector) {
        return Quillmere::Mime::DkimKey(Quillmere::Dns::Hostname("example.org", false), selector,
                                        MailTest::fixture("openssl/rsa2048.pem").c_str(), nullptr, false);
    };
    Quillmere::Mime::Canonicalization const relaxedSimple(false, true);
    MailTest::Message message;
    message.object();
    EXPECT_EQ(message.state(), Quillmere::Mail::Message::Unchanged);
    message.add({base("first"), {"x-one", nullptr}, 0, 5, false, relaxedSimple});
    // A message fetched already is marked to sign with the new key only.
    EXPECT_EQ(message.state(), Quillmere::Mail::Message::Unsigned);
    message.add({base("low"), {}, 0, 3, false, relaxedSimple});
    message.add({base("second"), {}, 1700000000, 5, true, relaxedSimple});
    message.add({base("top"), {}, 0, 9, false, relaxedSimple});
    std::vector<std::string> order;
    for (auto const& key : message.dkimKeys()) order.push_back(key.selector());
    EXPECT_EQ(order, (std::vector<std::string>{"top", "second", "first", "low"}));
    auto const& second = message.dkimKeys()[1];
    EXPECT_EQ(second.expire(), 1700000000);
    EXPECT_TRUE(second.oversign());
    EXPECT_EQ(message.dkimKeys()[2].headers(), (std::vector<std::string>{"x-one"}));
    EXPECT_STREQ(second.canonicalization().text(), "relaxed/simple");
}

TEST(MailMessage, FixRepairsAnEightBitPart)
{
    MailTest::Message message;
    message.text(textBody.data(), textBody.size(), false);
    message.object();
    EXPECT_TRUE(message.fix(Quillmere::Mime::Capabilities::standard()));
    EXPECT_EQ(message.state(), Quillmere::Mail::Message::Unchanged);

    message.object()->header().set("Content-Transfer-Encoding", "8bit");
    EXPECT_TRUE(message.fix(Quillmere::Mime::Capabilities::standard()));
    EXPECT_EQ(message.state(), Quillmere::Mail::Message::Modified);
    EXPECT_EQ(value(*message.object(), "content-transfer-encoding"), "quoted-printable");
}
