#include "helpers.h"

#include "mail/attachment.h"
#include "mail/embedded.h"
#include "mail/multiparttype.h"
#include "mail/nestedpart.h"
#include "mime/object.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

using Quillmere::Mail::Attachment;
using Quillmere::Mail::Embedded;
using Quillmere::Mail::NestedPart;
using Quillmere::Mime::Object;

namespace {

// The error text of making `T` from a part with `header`, or "" when it
// reads.
template <typename T>
std::string classify(std::string const& header, std::string& name)
{
    std::string const text = header + "\r\nbody\r\n";
    Object const part(text.data(), text.size());
    try {
        T const seen(&part);
        name = seen.filename();
        return "";
    } catch (std::runtime_error const& error) {
        return error.what();
    }
}

std::string value(Object const& object, char const* name)
{
    auto const& found = object.header().get(name);
    return std::string(found.data(), found.size());
}

} // namespace

TEST(MailParts, WhatReadsAsAnAttachment)
{
    struct Case {
        char const* header;
        char const* error; // "" when it is an attachment
        char const* name;
    };
    Case const cases[] = {
        {"Content-Type: application/pdf\r\nContent-Disposition: ATTACHMENT; filename=a.pdf\r\n", "", "a.pdf"},
        {"Content-Type: application/pdf; name=n.pdf\r\nContent-Disposition: inline\r\n", "", "n.pdf"},
        {"Content-Type: application/pdf; name=n.pdf\r\nContent-Disposition: attachment; filename=f.pdf\r\n", "",
         "f.pdf"},
        {"Content-Type: application/pdf\r\nContent-Disposition: attachments; filename=a.pdf\r\n",
         "This is not an attachment", ""},
        {"Content-Type: application/pdf\r\nContent-Disposition: inline\r\n", "Attachment without a filename", ""},
        {"Content-Disposition: attachment; filename=a.pdf\r\n", "no maintype in content-type", ""},
        {"Content-Type: multipart/mixed\r\nContent-Disposition: attachment; filename=a\r\n",
         "boundary missing for content-type: multipart/mixed", ""},
    };
    for (auto const& c : cases) {
        std::string name;
        std::string const error = classify<Attachment>(c.header, name);
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.header;
        if (*c.error == '\0') {
            EXPECT_EQ(error, "") << c.header;
            EXPECT_EQ(name, c.name) << c.header;
        } else {
            EXPECT_NE(error, "") << c.header;
        }
    }
}

TEST(MailParts, WhatReadsAsAnEmbeddedItem)
{
    struct Case {
        char const* header;
        char const* error;
        char const* id;
    };
    Case const cases[] = {
        {"Content-ID:   <a@b> trailing\r\nContent-Type: image/png\r\nContent-Disposition: inline\r\n", "",
         "<a@b>"},
        {"Content-ID: <a@b>\r\nContent-Type: image/png; name=n.png\r\nContent-Disposition: INLINE\r\n", "", "<a@b>"},
        {"Content-ID: a@b\r\nContent-Type: image/png\r\nContent-Disposition: inline\r\n", "Invalid content-id: a@b",
         ""},
        {"Content-ID: <a@b\r\nContent-Type: image/png\r\nContent-Disposition: inline\r\n",
         "Invalid content-id: <a@b", ""},
        {"Content-Type: image/png\r\nContent-Disposition: inline\r\n", "Invalid content-id: ", ""},
        {"Content-ID: <a@b>\r\nContent-Type: image/png\r\nContent-Disposition: attachment; filename=x\r\n",
         "This is not an embedded object", ""},
    };
    for (auto const& c : cases) {
        std::string const text = std::string(c.header) + "\r\nbody\r\n";
        Object const part(text.data(), text.size());
        try {
            Embedded const item(&part);
            EXPECT_STREQ(c.error, "") << c.header;
            EXPECT_EQ(item.id().id(), c.id);
            EXPECT_EQ(item.id().cid(), "cid:a@b");
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), c.error) << c.header;
        }
    }
    std::string name;
    EXPECT_EQ(classify<Embedded>("Content-ID: <x@y>\r\nContent-Type: image/png; name=n.png\r\n"
                                 "Content-Disposition: inline\r\n",
                                 name),
              "");
    EXPECT_EQ(name, "n.png");
}

