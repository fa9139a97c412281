// Existing messages read into the composer: the sender, subject and
// Message-ID of a wrapped object, the levels and parts located by their
// content types, and attachments and embedded items removed, with a level
// left with one part folded into itself and the result written and read
// back.

#include "helpers.h"

#include "mail/message.h"
#include "mime/contentid.h"
#include "mime/object.h"
#include "support/mutator.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using MailTest::payload;
using MailTest::tree;
using MailTest::written;
using Quillmere::Mime::ContentID;
using Quillmere::Mime::Object;

namespace {

// A message over an existing object, showing its inner pointers.
class Editable : public Quillmere::Mail::Message {
public:
    using Quillmere::Mail::Message::Message;
    using Quillmere::Mail::Message::_alternative;
    using Quillmere::Mail::Message::_htmlPart;
    using Quillmere::Mail::Message::_mixed;
    using Quillmere::Mail::Message::_related;
    using Quillmere::Mail::Message::_root;
    using Quillmere::Mail::Message::_textPart;
};

// A parsed message (viewing its text) and the composer over it, processed.
struct Existing {
    // The source is taken by value and moved into text, so the buffer that object views lives
    // exactly as long as object does.
    explicit Existing(std::string source, bool process = true)
        : text(std::move(source)), object(text.data(), text.size()), message(&object)
    {
        // The object passed here is the one message already wraps, so the pointers found by
        // process lie in this object's own tree and can be compared with its address.
        if (process) message.process(&object);
    }
    // Must stay the first member. Members are built in declaration order: object reads from this
    // buffer, and message is given the address of object.
    std::string text;
    Object object;
    Editable message;
};

// One entity: the header fields, the empty line, then the body. Each field in fields brings its
// own CR LF, so the one added here forms the empty line; with fields "" the part starts with that
// line and has no header. The CR LF after the body is why payloads below compare with "Hello\r\n"
// and not "Hello".
std::string part(std::string const& fields, std::string const& body)
{
    return fields + "\r\n" + body + "\r\n";
}

// A multipart entity that can follow top as a whole message or stand in parts of another call,
// since it begins with its header field and ends in CR LF. Nested levels need different boundaries
// ("mix", "rel", "alt"), or an inner delimiter would end a part of the outer level. A preamble
// must end in CR LF so that the first delimiter starts a line.
std::string multipart(std::string const& type, std::string const& boundary, std::vector<std::string> const& parts,
                      std::string const& preamble = "")
{
    std::string text = "Content-Type: multipart/" + type + "; boundary=\"" + boundary + "\"\r\n\r\n" + preamble;
    // Each p has to end in CR LF, as the results of part and multipart do; otherwise the next
    // delimiter would not start a line and the two parts would run together.
    for (std::string const& p : parts) text += "--" + boundary + "\r\n" + p;
    // With no parts the body is the preamble and this closing delimiter alone, which gives a level
    // with zero parts.
    return text + "--" + boundary + "--\r\n";
}

std::string const plain = part("Content-Type: text/plain; charset=utf-8\r\n", "Hello");
std::string const html = part("Content-Type: text/html; charset=utf-8\r\n", "<p>Hello</p>");
// Built from plain and html, which must stay above it: constants of one source file are
// initialised in the order they are written.
std::string const alternative = multipart("alternative", "alt", {plain, html});

// The same name goes into both the Content-Type and the Content-Disposition. It is the name that
// detach is given in the tests below.
std::string attachment(std::string const& name, std::string const& type = "application/pdf")
{
    return part("Content-Type: " + type + "; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" +
                    name + "\"\r\nContent-Transfer-Encoding: base64\r\n",
                "JVBERi0xLjQK");
}

std::string embedded(std::string const& id)
{
    return part("Content-Type: image/png\r\nContent-Disposition: inline; filename=\"" + id +
                    ".png\"\r\nContent-ID: <" + id + "@example.org>\r\nContent-Transfer-Encoding: base64\r\n",
                "iVBORw0KGgo=");
}

// Ends without the empty line, so whatever is appended continues the message's header. top + html
// is therefore a message whose own type is text/html, not a message with an HTML part inside.
std::string const top = "From: Ann <ann@example.org>\r\nSubject: Report\r\nMessage-ID: <1@example.org>\r\n"
                        "MIME-Version: 1.0\r\n";

TEST(MailEditing, WrappingReadsSenderSubjectAndMessageId)
{
    Existing const encoded("From: =?utf-8?q?J=C3=B6rg?= <joerg@example.org>\r\n"
                           "Subject: =?iso-8859-1?q?Gr=FC=DFe?= aus\r\n =?utf-8?q?K=C3=B6ln?=\r\n"
                           "Message-ID: <kept@example.org>\r\n\r\nbody\r\n");
    // The Latin-1 bytes FC and DF come out as UTF-8 C3 BC and C3 9F, and the fold after "aus"
    // leaves one space. The literal is split before "e" because a hex escape would otherwise take
    // that letter as a further digit.
    EXPECT_EQ(encoded.message.subject(), "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln");
    ASSERT_NE(encoded.message.sender(), nullptr);
    // An identifier that is already there is kept, not joined by a second one.
    EXPECT_EQ(encoded.object.header().all("message-id").size(), 1u);
    EXPECT_EQ(std::string(encoded.object.header().get("message-id").data(), 18), "<kept@example.org>");
    // Wrapping changes nothing else; the message is not due for signing.
    EXPECT_EQ(encoded.object.header().size(), 3u);
    EXPECT_EQ(encoded.message.state(), 0);

    // Without a Message-ID one is made; a sender that does not read, or
    // none at all, is no sender.
    for (std::string const from : {"From: not an address\r\n", "From: a@example.org, b@example.org\r\n", ""}) {
        // With from empty the header simply starts at the Subject field.
        Existing const bare(from + "Subject: x\r\n\r\nbody\r\n");
        EXPECT_EQ(bare.message.sender(), nullptr) << from;
        Quillmere::Mime::Value const& id = bare.object.header().get("message-id");
        // The made identifier has a fixed shape: "<", 18 characters, "@", 17 characters and ">"
        // make 38, so the marks stand at 0, 19 and 37.
        ASSERT_EQ(id.size(), 38u);
        EXPECT_EQ(id.data()[0], '<');
        EXPECT_EQ(id.data()[19], '@');
        EXPECT_EQ(id.data()[37], '>');
    }
}

// Each case is a whole message with what process should find in it. A multipart type without a
// boundary cannot be split, so it counts as text rather than as a level, and a lone image is
// neither text nor HTML nor an item.
TEST(MailEditing, LocatesTheParts)
{
    // A part's text runs up to the delimiter line, its CR LF included.
    struct Expected {
        // Whether the composer holds a pointer to a level of that kind, wherever in the message it
        // was found.
        bool mixed, related, alternative;
        std::string text, html; // payload, "" for none
        size_t attachments, embedded;
    };
    struct {
        char const* what;
        std::string message;
        Expected expected;
    } const cases[] = {
        {"html alone", top + html, {false, false, false, "", "<p>Hello</p>\r\n", 0, 0}},
        {"no content type", top + "\r\nJust text\r\n", {false, false, false, "Just text\r\n", "", 0, 0}},
        {"unreadable type", top + "Content-Type: multipart/mixed\r\n\r\nNo boundary\r\n",
         {false, false, false, "No boundary\r\n", "", 0, 0}},
        {"other type", top + part("Content-Type: image/png\r\n", "x"), {false, false, false, "", "", 0, 0}},
        // An inline part without a name is content, not an attachment.
        {"mixed",
         top + multipart("mixed", "mix",
                         {alternative, attachment("report.pdf"),
                          part("Content-Type: image/png\r\nContent-Disposition: inline\r\n", "x")}),
         {true, false, true, "Hello\r\n", "<p>Hello</p>\r\n", 1, 0}},
        {"related",
         top + multipart("mixed", "mix",
                         {multipart("related", "rel", {alternative, embedded("a"), embedded("b")}),
                          attachment("a.pdf"), attachment("b.pdf")}),
         {true, true, true, "Hello\r\n", "<p>Hello</p>\r\n", 2, 2}},
        {"alternative around related",
         top + multipart("alternative", "alt2", {plain, multipart("related", "rel", {html, embedded("a")})}),
         {false, true, true, "Hello\r\n", "<p>Hello</p>\r\n", 0, 1}},
        // A mixed level below the top is not descended into; the last text
        // of a level wins.
        {"nested mixed",
         top + multipart("mixed", "mix",
                         {multipart("mixed", "inner", {plain, attachment("deep.pdf")}),
                          part("Content-Type: text/plain\r\n", "Second"), part("Content-Type: text/plain\r\n", "Third")}),
         {true, false, false, "Third\r\n", "", 0, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Existing const existing(c.message);
        Editable const& message = existing.message;
        EXPECT_EQ(message._mixed != nullptr, c.expected.mixed);
        EXPECT_EQ(message._related != nullptr, c.expected.related);
        EXPECT_EQ(message._alternative != nullptr, c.expected.alternative);
        // A missing part gives "" here, so the pointer is tested before it is followed and one
        // comparison covers both outcomes.
        EXPECT_EQ(message._textPart ? payload(*message._textPart) : "", c.expected.text);
        EXPECT_EQ(message._htmlPart ? payload(*message._htmlPart) : "", c.expected.html);
        EXPECT_EQ(message.attachments().size(), c.expected.attachments);
        EXPECT_EQ(message.embedded().size(), c.expected.embedded);
        if (c.expected.mixed) {
            // A mixed level is taken only at the top, so the pointer must be the message object
            // itself and not one of its parts.
            EXPECT_EQ(message._mixed, &existing.object);
        }
    }
}

TEST(MailEditing, DetachByName)
{
    Existing existing(top + multipart("mixed", "mix",
                                      {alternative, attachment("report.pdf"), attachment("image.png", "image/png")}));
    Editable& message = existing.message;
    // Names are matched in full: "image.pn" is only the beginning of "image.png", so nothing is
    // removed and the state stays 0.
    message.detach("image.pn");
    EXPECT_EQ(message.state(), 0);
    message.detach("report.pdf");
    EXPECT_EQ(message.state(), 1);
    ASSERT_EQ(message.attachments().size(), 1u);
    // Two parts remain, the alternative level and image.png, so the mixed level is still needed
    // and is not folded.
    EXPECT_EQ(message._mixed, &existing.object);
    EXPECT_EQ(tree(existing.object), "multipart/mixed(multipart/alternative(text/plain,text/html),image/png)");

    // By predicate: the attachment as the caller sees it.
    message.detach([](Quillmere::Mail::Attachment const& item) { return item.contentType().type().equals("image/png"); });
    EXPECT_TRUE(message.attachments().empty());
    // The mixed level was left with the alternative level only: folded.
    EXPECT_EQ(message._mixed, nullptr);
    EXPECT_EQ(tree(existing.object), "multipart/alternative(text/plain,text/html)");
}

TEST(MailEditing, APredicateThatThrowsChangesNothing)
{
    Existing existing(top + multipart("mixed", "mix", {alternative, attachment("a.pdf"), attachment("b.pdf")}));
    Editable& message = existing.message;
    int calls = 0;
    // The predicate accepts a.pdf and throws at b.pdf. The attachment already accepted must still
    // be there afterwards, so no part may be removed until the predicate has answered for every
    // attachment.
    EXPECT_THROW(message.detach([&calls](Quillmere::Mail::Attachment const&) {
        if (++calls == 2) throw std::runtime_error("no");
        return true;
    }),
                 std::runtime_error);
    EXPECT_EQ(message.attachments().size(), 2u);
    // Three parts: the alternative level and both attachments.
    EXPECT_EQ(existing.object.body().parts().size(), 3u);
    EXPECT_EQ(message.state(), 0);
}

TEST(MailEditing, DetachLiftsTheLastLevelIntoTheMessage)
{
    Existing existing(top + multipart("mixed", "mix", {alternative, attachment("report.pdf")}, "Preamble text\r\n"));
    Editable& message = existing.message;
    // Kept only to compare addresses after the fold. The part it points at may be gone by then, so
    // it must not be followed.
    Object* const alternativePart = message._alternative;
    message.detach();
    EXPECT_TRUE(message.attachments().empty());
    EXPECT_EQ(message._mixed, nullptr);
    // The level's contents move up into the message object, whose address stays the same. The
    // composer's pointer has to move with them from the former part to the message.
    EXPECT_EQ(message._alternative, &existing.object);
    EXPECT_NE(message._alternative, alternativePart);
    EXPECT_EQ(message.state(), 1);
    // The message object took the alternative's Content-Type (its boundary
    // too) and its parts; its own other fields and its preamble stay.
    std::string const type(existing.object.header().get("content-type").data(),
                           existing.object.header().get("content-type").size());
    EXPECT_NE(type.find("multipart/alternative"), std::string::npos);
    EXPECT_NE(type.find("alt"), std::string::npos);
    // "Report" has 6 characters: a field that does not describe the content survives the fold.
    EXPECT_EQ(existing.object.header().get("subject").size(), 6u);
    EXPECT_EQ(std::string(existing.object.body().preamble().data(), existing.object.body().preamble().size()),
              "Preamble text\r\n");

    // Written and read back: the same structure and texts.
    std::string const out = written(existing.object);
    // Reading the output again shows that the boundary in the header and the delimiters in the
    // body still agree after the fold; if they did not, no parts would be found.
    Existing const back(out);
    EXPECT_EQ(tree(back.object), "multipart/alternative(text/plain,text/html)");
    ASSERT_NE(back.message._textPart, nullptr);
    EXPECT_EQ(payload(*back.message._textPart), "Hello\r\n");
    EXPECT_EQ(payload(*back.message._htmlPart), "<p>Hello</p>\r\n");
}

TEST(MailEditing, DetachEverythingLeavesAnEmptyMixedLevel)
{
    Existing existing(top + multipart("mixed", "mix", {attachment("a.pdf"), attachment("b.pdf")}));
    Editable& message = existing.message;
    message.detach();
    // There is no last part to fold into the message, so the object keeps its multipart/mixed type
    // with no parts while the composer forgets the level.
    EXPECT_EQ(message._mixed, nullptr);
    EXPECT_TRUE(existing.object.body().parts().empty());
    EXPECT_EQ(tree(existing.object), "multipart/mixed()");
    // The composer builds on it again: with no level left, the message
    // itself becomes the text.
    message.text("New text", 8, true);
    EXPECT_EQ(tree(existing.object), "text/plain");
    EXPECT_EQ(message._textPart, &existing.object);
}

TEST(MailEditing, AnItemReadFromTheMessageHoldsItsContentId)
{
    // The field as another writer left it: white space, a comment, a fold.
    // Embedding the same identifier again adds no part and changes nothing;
    // another identifier is a new part after the others.
    struct Case {
        char const* label;
        std::string field;
    };
    Case const cases[] = {
        {"plain", "<a@example.org>"},
        {"leading blanks", "   <a@example.org>"},
        {"comment after", "<a@example.org> (the logo)"},
        {"folded", "\r\n <a@example.org>"},
    };
    // The length is given explicitly: one byte, "PNG" and four control characters make 8.
    std::string const png = std::string("\x89PNG\r\n\x1a\n", 8);
    for (Case const& c : cases) {
        std::string const item =
            part("Content-Type: image/png\r\nContent-Disposition: inline\r\nContent-ID: " + c.field +
                     "\r\nContent-Transfer-Encoding: base64\r\n",
                 "iVBORw0KGgo=");
        Existing existing(top + multipart("related", "rel", {html, item}));
        Editable& message = existing.message;
        ASSERT_EQ(message.embedded().size(), 1u) << c.label;
        message.embed(ContentID("<a@example.org>", 15), "a.png", png.data(), png.size(), "image/png");
        EXPECT_EQ(message.embedded().size(), 1u) << c.label;
        EXPECT_EQ(message.state(), 0) << c.label;
        EXPECT_EQ(tree(existing.object), "multipart/related(text/html,image/png)") << c.label;
        message.embed(ContentID("<b@example.org>", 15), "b.png", png.data(), png.size(), "image/png");
        ASSERT_EQ(message.embedded().size(), 2u) << c.label;
        // The list of embedded items and the tree must hold the same object, not two equal ones,
        // and the new part goes to the end of the level.
        EXPECT_EQ(existing.object.body().parts().back().get(), message.embedded().back()) << c.label;
    }
}

TEST(MailEditing, EjectAndFoldTheRelatedLevel)
{
    Existing existing(top + multipart("related", "rel", {html, embedded("a"), embedded("b")}, "Preamble\r\n"));
    Editable& message = existing.message;
    ASSERT_EQ(message.embedded().size(), 2u);

    // An identifier that no item carries removes nothing and does not mark the message as changed.
    message.eject(ContentID("<nobody@example.org>", 20));
    EXPECT_EQ(message.embedded().size(), 2u);
    EXPECT_EQ(message.state(), 0);

    message.eject(ContentID("<a@example.org>", 15));
    ASSERT_EQ(message.embedded().size(), 1u);
    EXPECT_EQ(message.state(), 1);
    // The image left is b. With the HTML beside it the level still has two parts, so it stays.
    EXPECT_EQ(tree(existing.object), "multipart/related(text/html,image/png)");

    // Without an identifier every embedded item goes. Only the HTML part is left, and the related
    // level folds into it.
    message.eject();
    EXPECT_TRUE(message.embedded().empty());
    EXPECT_EQ(message._related, nullptr);
    // The HTML part is now the message itself: its type, no preamble.
    EXPECT_EQ(message._htmlPart, &existing.object);
    EXPECT_EQ(tree(existing.object), "text/html");
    // Unlike a fold into another multipart, where the preamble stays, a single part has no
    // delimiter to set such text apart: written out, it would become the beginning of the HTML.
    EXPECT_TRUE(existing.object.body().preamble().empty());
    EXPECT_EQ(payload(existing.object), "<p>Hello</p>\r\n");
    std::string const out = written(existing.object);
    EXPECT_EQ(out.find("Preamble"), std::string::npos);
    Existing const back(out);
    EXPECT_EQ(back.message._htmlPart, &back.object);
    EXPECT_EQ(payload(back.object), "<p>Hello</p>\r\n");
}

TEST(MailEditing, FoldingTakesOnlyTheChildsContentFields)
{
    // The remaining part has no Content-Type of its own: text/plain. The
    // level must not stay multipart above it, or the text would be lost.
    Existing existing(top + "Content-Transfer-Encoding: 7bit\r\n" +
                      multipart("mixed", "mix",
                                {part("Content-Transfer-Encoding: quoted-printable\r\n", "Caf=C3=A9"),
                                 attachment("a.pdf")}));
    Editable& message = existing.message;
    // The part is found as text although it has no Content-Type, because a missing type stands for
    // text/plain.
    ASSERT_NE(message._textPart, nullptr);
    message.detach("a.pdf");
    EXPECT_EQ(message._textPart, &existing.object);
    // The child has no Content-Type to hand up, so the level's own field has to be removed rather
    // than replaced.
    EXPECT_FALSE(existing.object.header().contains("content-type"));
    std::string const encoding(existing.object.header().get("content-transfer-encoding").data(),
                               existing.object.header().get("content-transfer-encoding").size());
    // The level's 7bit must give way to the child's encoding. Had it stayed, the body would read
    // as the literal characters "Caf=C3=A9".
    EXPECT_EQ(encoding, "quoted-printable");

    Existing const back(written(existing.object));
    // "none" is what the tree shows for an entity without a Content-Type.
    EXPECT_EQ(tree(back.object), "none");
    EXPECT_EQ(payload(back.object), "Caf\xC3\xA9\r\n");
    EXPECT_EQ(back.message.text(), std::string("Caf\xC3\xA9\r\n"));
}

TEST(MailEditing, RemoveMultipartCountsParts)
{
    Existing existing(top + multipart("mixed", "mix", {alternative, attachment("a.pdf")}));
    Editable& message = existing.message;
    // Two parts remain, so there is nothing to fold: the answer is false, and neither state nor
    // tree changes.
    EXPECT_FALSE(message.removeMultipart(&existing.object));
    EXPECT_EQ(message.state(), 0);
    EXPECT_EQ(tree(existing.object), "multipart/mixed(multipart/alternative(text/plain,text/html),application/pdf)");

    Existing empty(top + multipart("mixed", "mix", {}, "Keep me\r\n"));
    // With no parts the answer is true, yet the object is left as it is: the state stays 0 and the
    // preamble is kept, since there is no child whose content could take the level's place.
    EXPECT_TRUE(empty.message.removeMultipart(&empty.object));
    EXPECT_EQ(empty.message.state(), 0);
    EXPECT_FALSE(empty.object.body().preamble().empty());
}

// Every object of the tree at `object`.
void collect(Object* object, std::set<Object const*>& all)
{
    all.insert(object);
    // A single part has no parts of its own, which ends the recursion.
    for (auto const& part : object->body().parts()) collect(part.get(), all);
}

// Damaged variants of three sound messages are read, then edited in two steps. After each step the
// composer's pointers and item lists must refer to objects that are still in the tree.
TEST(MailEditing, MutatedMessagesKeepThePointersInTheTree)
{
    std::vector<std::string> const corpus = {
        top + multipart("mixed", "mix", {multipart("related", "rel", {alternative, embedded("a")}), attachment("a.pdf")}),
        top + multipart("alternative", "alt2", {plain, multipart("related", "rel", {html, embedded("a"), embedded("b")})}),
        top + multipart("mixed", "mix", {part("", "Caf=C3=A9"), attachment("a.pdf")}),
    };
    Glimmerant::Testing::Mutator mutator(
        corpus, 5,
        {.tokens = {"--mix\r\n", "--rel\r\n", "--alt\r\n", "--mix--\r\n", "\r\n", "\r\n\r\n",
                    "Content-Type: multipart/related; boundary=rel\r\n", "Content-Type: multipart/mixed\r\n",
                    "Content-Disposition: attachment; filename=x\r\n", "Content-Disposition: inline\r\n",
                    "Content-ID: <a@example.org>\r\n", "Content-Type: text/plain\r\n"}});
    // Counts the inputs that could be read, for the check after the loop.
    int read = 0;
    for (int i = 0; i < 400; ++i) {
        std::string const text = mutator.next();
        SCOPED_TRACE(::testing::PrintToString(text));
        // Held by pointer so that it can be built inside the try block and still be used after it,
        // without ever being moved.
        std::unique_ptr<Existing> existing;
        try {
            existing = std::make_unique<Existing>(text);
        } catch (std::exception const&) {
            continue; // not a message at all
        }
        ++read;
        Editable& message = existing->message;
        // Step 0 checks the pointers as they were located, step 1 after eject and step 2 after
        // detach, on the same message, so the second edit starts from whatever the first one
        // folded.
        for (int step = 0; step < 3; ++step) {
            if (step == 1) message.eject();
            if (step == 2) message.detach();
            // Collected anew at each step, because an edit removes objects and a fold moves
            // content from one object to another.
            std::set<Object const*> all;
            collect(&existing->object, all);
            for (Object const* pointer : {message._mixed, message._related, message._alternative, message._textPart,
                                          message._htmlPart}) {
                // The pointer is only compared, never followed, so one left over from a removed
                // part shows up as a failed check and not as a read of freed memory.
                EXPECT_TRUE(pointer == nullptr || all.count(pointer)) << "step " << step;
            }
            for (Object const* item : message.attachments()) EXPECT_TRUE(all.count(item)) << "step " << step;
            for (Object const* item : message.embedded()) EXPECT_TRUE(all.count(item)) << "step " << step;
        }
        try {
            // The output itself is not looked at. A runtime_error is an accepted answer; an
            // exception of another kind would escape and fail the test.
            written(existing->object);
        } catch (std::runtime_error const&) {
            // A part that cannot be written is refused, not half written.
        }
        // Stops at the first input that fails, whose text the trace prints, instead of repeating
        // similar failures for the remaining ones.
        if (::testing::Test::HasFailure()) return;
    }
    // More than half of the 400 inputs must have been read as messages. Otherwise most rounds
    // would have ended at the continue above and the pointer checks would have shown little.
    EXPECT_GT(read, 200);
}

} // namespace