// The checking form (and checkEmbedded through it) refuses exactly the
// parts the constructor throws for, whichever field fails first, and reads
// the same item otherwise.
TEST(MailParts, EmbeddedCheckingFormAgreesWithTheConstructor)
{
    char const* const headers[] = {
        "Content-ID: <a@b>\r\nContent-Type: image/png; name=n.png\r\nContent-Disposition: inline\r\n",
        "Content-ID:   <a@b> trailing\r\nContent-Type: image/png\r\nContent-Disposition: Inline; filename=f.png\r\n",
        "Content-ID: a@b\r\nContent-Type: image/png\r\nContent-Disposition: inline\r\n",
        "Content-Type: image/png\r\nContent-Disposition: inline\r\n",
        "Content-ID: <a@b>\r\nContent-Type: image/png\r\nContent-Disposition: attachment; filename=x\r\n",
        "Content-ID: <a@b>\r\nContent-Type: image/png\r\n",
        "Content-ID: <a@b>\r\nContent-Type: image/png\r\nContent-Disposition: in line\r\n",
        "Content-ID: <a@b>\r\nContent-Disposition: inline\r\n",
        "Content-ID: <a@b>\r\nContent-Type: image\r\nContent-Disposition: inline\r\n",
        "Content-ID: <a@b>\r\nContent-Type: multipart/related\r\nContent-Disposition: inline\r\n",
    };
    for (char const* header : headers) {
        SCOPED_TRACE(header);
        std::string const text = std::string(header) + "\r\nbody\r\n";
        Object const part(text.data(), text.size());
        std::unique_ptr<Embedded> thrown;
        try {
            thrown = std::make_unique<Embedded>(&part);
        } catch (std::runtime_error const&) {
        }
        std::optional<Embedded> checked;
        EXPECT_NO_THROW(checked = Embedded::parse(&part));
        ASSERT_EQ(checked.has_value(), thrown != nullptr);
        EXPECT_EQ(Quillmere::Mail::checkEmbedded(part, true), thrown != nullptr);
        EXPECT_EQ(Quillmere::Mail::checkEmbedded(part, false), thrown == nullptr);
        if (!checked) continue;
        EXPECT_EQ(checked->part(), &part);
        EXPECT_EQ(checked->id().id(), thrown->id().id());
        EXPECT_EQ(checked->filename(), thrown->filename());
        EXPECT_EQ(checked->contentType().type().text(), thrown->contentType().type().text());
        EXPECT_EQ(checked->disposition().setting().text(), thrown->disposition().setting().text());
    }
}

TEST(MailParts, NestedLevelsTakeWhatThePredicatePicks)
{
    std::string const text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                             "--b\r\nContent-Type: text/plain\r\n\r\none\r\n"
                             "--b\r\nContent-Type: application/pdf\r\n\r\ntwo\r\n"
                             "--b\r\nContent-Type: text/html\r\n\r\nthree\r\n--b--\r\n";
    Object parent(text.data(), text.size());
    auto const textual = [](Object const& part) { return MailTest::mediaType(part).compare(0, 5, "text/") == 0; };
    auto const level = std::make_shared<NestedPart>(&parent, "alternative", textual);
    EXPECT_EQ(MailTest::tree(*level), "multipart/alternative(text/plain,text/html)");
    EXPECT_EQ(MailTest::tree(parent), "multipart/mixed(application/pdf)");
    // A fresh boundary of 48 characters.
    auto const boundary = [](Object const& object) {
        std::string const type = value(object, "content-type");
        return Quillmere::Mime::ContentType(type.data(), type.size(), true).params().get("boundary");
    };
    EXPECT_EQ(boundary(*level).size(), 48u);
    EXPECT_NE(boundary(*level), boundary(NestedPart(&parent, "alternative", textual)));

    // Nothing picked: an empty level.
    NestedPart const empty(&parent, "related", textual);
    EXPECT_EQ(MailTest::tree(empty), "multipart/related()");
    EXPECT_EQ(MailTest::tree(parent), "multipart/mixed(application/pdf)");
}

TEST(MailParts, MoveHeadersTakesTheContentFields)
{
    std::string const text = "Subject: s\r\nContent-Type: text/plain; charset=utf-8\r\nX-Other: o\r\n\r\nbody";
    Object source(text.data(), text.size());
    NestedPart target;
    target.moveHeaders(&source);
    EXPECT_EQ(target.header().size(), 1u);
    EXPECT_EQ(value(target, "content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(source.header().contains("content-type"));
    EXPECT_EQ(source.header().size(), 2u);

    std::string const full = "Content-ID: <i@d>\r\nContent-Disposition: inline\r\nContent-Type: image/png\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n";
    Object all(full.data(), full.size());
    NestedPart moved;
    moved.moveHeaders(&all);
    EXPECT_EQ(all.header().size(), 0u);
    // In the fixed order of the content fields.
    std::string names;
    for (size_t i = 0; i < moved.header().size(); ++i) {
        auto const& key = moved.header()[i].key();
        names += std::string(key.data(), key.size()) + ";";
    }
    EXPECT_EQ(names, "Content-ID;Content-Type;Content-Disposition;Content-Transfer-Encoding;");
}
